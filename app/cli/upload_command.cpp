#include "app/cli/upload_command.h"

#include "app/cli/exit_status.h"
#include "app/cli/interrupt.h"
#include "board/mpremote/mpremote_host.h"
#include "board/serial_ports.h"
#include "board/supported_boards.h"
#include "board/upload_run.h"
#include "board/upload_session.h"
#include "settings/network_address.h"
#include "settings/settings_form.h"
#include "view/error_report.h"
#include "view/path_text.h"
#include "view/user_interface.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <thread>

namespace zelbrim::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often a board is looked for while waiting for one.
constexpr std::chrono::milliseconds look_again_every{500};
// How soon a Ctrl+C is noticed during that wait.
constexpr std::chrono::milliseconds interrupt_check_every{50};

// The window's boxes, as lines on standard error.
class StandardErrorMessages : public MessageBoxes {
public:
    void show_message(MessageKind, const std::string&, const std::string& text) override {
        write_error_line(text);
        ++shown_;
    }
    int shown() const { return shown_; }

private:
    int shown_ = 0;
};

// The window's three fields: what config.json holds, then each option given in place of its value.
class CommandSettings : public SettingsFields {
public:
    std::string text(SettingsField field) override { return values_[index(field)]; }
    void insert_at_start(SettingsField field, const std::string& text) override {
        values_[index(field)].insert(0, text);
    }
    void set(SettingsField field, const std::string& text) { values_[index(field)] = text; }

private:
    static std::size_t index(SettingsField field) { return static_cast<std::size_t>(field); }
    std::array<std::string, 3> values_;
};

struct SettingOption {
    SettingsField field;
    const char* name;
    const std::optional<std::string>& value;
};

std::array<SettingOption, 3> setting_options(const UploadOptions& options) {
    return {{{SettingsField::ip, "--ip", options.ip},
             {SettingsField::subnet, "--subnet", options.subnet},
             {SettingsField::gateway, "--gateway", options.gateway}}};
}

// Each value given that is no address (or, for the subnet, no contiguous mask), one line each; true when all are fine.
bool settings_acceptable(const UploadOptions& options) {
    bool acceptable = true;
    for (const SettingOption& option : setting_options(options)) {
        if (!option.value) continue;
        std::string problem;
        if (!settings::parse_ipv4_address(*option.value)) {
            problem = "is not an IPv4 address";
        } else if (option.field == SettingsField::subnet && !settings::is_contiguous_mask(*option.value)) {
            problem = "is not a contiguous subnet mask";
        } else {
            continue;
        }
        write_error_line(std::string("zelbrim: ") + option.name + ": " + quoted(*option.value) + " " + problem);
        acceptable = false;
    }
    return acceptable;
}

// --folder as given, made absolute so every message names it fully; or the window's upload folder.
std::optional<std::filesystem::path> upload_folder(const UploadOptions& options, const ResourcesFinder& find_resources) {
    if (options.folder) {
        const std::filesystem::path given = path_from_text(*options.folder);
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(given, error);
        return error ? given : absolute;
    }
    const auto home = find_resources();
    if (!home) {
        write_error_line("zelbrim: or name the upload folder with --folder DIR.");
        return std::nullopt;
    }
    // Joined as the window joins it, so both name the folder alike.
    return *home / "Resources/RP2040";
}

// The settings to save: the options given, the others from config.json as the
// window reads it. False, with the window's message, when one must come from a
// config.json that cannot be read.
bool gather_settings(const UploadOptions& options, const std::filesystem::path& folder, CommandSettings& settings) {
    const auto given = setting_options(options);
    const bool all_given = std::all_of(given.begin(), given.end(), [](const SettingOption& option) {
        return option.value.has_value();
    });
    if (!all_given) {
        StandardErrorMessages messages;
        settings::load_config(folder / "config.json", path_text(folder), settings, messages);
        if (messages.shown() > 0) return false;
    }
    for (const SettingOption& option : given) {
        if (option.value) settings.set(option.field, *option.value);
    }
    return true;
}

