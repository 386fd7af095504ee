#pragma once
// What the program's logic needs from the window, kept free of Tk so the logic
// runs in tests without a display: Tk implements these in the program, recorders in tests.

#include <string>

namespace zelbrim {

enum class MessageKind { error, warning, info };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal: returns once the user has dismissed the box.
    virtual void show_message(MessageKind kind, const std::string& title, const std::string& text) = 0;
};

// The three settings fields.
enum class SettingsField { ip, subnet, gateway };

class SettingsFields {
public:
    virtual ~SettingsFields() = default;
    virtual std::string text(SettingsField field) = 0;
    virtual void insert_at_start(SettingsField field, const std::string& text) = 0;
};

// What an upload run shows while it works; called on the window's thread only.
class UploadView : public MessageBoxes {
public:
    virtual void set_status(const std::string& text) = 0;
    // Takes the window off the screen at once; it stays until close().
    virtual void hide() = 0;
    // Closes the window for good, which ends the program.
    virtual void close() = 0;
};

}  // namespace zelbrim
