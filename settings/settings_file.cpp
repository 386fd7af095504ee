/*
 * Converts the three network values to and from JSON text, and reads or saves that text on disk.
 * Reading goes from bytes to platform text to a depth-limited parse, and ends in a ReadResult
 * whose status says which other members count. Saving formats first and hands finished text to
 * replace_file. Failures along both paths come back as descriptions.
 */
#include "settings/settings_file.h"

#include "settings/file_read.h"
#include "settings/file_replace.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace zelbrim::settings {
namespace {

using ordered_json = nlohmann::ordered_json;

// Thrown from the parser callback to abandon the parse; it is not a JSON exception, so
// parse_settings catches it separately and words its own message.
struct TooDeep {};

ordered_json parse_bounded(const std::string& content) {
    return ordered_json::parse(content, [](int depth, ordered_json::parse_event_t event, ordered_json&) {
        const bool opens = event == ordered_json::parse_event_t::object_start ||
                           event == ordered_json::parse_event_t::array_start;
        // The outermost value opens at depth 0, so 512 levels pass and the opening of a 513th
        // throws, before any value that deep is built.
        if (opens && depth >= max_settings_nesting) throw TooDeep{};
        return true;
    });
}

// Absent members give nothing, while a present null gives the text "null" and a number 24 gives
// "24". dump() is the recursive step that the nesting limit protects.
std::optional<std::string> member_text(const ordered_json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
}

const char* json_type_description(const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::array: return "an array";
        case ordered_json::value_t::string: return "a string";
        case ordered_json::value_t::boolean: return "a boolean";
        case ordered_json::value_t::null: return "null";
        default: return "a number";
    }
}

}  // namespace

std::string format_settings(const NetworkSettings& values, const std::string& line_ending) {
    ordered_json object = ordered_json::object();
    object["ip"] = values.ip;
    object["subnet"] = values.subnet;
    object["gateway"] = values.gateway;
    try {
        // The final true escapes non-ASCII characters; a line break inside a value becomes a
        // backslash and an n, never a raw '\n'.
        const std::string text = object.dump(4, ' ', true);
        // Every value is escaped to ASCII, so each '\n' here ends a line.
        std::string written;
        for (char c : text) {
            if (c == '\n') {
                written += line_ending;
            } else {
                written += c;
            }
        }
        return written;
    } catch (const ordered_json::type_error& error) {
        // Rethrown as a standard exception, so callers need not know the JSON library.
        throw std::runtime_error(error.what());
    }
}

ReadResult parse_settings(const std::string& content) {
    ordered_json parsed;
    try {
        parsed = parse_bounded(content);
    } catch (const ordered_json::exception& error) {
        // parse_error for malformed text, out_of_range for numbers beyond a double.
        return {ReadResult::Status::failed, {}, error.what()};
    } catch (const TooDeep&) {
        return {ReadResult::Status::failed, {},
                "the file nests values more than " + std::to_string(max_settings_nesting) + " levels deep"};
    }
    // find() on a non-object reports nothing found, so without this check an array would load as
    // three absent members.
    if (!parsed.is_object()) {
        return {ReadResult::Status::failed, {},
                std::string("the file holds ") + json_type_description(parsed) + ", not a JSON object"};
    }
    return {ReadResult::Status::loaded,
            {member_text(parsed, "ip"), member_text(parsed, "subnet"), member_text(parsed, "gateway")},
            {}};
}

ReadResult read_settings(const std::filesystem::path& path) {
    // A link we may not trust is not read: the file it points at could be anyone's.
    FileRead file = read_trusted_regular_file(path);
    if (file.status == FileRead::Status::not_regular) return {ReadResult::Status::missing, {}, {}};
    if (file.status == FileRead::Status::failed) return {ReadResult::Status::failed, {}, file.error};
    return parse_settings(text_from_file_bytes(std::move(file.bytes)));
}

// Formatting comes before replace_file, so a value that cannot be encoded returns an error with
// the file untouched.
std::optional<std::string> write_settings(const std::filesystem::path& path, const NetworkSettings& values) {
    std::string content;
    try {
        content = format_settings(values);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return replace_file(path, content);
}

}  // namespace zelbrim::settings