std::string seconds_text(std::chrono::milliseconds length) {
    const auto count = length.count();
    std::string text = std::to_string(count / 1000);
    if (count % 1000 != 0) {
        std::string fraction = std::to_string(1000 + count % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

// --port as given, or the first supported board as the window finds it,
// looked for again every half second until --wait has passed.
std::optional<std::string> board_port(const UploadOptions& options) {
    if (options.port) return options.port;
    const std::chrono::milliseconds wait = options.wait.value_or(std::chrono::milliseconds(0));
    const auto deadline = Clock::now() + wait;
    bool said_waiting = false;
    while (true) {
        if (const auto found = board::find_supported_port(board::list_serial_ports())) {
            write_error_line(board::detected_text(*found));
            return found->port;
        }
        if (Clock::now() >= deadline || interrupt_requested()) return std::nullopt;
        if (!said_waiting) {
            write_error_line("zelbrim: waiting up to " + seconds_text(wait) + " s for a supported board...");
            said_waiting = true;
        }
        const auto next_look = std::min(Clock::now() + look_again_every, deadline);
        while (Clock::now() < next_look && !interrupt_requested()) {
            std::this_thread::sleep_for(std::min<Clock::duration>(interrupt_check_every, next_look - Clock::now()));
        }
    }
}

int interrupted() {
    write_error_line("zelbrim: interrupted: nothing more is copied, and the board is not reset.");
    return interrupted_exit_status();
}

// The run, driven as the window drives it. It takes the calling thread
// throughout: here nothing else is waiting to be drawn.
class CommandLineRun : private UploadView, private board::RunStarter, private board::RunSink {
public:
    CommandLineRun(std::filesystem::path folder, std::string port, CommandSettings& settings)
        : folder_(std::move(folder)), port_(std::move(port)), settings_(settings) {}

    int run() {
        // mpremote is loaded while the settings are saved and the folder listed.
        tool_.warm_up();
        if (interrupt_requested()) return interrupted();
        board::UploadSession session(board::UploadTarget{path_text(folder_), port_}, static_cast<UploadView&>(*this),
                                     static_cast<board::RunStarter&>(*this), [this] { return save_job(); });
        session.upload_files();
        // No run: the folder, the save or the listing failed, and said so.
        if (!end_) return exit_usage;
        return report(*end_);
    }

private:
    // UploadView. The status line has no place here: each step prints its own
    // line as it starts, in order with mpremote's output.
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
        messages_.show_message(kind, title, text);
    }
    void set_status(const std::string&) override {}
    void hide() override {}
    void close() override {}

    board::SaveJob save_job() {
        return [this] {
            auto error = settings::save_settings(folder_ / "config.json", settings::field_values(settings_));
            save_failed_ = error.has_value();
            return error;
        };
    }

    // RunStarter: the run on this thread, stopped by Ctrl+C. Nothing else waits
    // here, so the checks before the copies run on it too.
    void prepare(Preparing work, Prepared then) override { then(work()); }
    void start(board::RunPlan plan) override {
        // The window carries on after a failed save, in view of its box; a script
        // would put a config.json on the board that holds other settings than it
        // asked for (another board's address, say), so nothing is copied.
        if (save_failed_) return;
        board::run_upload(plan, tool_, static_cast<board::RunSink&>(*this), interrupt_requested(), std::cout);
    }
    void stop() override {}

    // RunSink
    void uploading(const std::string& filename) override { std::cout << "Uploading " << filename << "..." << std::endl; }
    void resetting() override {}  // run_upload has printed "Resetting board..." itself
    void ended(const board::RunEnd& end) override { end_ = end; }

    int report(const board::RunEnd& end) {
        switch (end.kind) {
            case board::RunEnd::Kind::done: std::cout << "DONE" << std::endl; return exit_success;
            case board::RunEnd::Kind::copy_failed:
                write_error_line(board::copy_failed_text(end));
                return exit_copy_failed;
            case board::RunEnd::Kind::tool_failed:
                // run_upload has written the failure's own line.
                if (auto advice = board::tool_failure_advice(end)) write_error_line(*advice);
                return exit_tool_failed;
            case board::RunEnd::Kind::stopped: return interrupted();
            case board::RunEnd::Kind::file_changed:
                // A file that was not the one judged: as a failed copy, with the window's words.
                write_error_line(board::file_changed_text(end));
                return exit_copy_failed;
        }
        return exit_tool_failed;
    }

    std::filesystem::path folder_;
    std::string port_;
    CommandSettings& settings_;
    StandardErrorMessages messages_;
    bool save_failed_ = false;
    std::optional<board::RunEnd> end_;
    // Last, so it goes first: its helper interpreter ends before the rest.
    board::FastDeviceTool tool_;
};

}  // namespace

int upload(const UploadOptions& options, const ResourcesFinder& find_resources) {
    catch_interrupts();
    // Every check that can refuse comes before anything is written or a board looked for.
    if (!settings_acceptable(options)) return exit_usage;
    const auto folder = upload_folder(options, find_resources);
    if (!folder) return exit_usage;
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error)) {
        write_error_line(board::folder_missing_text(path_text(*folder)));
        return exit_usage;
    }
    CommandSettings settings;
    if (!gather_settings(options, *folder, settings)) return exit_usage;

    const auto port = board_port(options);
    if (interrupt_requested()) return interrupted();
    if (!port) {
        write_error_line(board::no_supported_board_text);
        return exit_no_board;
    }
    return CommandLineRun(*folder, *port, settings).run();
}

}  // namespace zelbrim::cli
