/*
 * Works out which Python an installed command runs with from the text or bytes of its launcher
 * alone, without opening a file or starting a program. On POSIX, python_from_script tries the #!
 * line as the kernel would split it, then the /bin/sh wrapper; when both fail,
 * mpremote_interpreter gives the script's whole text to pyenv_shim. On Windows,
 * python_from_windows_launcher finds the #! line in front of the launcher's zip archive, and
 * venv_home then names the folder of the Python behind a venv. Scripts may be passed as a head
 * only, but shims and launchers must be whole, because their last line or last record is checked.
 * A form that is not matched exactly yields nothing, so the caller falls back instead of starting
 * the wrong interpreter.
 */
#include "board/mpremote/python_launcher.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace zelbrim::board {
namespace {

// Also drops a carriage return, which is left on a line with a Windows ending once the text is
// split at '\n'.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Spaces and tabs only: the blanks a shell skips around words.
std::string trim_blanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A character a POSIX shell takes literally outside quotes.
bool plain_in_shell(char c) {
    // Bytes from 0x80 up are accepted so that a path with UTF-8 letters passes; a space, '$', '~'
    // or a quote does not.
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80 ||
           std::string_view("/._+-@%,:=").find(c) != std::string_view::npos;
}

std::string base_name(const std::string& path, const char* separators) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // returned.
    return path.substr(path.find_last_of(separators) + 1);
}

// "python3", "python3.12", "pypy3", "python.exe": the names Python installs
// itself under, and nothing that holds a character no such name has.
bool names_python(const std::string& base) {
    const std::string name = lower(base);
    const bool python = name.rfind("python", 0) == 0 || name.rfind("pypy", 0) == 0;
    return python && std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '_' || c == '-';
           });
}

// Reads from the highest byte down: 10 01 00 00 gives 0x110, which is 272. The caller must make
// sure that at + size lies within the bytes.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where the appended zip archive starts, from its end-of-central-directory record.
std::optional<std::size_t> zip_start(const std::string& bytes) {
    constexpr std::size_t record_size = 22;
    if (bytes.size() < record_size) return std::nullopt;
    // The record is last, followed only by an archive comment of up to 65535 bytes.
    const std::size_t lowest = bytes.size() > record_size + 65535 ? bytes.size() - record_size - 65535 : 0;
    // The comparison sees the value before the decrement, so the first position tried is size - 22
    // and the last is `lowest` itself. For 100 bytes that is 78 down to 0, and each position
    // leaves room for a full record.
    for (std::size_t at = bytes.size() - record_size + 1; at-- > lowest;) {
        if (bytes.compare(at, 4, "PK\x05\x06") != 0) continue;
        const std::uint32_t directory_size = little_endian(bytes, at + 12, 4);
        const std::uint32_t directory_offset = little_endian(bytes, at + 16, 4);
        // Added in 64 bits: two large 32-bit fields could otherwise wrap to a small sum and pass
        // the check below.
        const std::uint64_t before = std::uint64_t(directory_size) + directory_offset;
        if (before > at) return std::nullopt;
        // The directory ends where this record begins, and its offset counts from the archive's
        // start. With the record at 1000, a directory of 100 bytes and an offset of 700, the
        // archive starts at 200.
        return at - static_cast<std::size_t>(before);
    }
    return std::nullopt;
}

bool is_absolute_windows_path(const std::string& path) {
    // The separator after the colon is required, since "C:python.exe" is relative to the current
    // folder of that drive.
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    const bool share = path.rfind("\\\\", 0) == 0;
    return drive || share;
}

}  // namespace

