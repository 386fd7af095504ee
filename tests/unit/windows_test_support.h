#pragma once
// Windows test helpers: environment variables set for one test, and the
// argv spy program built beside the test program.

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::testing_support {

// Sets (or, given nothing, removes) a variable and puts the old value back.
class ScopedWindowsVariable {
public:
    ScopedWindowsVariable(const std::wstring& name, const std::optional<std::wstring>& value);
    ~ScopedWindowsVariable();
    ScopedWindowsVariable(const ScopedWindowsVariable&) = delete;
    ScopedWindowsVariable& operator=(const ScopedWindowsVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// argv_spy.exe in the test program's own folder.
std::filesystem::path argv_spy_path();

}  // namespace zelbrim::testing_support
