#include "board/upload_runner.h"

#include "settings/settings_form.h"

namespace zelbrim::board {

UploadRunner::UploadRunner(UploadPlace place, UploadView& view, SettingsFields& fields, WindowQueue& window,
                           std::unique_ptr<DeviceTool> tool, std::ostream& out, Pause pause)
    : config_path_(std::move(place.config_path)),
      fields_(fields),
      window_(window),
      tool_(std::move(tool)),
      out_(out),
      pause_(std::move(pause)),
      session_(std::move(place.target), view, static_cast<RunStarter&>(*this), [this] {
          // The fields as they are at the press; written on the worker.
          return [path = config_path_, values = settings::field_values(fields_)] {
              return settings::save_settings(path, values);
          };
      }) {}

UploadRunner::~UploadRunner() { worker_.stop(); }

void UploadRunner::warm_up() {
    worker_.post([this](const std::atomic<bool>& stop) {
        if (!stop) tool_->warm_up();
    });
}

void UploadRunner::prepare(Preparing work, Prepared then) {
    // The checks run whole even when the window closes meanwhile: a save cut short helps nobody.
    worker_.post([this, work = std::move(work), then = std::move(then)](const std::atomic<bool>&) {
        Preparation preparation;
        try {
            preparation = work();
        } catch (const std::exception& error) {
            // The window waits to hear what the checks found, whatever went wrong.
            preparation = Preparation{};
            preparation.listing_error = error.what();
        }
        window_.post([then, preparation = std::move(preparation)] { then(preparation); });
    });
}

void UploadRunner::start(RunPlan plan) {
    worker_.post([this, plan = std::move(plan)](const std::atomic<bool>& stop) {
        run_upload(plan, *tool_, static_cast<RunSink&>(*this), stop, out_, pause_);
    });
}

void UploadRunner::stop() { worker_.stop(); }

void UploadRunner::uploading(const std::string& filename) {
    window_.post([this, filename] { session_.uploading(filename); });
}

void UploadRunner::resetting() {
    window_.post([this] { session_.resetting(); });
}

void UploadRunner::ended(const RunEnd& end) {
    window_.post([this, end] { session_.ended(end); });
}

}  // namespace zelbrim::board
