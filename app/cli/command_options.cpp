/*
 * Turns the words after the program's name into one ParsedCommand, chosen by the first word.
 * parse_list and parse_upload read the rest from left to right and return at the first mistake or
 * help word, so what follows it is not looked at. Values stay text except the seconds of --wait;
 * whether an address is valid is left to the upload command. Mistakes come back as a UsageError,
 * and no state is kept between calls.
 */
#include "app/cli/command_options.h"

#include <array>

namespace zelbrim::cli {
namespace {

UsageError usage_error(const std::string& what) { return {"zelbrim: " + what}; }

// Seconds as digits with an optional fraction ("30", "2.5"); up to 999999999 s.
std::optional<std::chrono::milliseconds> parse_seconds(const std::string& text) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    // Without a dot, npos + 1 would wrap to 0 and make the whole text its own fraction.
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    const auto digits_only = [](const std::string& part) {
        for (char c : part) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    // digits_only accepts an empty part, so emptiness is tested apart: ".5" is refused here and
    // "2." below. Nine digits at most keep std::stoll from throwing and the product with 1000
    // within long long.
    if (whole.empty() || whole.size() > 9 || !digits_only(whole)) return std::nullopt;
    if (dot != std::string::npos && (fraction.empty() || !digits_only(fraction))) return std::nullopt;
    long long milliseconds = std::stoll(whole) * 1000;
    long long scale = 100;
    // The first digit counts 100 ms, the next 10, the third 1; then scale reaches 0 and further
    // digits are dropped, not rounded. "2.5" gives 2000 + 500 = 2500, and "0.0375" gives 0 + 30 +
    // 7 = 37.
    for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) milliseconds += (fraction[i] - '0') * scale;
    return std::chrono::milliseconds(milliseconds);
}

struct ValueOption {
    const char* name;
    // A pointer to member, so one constant table serves whichever UploadOptions is being filled.
    std::optional<std::string> UploadOptions::*field;
};

// Only options stored as plain text belong here; --wait is converted to milliseconds and so has
// its own path in parse_upload.
constexpr std::array<ValueOption, 5> upload_text_options{{
    {"--port", &UploadOptions::port},
    {"--ip", &UploadOptions::ip},
    {"--subnet", &UploadOptions::subnet},
    {"--gateway", &UploadOptions::gateway},
    {"--folder", &UploadOptions::folder},
}};

bool is_help(const std::string& word) { return word == "--help" || word == "-h"; }

// An option word: "--name", or "--name=VALUE" with its value.
struct OptionWord {
    std::string name;
    std::optional<std::string> inline_value;
};

OptionWord split_option(const std::string& word) {
    const std::size_t equals = word.find('=');
    // Words with a single dash are never split: "-x=1" stays whole and is reported so.
    if (word.rfind("--", 0) != 0 || equals == std::string::npos) return {word, std::nullopt};
    // The first '=' divides, so "--folder=a=b" has the value "a=b". "--ip=" has an empty value,
    // which differs from having none.
    return {word.substr(0, equals), word.substr(equals + 1)};
}

ParsedCommand parse_list(const std::vector<std::string>& args) {
    ListCommand list;
    for (std::size_t at = 1; at < args.size(); ++at) {
        const std::string& word = args[at];
        if (is_help(word)) return HelpCommand{};
        if (word == "--json") {
            if (list.json) return usage_error("list: --json given twice");
            list.json = true;
            continue;
        }
        if (word.rfind("-", 0) == 0) return usage_error("list: unknown option " + quoted(word));
        return usage_error("list: unexpected argument " + quoted(word));
    }
    return list;
}

ParsedCommand parse_upload(const std::vector<std::string>& args) {
    UploadCommand upload;
    UploadOptions& options = upload.options;
    for (std::size_t at = 1; at < args.size(); ++at) {
        const std::string& word = args[at];
        if (is_help(word)) return HelpCommand{};
        if (word.rfind("-", 0) != 0) return usage_error("upload: unexpected argument " + quoted(word));
        const OptionWord option = split_option(word);
        // Stays null for --wait and for unknown names; the check after the loop tells the two
        // apart.
        std::optional<std::string>* text_field = nullptr;
        for (const ValueOption& known : upload_text_options) {
            if (option.name == known.name) text_field = &(options.*known.field);
        }
        if (!text_field && option.name != "--wait") return usage_error("upload: unknown option " + quoted(option.name));
        std::string value;
        if (option.inline_value) {
            value = *option.inline_value;
        } else if (at + 1 < args.size()) {
            // The next word is the value whatever it looks like: in "--port -h" the port is "-h",
            // not a call for help. Moving at on keeps the loop from reading it as an option.
            value = args[++at];
        } else {
            return usage_error("upload: " + option.name + " needs a value");
        }
        if (text_field) {
            if (*text_field) return usage_error("upload: " + option.name + " given twice");
            // Empty addresses pass here, as settings_acceptable in upload_command.cpp judges
            // those.
            if (option.name == "--port" && value.empty()) return usage_error("upload: --port needs a port name");
            if (option.name == "--folder" && value.empty()) return usage_error("upload: --folder needs a folder");
            *text_field = value;
            continue;
        }
        if (options.wait) return usage_error("upload: --wait given twice");
        options.wait = parse_seconds(value);
        // Tests whether there is a value, not its size: "--wait 0" is accepted and means a single
        // look.
        if (!options.wait) return usage_error("upload: --wait: " + quoted(value) + " is not a number of seconds");
    }
    // With a port named there is no board to wait for: it is used as given.
    if (options.port && options.wait) return usage_error("upload: --wait is for a board to appear; with --port there is none to wait for");
    return upload;
}

}  // namespace

