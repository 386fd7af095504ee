#pragma once
// Small fixtures shared by the unit tests: scratch folders, file bytes, and
// recorders standing in for the window.

#include "view/user_interface.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim::testing_support {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names in the folder, sorted, for checking that nothing was left behind.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

struct RecordedMessage {
    MessageKind kind;
    std::string title;
    std::string text;
    bool operator==(const RecordedMessage&) const = default;
};

class RecordingBoxes : public MessageBoxes {
public:
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
        messages.push_back({kind, title, text});
    }
    std::vector<RecordedMessage> messages;
};

class RecordingFields : public SettingsFields {
public:
    std::string text(SettingsField field) override { return values[field]; }
    void insert_at_start(SettingsField field, const std::string& text) override {
        values[field].insert(0, text);
    }
    std::map<SettingsField, std::string> values;
};

// The save of a press of Upload Files: the fields read, written, a failure shown as the window shows it.
void save_fields(const std::filesystem::path& config, SettingsFields& fields, MessageBoxes& boxes);

}  // namespace zelbrim::testing_support