std::optional<HashBang> kernel_hash_bang(const std::string& head) {
    // The kernel's buffer: the file's first 256 bytes, zeros past its end.
    constexpr std::size_t buffer_size = 256;
    std::string buffer = head.substr(0, buffer_size);
    // The zeros act as terminators, so a file that ends right after "#!/usr/bin/python3" with no
    // newline still has a complete name.
    buffer.resize(buffer_size, '\0');
    if (buffer.compare(0, 2, "#!") != 0) return std::nullopt;
    // A carriage return is not a blank here. It stays part of the name, and names_python then
    // refuses a script saved with Windows line endings.
    const auto spacetab = [](char c) { return c == ' ' || c == '\t'; };
    // Positions from `first` to `last`, both included, as the kernel scans them.
    const auto next_non_spacetab = [&](std::size_t first, std::size_t last) -> std::optional<std::size_t> {
        for (; first <= last; ++first) {
            if (!spacetab(buffer[first])) return first;
        }
        return std::nullopt;
    };
    const auto next_terminator = [&](std::size_t first, std::size_t last) -> std::optional<std::size_t> {
        for (; first <= last; ++first) {
            if (spacetab(buffer[first]) || buffer[first] == '\0') return first;
        }
        return std::nullopt;
    };

    const std::size_t buffer_end = buffer_size - 1;
    std::size_t line_end = buffer.find('\n');
    if (line_end == std::string::npos) {
        const auto name_start = next_non_spacetab(2, buffer_end);
        // A name that runs to the buffer's end may have been cut short: not run.
        if (!name_start || !next_terminator(*name_start, buffer_end)) return std::nullopt;
        line_end = buffer_end;
    }
    while (line_end > 2 && spacetab(buffer[line_end - 1])) --line_end;
    const auto name_start = next_non_spacetab(2, line_end);
    // "#!" directly followed by the newline stops here, with both positions at 2; a line of blanks
    // alone has already given no name_start.
    if (!name_start || *name_start == line_end) return std::nullopt;
    const auto separator = next_terminator(*name_start, line_end);
    const std::size_t name_end = separator ? *separator : line_end;

    // The interpreter can be empty, when a NUL follows "#!", so callers check for that before
    // using it.
    HashBang line{buffer.substr(*name_start, name_end - *name_start), std::nullopt};
    if (separator && buffer[*separator] != '\0') {
        const auto argument_start = next_non_spacetab(*separator, line_end);
        if (argument_start && *argument_start < line_end) {
            // Handed on as a C string: it ends at a NUL.
            const std::string argument = buffer.substr(*argument_start, line_end - *argument_start);
            // Everything after the name is one argument, inner blanks included: "#!/usr/bin/env
            // python3 -u" gives "python3 -u". It can also be present but empty, when the file ends
            // in a blank after the name with no newline.
            line.argument = argument.substr(0, argument.find('\0'));
        }
    }
    return line;
}

