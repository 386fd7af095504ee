#pragma once
// The application object: the window's widgets, the detected board, and the
// operations behind start-up and the Upload Files button.

#include "app/tcl/interp.h"
#include "app/tcl/thread_calls.h"
#include "app/tk_message_boxes.h"
#include "view/user_interface.h"
#include "board/upload_runner.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelbrim {

class ZelbrimApp : private UploadView, private SettingsFields, private board::WindowQueue {
public:
    ZelbrimApp(tcl::Interp& tk, std::string master);

    std::string create_labeled_entry(const std::string& label_text);
    std::pair<std::optional<std::string>, std::optional<std::string>> find_supported_port();
    void load_config();
    void upload_files();

    // Window manager's close request: during an upload the window is hidden at
    // once, the copy in progress is allowed to finish, and the window closes
    // when the run has stopped, without a further box (board/upload_session.h).
    void close_window();

    // True when the user closed the window while a start-up message box was
    // open: the window is gone and the program has nothing left to do.
    bool closed_at_start() const { return closed_at_start_; }

    std::string master;
    std::string folder_path;
    std::string config_path;
    std::string label;
    std::optional<std::string> port;
    std::optional<std::string> board_name;
    std::string ip_entry;
    std::string subnet_entry;
    std::string gateway_entry;
    std::string upload_button;

private:
    // UploadView
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override;
    void set_status(const std::string& text) override;
    void hide() override;
    void close() override;
    // WindowQueue: the upload worker's calls, run from the event loop.
    void post(std::function<void()> call) override;
    // SettingsFields
    std::string text(SettingsField field) override;
    void insert_at_start(SettingsField field, const std::string& text) override;

    const std::string& entry_for(SettingsField field) const;
    std::string child_path(const std::string& name) const;

    tcl::Interp& tk_;
    TkMessageBoxes boxes_;
    tcl::ThreadCalls window_calls_;
    int rows_ = 0;
    bool closed_at_start_ = false;
    // Last, so it is the first to go: its worker's jobs use everything above,
    // and it waits for them, each bounded.
    std::unique_ptr<board::UploadRunner> uploads_;
};

// The footer along the bottom edge with the credit line at its right.
void add_footer(tcl::Interp& tk, const std::string& master);

}  // namespace zelbrim
