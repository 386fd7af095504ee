#include "board/mpremote/mpremote_host.h"

#include "board/mpremote/mpremote_command.h"
#include "board/mpremote/mpremote_interpreter.h"
#include "board/process/program_path.h"
#include "board/process/standard_streams.h"

#include <charconv>
#include <cstring>

namespace zelbrim::board {

extern const char mpremote_helper_source[];  // mpremote_helper.py, embedded at build time

namespace {

// Importing mpremote takes ~0.2 s; a helper silent this long is not going to greet.
// The wait for it is part of the first run, and bounded by that run's limit too.
constexpr std::chrono::seconds greeting_limit{60};

// The helper's whole command line is the interpreter with a short bootstrap
// (HelperProcess::bootstrap()): its program follows on the channel as a line
// with its length and then its bytes, so `ps` shows one short line.
// How long an idle helper gets to finish by itself once its input is closed.
constexpr std::chrono::seconds idle_helper_patience{2};

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// [ID, "HEX", ...], with {"file": "HEX"} last when an open file comes with it, and its
// "handle" there when the helper is told which (Windows): see mpremote_helper.py.
std::string request_line(std::uint64_t id, const std::vector<std::string>& words, const SourceFile* handed,
                         std::optional<std::uint64_t> handle = std::nullopt) {
    std::string line("[");
    line += std::to_string(id);
    for (const std::string& word : words) line.append(",\"").append(hex(word)).append("\"");
    if (handed) {
        line.append(",{\"file\":\"").append(hex(handed->path)).append("\"");
        if (handle) line.append(",\"handle\":").append(std::to_string(*handle));
        line.append("}");
    }
    return line.append("]\n");
}

// The status in "ID exit STATUS" when the line is exactly that reply to request `id`.
std::optional<int> exit_status_in(const std::string& line, std::uint64_t id) {
    const std::string prefix = std::to_string(id) + " exit ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    const char* first = line.data() + prefix.size();
    const char* last = line.data() + line.size();
    int status = -1;
    const auto [end, error] = std::from_chars(first, last, status);
    if (error != std::errc() || end != last || first == last || *first == '+' || status < 0 || status > 255) {
        return std::nullopt;
    }
    return status;
}

std::string quoted_for_log(const std::string& text) {
    std::string shown;
    for (unsigned char c : text.substr(0, 200)) shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    return "'" + shown + (text.size() > 200 ? "...'" : "'");
}

}  // namespace

bool is_ready_greeting(std::string_view greeting) {
    // "ready VERSION" and, from helpers that say how they run it, one more word after a space.
    const std::string ready = std::string("ready ") + expected_mpremote_version;
    if (greeting.substr(0, ready.size()) != ready) return false;
    const std::string_view how = greeting.substr(ready.size());
    return how.empty() || (how.size() > 1 && how[0] == ' ' && how.find(' ', 1) == std::string_view::npos);
}

MpremoteHost::~MpremoteHost() { helper_.stop(idle_helper_patience); }

void MpremoteHost::start() {
    if (state_ != State::stopped) return;
    state_ = State::unusable;
    if (!HelperProcess::available()) return;
    const auto command = find_on_path("mpremote");
    if (!command) return;
    const auto interpreter = mpremote_interpreter(*command);
    if (!interpreter) return;
    std::vector<std::string> words = *interpreter;
    words.insert(words.end(), {"-c", HelperProcess::bootstrap()});
    pending_.clear();
    if (!helper_.start(words)) return;
    const std::size_t size = std::strlen(mpremote_helper_source);
    if (!helper_.send(std::to_string(size) + "\n" + std::string(mpremote_helper_source, size))) {
        discard_helper(std::chrono::milliseconds(0));
        state_ = State::unusable;
        return;
    }
    state_ = State::starting;
}

MpremoteHost::LineEnd MpremoteHost::wait_until_ready(HelperProcess::Deadline run_deadline) {
    std::string greeting;
    const auto end =
        read_line(greeting, std::min(run_deadline, std::chrono::steady_clock::now() + greeting_limit));
    if (end == LineEnd::line && is_ready_greeting(greeting)) {
        state_ = State::ready;
        return end;
    }
    discard_helper(end == LineEnd::timed_out ? std::chrono::milliseconds(0) : idle_helper_patience);
    state_ = State::unusable;
    // Past the greeting's own limit with time left in the run: the command takes over.
    if (end == LineEnd::timed_out && std::chrono::steady_clock::now() < run_deadline) return LineEnd::closed;
    return end;
}

MpremoteHost::LineEnd MpremoteHost::ensure_ready(HelperProcess::Deadline run_deadline) {
    if (state_ == State::stopped) start();
    if (state_ == State::starting) return wait_until_ready(run_deadline);
    return LineEnd::line;
}

std::string MpremoteHost::discard_helper(std::chrono::milliseconds patience) {
    pending_.clear();
    std::string how = helper_.stop(patience);
    state_ = State::stopped;
    return how;
}

std::optional<ToolOutcome> MpremoteHost::run(const std::vector<std::string>& argv,
                                             std::chrono::milliseconds time_limit) {
    return run_until(argv, time_limit, nullptr, std::chrono::steady_clock::now() + time_limit);
}

std::optional<ToolOutcome> MpremoteHost::run(const std::vector<std::string>& argv,
                                             std::chrono::milliseconds time_limit, const SourceFile& source) {
    const SourceFile* handed = source.descriptor >= 0 ? &source : nullptr;
    return run_until(argv, time_limit, handed, std::chrono::steady_clock::now() + time_limit);
}

std::optional<ToolOutcome> MpremoteHost::run_until(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds time_limit, const SourceFile* handed,
                                                   HelperProcess::Deadline deadline) {
    // A helper that has not greeted by the run's deadline has used up the run's time.
    if (ensure_ready(deadline) == LineEnd::timed_out) return overran(argv, time_limit);
    if (state_ != State::ready) return std::nullopt;
    if (helper_.has_ended() || said_something_out_of_turn()) {
        // It died or went wrong while idle; that is no reason to fail this run.
        discard_helper(std::chrono::milliseconds(0));
        if (ensure_ready(deadline) == LineEnd::timed_out) return overran(argv, time_limit);
        if (state_ != State::ready) return std::nullopt;
    }

    flush_standard_streams();
    const std::uint64_t id = ++last_request_;
    std::string reply;
    const bool sent =
        handed ? helper_.send_with_descriptor(handed->descriptor,
                                              [&](std::optional<std::uint64_t> handle) {
                                                  return request_line(id, argv, handed, handle);
                                              })
               : helper_.send(request_line(id, argv, nullptr));
    const LineEnd end = sent ? read_line(reply, deadline) : LineEnd::closed;
    switch (end) {
        case LineEnd::closed:
            // The helper is gone (crashed, killed).
            return ToolOutcome::failure("the mpremote helper " + discard_helper(idle_helper_patience));
        case LineEnd::timed_out:
            discard_helper(std::chrono::milliseconds(0));
            return overran(argv, time_limit);
        case LineEnd::line: break;
    }
    if (const auto status = exit_status_in(reply, id)) {
        return *status == 0 ? ToolOutcome::completed() : ToolOutcome::exited(*status);
    }
    // Not the answer to this request: whatever the helper is doing, it is not
    // reporting this run, so neither this outcome nor its next ones can be trusted.
    discard_helper(std::chrono::milliseconds(0));
    return ToolOutcome::failure("the mpremote helper answered " + quoted_for_log(reply) + " to request " +
                                std::to_string(id) + " and was stopped");
}

bool MpremoteHost::said_something_out_of_turn() {
    const auto now = std::chrono::steady_clock::now();
    while (helper_.receive(pending_, now) == HelperProcess::Received::data) {
    }
    return !pending_.empty();
}

MpremoteHost::LineEnd MpremoteHost::read_line(std::string& line, HelperProcess::Deadline deadline) {
    while (true) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return LineEnd::line;
        }
        switch (helper_.receive(pending_, deadline)) {
            case HelperProcess::Received::data: break;
            case HelperProcess::Received::closed: return LineEnd::closed;
            case HelperProcess::Received::timed_out: return LineEnd::timed_out;
        }
    }
}

ToolOutcome FastDeviceTool::run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    // Refused the same way in both modes, before the helper could take it as it is.
    if (auto refused = unpassable_argument(argv)) return *refused;
    if (auto outcome = host_.run(argv, time_limit)) return *outcome;
    return run_device_tool(argv, time_limit);
}

ToolOutcome FastDeviceTool::copy(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                 const SourceFile& source) {
    if (auto refused = unpassable_argument(argv)) return *refused;
    if (auto outcome = host_.run(argv, time_limit, source)) return *outcome;
    return run_device_tool(argv, time_limit);
}

}  // namespace zelbrim::board