std::optional<std::vector<std::string>> python_from_hash_bang(const std::string& head) {
    const auto line = kernel_hash_bang(head);
    // A relative interpreter would depend on the folder the command is run from, so only an
    // absolute path is taken.
    if (!line || line->interpreter.empty() || line->interpreter[0] != '/') return std::nullopt;
    const std::string base = base_name(line->interpreter, "/");
    // With an argument, such as -E, Python would start differently from the plain interpreter
    // returned here, so that line is refused.
    if (names_python(base) && !line->argument) return std::vector<std::string>{line->interpreter};
    // names_python also keeps out env's options and extra words: "-S python3" fails on its start
    // and "python3 -u" on the space. The result keeps env as the first word, so env still looks
    // Python up on PATH.
    if (base == "env" && line->argument && names_python(*line->argument)) {
        return std::vector<std::string>{line->interpreter, *line->argument};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> python_from_script(const std::string& head) {
    if (auto interpreter = python_from_hash_bang(head)) return interpreter;
    const auto line = kernel_hash_bang(head);
    if (!line || line->interpreter != "/bin/sh" || line->argument) return std::nullopt;
    // The shell reads the rest: the second line, which must be whole.
    const auto first_end = head.find('\n');
    const auto second_end = first_end == std::string::npos ? first_end : head.find('\n', first_end + 1);
    if (second_end == std::string::npos) return std::nullopt;
    // trim_blanks leaves a carriage return in place, so a second line with a Windows ending fails
    // the suffix test below.
    const std::string second = trim_blanks(head.substr(first_end + 1, second_end - first_end - 1));
    // The shell reads '' and 'exec' joined as the word exec and replaces itself with Python, while
    // Python reads ''' as the opening of a string and skips the line.
    const std::string prefix = "'''exec' ";
    const std::string suffix = R"( "$0" "$@")";
    // The length check keeps prefix and suffix from sharing a character. In '''exec' "$0" "$@" one
    // space would serve both: 18 characters against the 19 needed, and the length of the middle
    // part would wrap around.
    if (second.rfind(prefix, 0) != 0 || second.size() < prefix.size() + suffix.size() ||
        second.compare(second.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    // From '''exec' "/opt/my env/bin/python3" "$0" "$@" this leaves the quoted path, whose quotes
    // are removed below.
    std::string interpreter = second.substr(prefix.size(), second.size() - prefix.size() - suffix.size());
    // In double quotes when it holds a space; plain when it is only too long.
    // Characters the shell would expand or treat specially: pip never writes them.
    if (interpreter.size() >= 2 && interpreter.front() == '"' && interpreter.back() == '"') {
        interpreter = interpreter.substr(1, interpreter.size() - 2);
        if (interpreter.find_first_of("\"$`\\") != std::string::npos) return std::nullopt;
    } else if (!std::all_of(interpreter.begin(), interpreter.end(), plain_in_shell)) {
        return std::nullopt;
    }
    // An empty word passes both branches above, all_of being true for no characters, so it is
    // refused here.
    if (interpreter.empty() || interpreter[0] != '/' || !names_python(base_name(interpreter, "/"))) {
        return std::nullopt;
    }
    return std::vector<std::string>{interpreter};
}

// Compares the whole text with six complete forms: two openings of the python block or no block at
// all, each with and without the shim path block. The match is exact because the caller goes
// around the shim and asks pyenv itself; an edited shim might do something else.
std::optional<PyenvShim> pyenv_shim(const std::string& text) {
    // The forms, one entry per line; {ROOT} and {PYENV} stand for the paths pyenv wrote in.
    const std::vector<std::string> start = {"#!/usr/bin/env bash", "set -e", "[ -n \"$PYENV_DEBUG\" ] && set -x", "",
                                            "program=\"${0##*/}\""};
    const std::vector<std::string> python_block_openings = {"if [[ \"$program\" = \"python\"* ]]; then",
                                                            "if [ \"$program\" = \"python\" ]; then"};
    const std::vector<std::string> python_block = {"  for arg; do",
                                                   "    case \"$arg\" in",
                                                   "    -c* | -- ) break ;;",
                                                   "    */* )",
                                                   "      if [ -f \"$arg\" ]; then",
                                                   "        export PYENV_FILE_ARG=\"$arg\"",
                                                   "        break",
                                                   "      fi",
                                                   "      ;;",
                                                   "    esac",
                                                   "  done",
                                                   "fi"};
    const std::vector<std::string> root = {"", "export PYENV_ROOT=\"{ROOT}\""};
    const std::vector<std::string> shim_path_block = {"SHIM_PATH=${0%/*}",
                                                      "if [[ $SHIM_PATH != \"{ROOT}/shims\" ]]; then",
                                                      "  export _PYENV_SHIM_PATH=\"$SHIM_PATH\"", "fi"};
    const std::string exec = "exec \"{PYENV}\" exec \"$program\" \"$@\"";

    // The shim ends with the exec line and its newline.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::vector<std::string> lines;
    // The text is known to end in a newline, so find always succeeds here, and that last newline
    // adds no empty line.
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }

    // Fills `shim` as it goes, so a failed match can leave it half written; each form is therefore
    // tried with a fresh one.
    const auto matches = [&lines](const std::vector<std::string>& form, PyenvShim& shim) {
        if (form.size() != lines.size()) return false;
        bool root_seen = false;
        for (std::size_t i = 0; i < form.size(); ++i) {
            const std::string& expected = form[i];
            const std::string& line = lines[i];
            // A form line holds at most one placeholder. For `export PYENV_ROOT="/opt/pyenv"` the
            // text before and after it is cut away and /opt/pyenv remains.
            const bool root_line = expected.find("{ROOT}") != std::string::npos;
            const std::string placeholder = root_line ? "{ROOT}" : "{PYENV}";
            const auto marker = expected.find(placeholder);
            if (marker == std::string::npos) {
                if (line != expected) return false;
                continue;
            }
            const std::string before = expected.substr(0, marker);
            const std::string after = expected.substr(marker + placeholder.size());
            // With <= the value has at least one character, so value[0] below is part of it and
            // the two fixed parts cannot overlap.
            if (line.size() <= before.size() + after.size() || line.compare(0, before.size(), before) != 0 ||
                line.compare(line.size() - after.size(), after.size(), after) != 0) {
                return false;
            }
            const std::string value = line.substr(before.size(), line.size() - before.size() - after.size());
            // Written in double quotes: anything bash would expand there is no plain path.
            if (value[0] != '/' || value.find_first_of("\"$`\\") != std::string::npos) return false;
            if (root_line) {
                // The shim path block names the root a second time; both must agree, as the caller
                // uses a single root for PYENV_ROOT and for the shims folder.
                if (root_seen && value != shim.root) return false;
                root_seen = true;
                shim.root = value;
            } else {
                // This is the program the caller will run with `which`, so nothing under another
                // name is accepted.
                if (base_name(value, "/") != "pyenv") return false;
                shim.pyenv = value;
            }
        }
        return true;
    };

    // The last value, equal to the number of openings, stands for the form without a python block.
    for (std::size_t python_form = 0; python_form <= python_block_openings.size(); ++python_form) {
        for (const bool exports_shim_path : {false, true}) {
            std::vector<std::string> form = start;
            if (python_form < python_block_openings.size()) {
                form.push_back(python_block_openings[python_form]);
                form.insert(form.end(), python_block.begin(), python_block.end());
            }
            form.insert(form.end(), root.begin(), root.end());
            if (exports_shim_path) form.insert(form.end(), shim_path_block.begin(), shim_path_block.end());
            form.push_back(exec);
            PyenvShim shim;
            shim.exports_shim_path = exports_shim_path;
            if (matches(form, shim)) return shim;
        }
    }
    return std::nullopt;
}

bool is_pyenv_win_shim(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the text's size, so the shim matches with or
        // without a final newline, and with either kind of line ending.
        const auto end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    const std::vector<std::vector<std::string>> forms = {
        {"@echo off", "chcp 1250 > NUL", "call pyenv exec %~n0 %*"},
        {"@echo off", "pyenv exec %~n0 %*"},
    };
    return std::find(forms.begin(), forms.end(), lines) != forms.end();
}

std::optional<std::string> program_in_pyenv_which_answer(const std::string& output) {
    std::string line = output;
    // Only one line ending is removed. An answer of several lines keeps a newline inside and is
    // refused by the control character test.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::any_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == '"'; })) {
        return std::nullopt;
    }
    // The extension is compared in lower case, so MPREMOTE.EXE passes, while a batch file is
    // refused even with an absolute path.
    const std::string extension = line.size() >= 4 ? lower(line.substr(line.size() - 4)) : "";
    if (!is_absolute_windows_path(line) || extension != ".exe") return std::nullopt;
    return line;
}

std::optional<std::string> python_from_windows_launcher(const std::string& bytes) {
    if (bytes.rfind("MZ", 0) != 0) return std::nullopt;
    const auto start = zip_start(bytes);
    // An archive at 0 has no launcher in front of it, and the byte before the archive must be the
    // newline that closes the #! line.
    if (!start || *start == 0 || bytes[*start - 1] != '\n') return std::nullopt;
    // The line before the archive; a path is far shorter than this.
    const std::size_t window = std::min<std::size_t>(*start, 4096);
    // Leaves out that closing newline. With the archive at 5000 the window is 4096 and the tail
    // covers bytes 904 to 4998.
    const std::string tail = bytes.substr(*start - window, window - 1);
    // The last "#!" is taken because the program's own bytes may hold the same pair. A newline
    // after it means it does not belong to the line just before the archive.
    const auto line_start = tail.rfind("#!");
    if (line_start == std::string::npos || tail.find('\n', line_start) != std::string::npos) return std::nullopt;
    const std::string line = trim(tail.substr(line_start + 2));

    std::string interpreter;
    if (!line.empty() && line[0] == '"') {
        const auto close = line.find('"', 1);
        // The closing quote must end the line: anything after it would be an argument, which the
        // returned path could not carry.
        if (close == std::string::npos || close + 1 != line.size()) return std::nullopt;
        interpreter = line.substr(1, close - 1);
    } else {
        // Without quotes, a blank could belong to the path or begin an argument, so such a line is
        // refused.
        if (line.find_first_of(" \t\"") != std::string::npos) return std::nullopt;
        interpreter = line;
    }
    if (!is_absolute_windows_path(interpreter) || !names_python(base_name(interpreter, "\\/"))) return std::nullopt;
    return interpreter;
}

std::optional<std::string> venv_home(const std::string& pyvenv_cfg) {
    std::optional<std::string> home;
    for (std::size_t at = 0; at < pyvenv_cfg.size();) {
        const auto end = std::min(pyvenv_cfg.find('\n', at), pyvenv_cfg.size());
        const std::string line = pyvenv_cfg.substr(at, end - at);
        at = end + 1;
        const auto equals = line.find('=');
        // Only the first '=' divides key from value, so a folder with '=' in its name stays whole.
        // "Home = C:\Python312" gives C:\Python312.
        if (equals == std::string::npos || lower(trim(line.substr(0, equals))) != "home") continue;
        // A later home line replaces an earlier one, and only the final value is checked for being
        // absolute.
        home = trim(line.substr(equals + 1));
    }
    if (!home || !is_absolute_windows_path(*home)) return std::nullopt;
    return home;
}

}  // namespace zelbrim::board
