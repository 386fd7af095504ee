/*
 * Builds the window's widgets by sending Tcl commands, looks for a supported board, and ties the
 * Upload Files button and the close request to one UploadRunner. The constructor's order matters:
 * the entries must exist before the saved settings are loaded, and the runner before the commands
 * that call it. The runner gets this same object back as its view, settings source and call queue.
 * It is missing when the window went away during start-up, so closed_at_start() has to be checked
 * before uploading or closing.
 */
#include "app/zelbrim_app.h"

#include "board/mpremote/mpremote_host.h"
#include "board/serial_ports.h"
#include "board/supported_boards.h"
#include "settings/settings_form.h"
#include "view/path_text.h"

#include <filesystem>

namespace zelbrim {
namespace {

// The leading :: makes these names absolute, so Tk finds the commands from whatever namespace it
// runs the script in. Each is one plain word and can therefore stand as a whole script.
constexpr const char* upload_command = "::zelbrim::upload_files";
constexpr const char* close_command = "::zelbrim::close_window";
constexpr const char* warm_up_command = "::zelbrim::warm_up_device_tool";

}  // namespace

// master is declared before boxes_ in the class and so is initialized first: boxes_ gets the
// stored path, not the moved-from parameter.
ZelbrimApp::ZelbrimApp(tcl::Interp& tk, std::string master_window)
    : master(std::move(master_window)), tk_(tk), boxes_(tk, master), window_calls_(tk) {
    // The fixed part keeps its '/', so on Windows the stored paths mix both separators.
    const std::filesystem::path folder = std::filesystem::current_path() / "Resources/RP2040";
    folder_path = path_text(folder);
    config_path = path_text(folder / "config.json");

    label = child_path("status");
    tk_.eval({"label", label});
    tk_.eval({"pack", label, "-pady", 10});

    // Both members are set or both are empty, so testing port alone is enough before board_name is
    // read.
    std::tie(port, board_name) = find_supported_port();
    tk_.eval({label, "configure", "-text",
              port ? board::detected_text({*port, *board_name}) : std::string(board::no_supported_board_text)});

    // load_config below passes this object as SettingsFields, which finds the entries by the paths
    // stored here.
    ip_entry = create_labeled_entry("IP Address:");
    subnet_entry = create_labeled_entry("Subnet Mask:");
    gateway_entry = create_labeled_entry("Gateway:");

    load_config();
    // A start-up box is modal, but the window manager can still close the
    // window behind it: then there is nothing left to build.
    if (!tk_.main_window_exists() || tk_.eval({"winfo", "exists", master}).to_utf8() != "1") {
        // uploads_ stays null on this path, and neither the commands nor the close protocol is
        // registered.
        closed_at_start_ = true;
        return;
    }

    // Created even when no board was found, because close_window goes through it too; only the
    // button is disabled then.
    uploads_ = std::make_unique<board::UploadRunner>(
        board::UploadPlace{{folder_path, port.value_or("")}, path_from_text(config_path)}, static_cast<UploadView&>(*this),
        static_cast<SettingsFields&>(*this), static_cast<board::WindowQueue&>(*this),
        std::make_unique<board::FastDeviceTool>());
    // The lambdas keep a pointer to this object, so it must stay at its address for as long as Tk
    // can call the commands.
    tk_.create_command(upload_command, [this](const std::vector<std::string>&) { upload_files(); });
    tk_.create_command(close_command, [this](const std::vector<std::string>&) { close_window(); });
    upload_button = child_path("upload");
    tk_.eval({"ttk::button", upload_button, "-text", "Upload Files", "-style", "Accent.TButton", "-command",
              upload_command, "-state", port ? "normal" : "disabled"});
    tk_.eval({"pack", upload_button, "-pady", 10});
    // Replaces Tk's default answer to a close request, which destroys the window at once, even in
    // the middle of a copy.
    tk_.eval({"wm", "protocol", master, "WM_DELETE_WINDOW", close_command});

    // With a board to upload to, mpremote is loaded on the worker once the
    // window is on screen, never before: the search for its interpreter may
    // wait on pyenv, and the window answers meanwhile.
    if (port) {
        tk_.create_command(warm_up_command, [this](const std::vector<std::string>&) {
            // <Map> of the toplevel comes for each of its widgets too; once is enough.
            tk_.eval({"bind", master, "<Map>", ""});
            uploads_->warm_up();
        });
        tk_.eval({"bind", master, "<Map>", warm_up_command});
    }
}

// The row counter keeps widget names unique: with master ".", the first call builds .row1,
// .row1.label and .row1.entry and returns the last. A frame has to be created before its children.
std::string ZelbrimApp::create_labeled_entry(const std::string& label_text) {
    const std::string frame = child_path("row" + std::to_string(++rows_));
    tk_.eval({"frame", frame});
    tk_.eval({"pack", frame, "-pady", 2});
    tk_.eval({"label", frame + ".label", "-text", label_text});
    tk_.eval({"pack", frame + ".label", "-side", "left"});
    const std::string entry = frame + ".entry";
    tk_.eval({"entry", entry, "-width", 20});
    tk_.eval({"pack", entry, "-side", "right"});
    return entry;
}

std::pair<std::optional<std::string>, std::optional<std::string>> ZelbrimApp::find_supported_port() {
    const auto ports = board::list_serial_ports();
    if (auto found = board::find_supported_port(ports)) return {found->port, found->board_name};
    return {std::nullopt, std::nullopt};
}

void ZelbrimApp::load_config() {
    settings::load_config(path_from_text(config_path), folder_path, static_cast<SettingsFields&>(*this), boxes_);
}

void ZelbrimApp::upload_files() { uploads_->upload_files(); }

void ZelbrimApp::close_window() { uploads_->close_window(); }

void ZelbrimApp::show_message(MessageKind kind, const std::string& title, const std::string& text) {
    boxes_.show_message(kind, title, text);
}

void ZelbrimApp::set_status(const std::string& text) { tk_.eval({label, "configure", "-text", text}); }

// Withdrawing takes the window off the screen but keeps its widgets, so their paths stay valid
// until close() destroys them.
void ZelbrimApp::hide() { tk_.eval({"wm", "withdraw", master}); }

void ZelbrimApp::close() { tk_.eval({"destroy", master}); }

// A Tcl interpreter may be used only from the thread that created it, so the worker's calls are
// queued here for the event loop.
void ZelbrimApp::post(std::function<void()> call) { window_calls_.post(std::move(call)); }

std::string ZelbrimApp::text(SettingsField field) { return tk_.eval({entry_for(field), "get"}).to_utf8(); }

// Nothing is deleted first: inserting "19" into an entry that holds "2.0" leaves "192.0".
void ZelbrimApp::insert_at_start(SettingsField field, const std::string& text) {
    tk_.eval({entry_for(field), "insert", 0, text});
}

const std::string& ZelbrimApp::entry_for(SettingsField field) const {
    switch (field) {
        case SettingsField::ip: return ip_entry;
        case SettingsField::subnet: return subnet_entry;
        case SettingsField::gateway: return gateway_entry;
    }
    // A field without a case above would read and write the IP entry, so a new SettingsField needs
    // its own case.
    return ip_entry;
}

// The root window is itself named ".", so joining with another dot would give the invalid
// "..status"; master ".win" gives ".win.status".
std::string ZelbrimApp::child_path(const std::string& name) const {
    return master == "." ? "." + name : master + "." + name;
}

// Pack hands out space in packing order, so widgets packed earlier get theirs before the footer
// when the window is small.
void add_footer(tcl::Interp& tk, const std::string& master) {
    const std::string frame = master == "." ? ".footer" : master + ".footer";
    tk.eval({"frame", frame});
    tk.eval({"pack", frame, "-side", "bottom", "-fill", "x"});
    const std::string credit = frame + ".credit";
    // Tk reads the list as a single font value: family, size in points, style.
    const tcl::Obj font = tcl::Obj::list({tcl::Obj::from_utf8("TkDefaultFont"), tcl::Obj::from_int(7),
                                          tcl::Obj::from_utf8("bold")});
    tk.eval({"label", credit, "-text", "Zelbrim \u00b7 MicroPython board set-up", "-anchor", "e", "-justify",
             "right", "-font", font});
    tk.eval({"pack", credit, "-side", "right", "-padx", 10, "-pady", 5});
}

}  // namespace zelbrim