ParsedCommand parse_command_line(const std::vector<std::string>& args) {
    // front() on an empty vector is undefined, so this must come first.
    if (args.empty()) return usage_error("no command given");
    const std::string& first = args.front();
    // Help and version return without reading further words, so "--version extra" still shows the
    // version.
    if (is_help(first)) return HelpCommand{};
    if (first == "--version") return VersionCommand{};
    if (first == "list") return parse_list(args);
    if (first == "upload") return parse_upload(args);
    if (first.rfind("-", 0) == 0) return usage_error("unknown option " + quoted(first));
    return usage_error("unknown command " + quoted(first));
}

std::string quoted(const std::string& word) {
    std::string text;
    // The unsigned type matters: as signed char, the bytes of UTF-8 letters would be negative,
    // fall below 0x20 and turn into '?'.
    for (unsigned char c : word) text += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return "'" + text + "'";
}

// The statuses and the half second are written out by hand, so a change in exit_status.h or to
// look_again_every must be repeated here.
std::string usage_text() {
    return R"(Usage:
  zelbrim                      open the window
  zelbrim list [--json]        list the serial ports that hold a supported board
  zelbrim upload [OPTIONS]     write the settings into config.json, copy every file
                               of the upload folder onto the board, reset it
  zelbrim --help | -h          show this help
  zelbrim --version            show the version

Options of list:
  --json              a JSON array of {"port", "board", "vid", "pid"} instead of
                      lines of PORT, BOARD and VID:PID separated by tabs

Options of upload (each also as --OPTION=VALUE):
  --port PORT         the board's serial port, used as given (default: the first
                      supported board found, as the window finds it)
  --ip IP             the board's IP address
  --subnet MASK       its subnet mask
  --gateway GW        its gateway
                      (a setting not given is kept as config.json holds it)
  --folder DIR        the upload folder that holds config.json and the board's
                      files (default: Resources/RP2040, found as the window finds it)
  --wait SECONDS      without --port: wait up to SECONDS for a supported board,
                      looking again every half second

Exit status:
  0    success
  1    a copy failed (the board is not reset)
  2    a usage or settings error (nothing written, the board untouched)
  3    no supported board found
  4    mpremote could not be started, crashed or passed its time limit
  130  interrupted (Ctrl+C; 143 for SIGTERM, 129 for SIGHUP): the copy under
       way is finished, nothing more is copied and the board is not reset;
       a second request ends the command at once

The command never opens a window, so it needs no display.
)";
}

}  // namespace zelbrim::cli
