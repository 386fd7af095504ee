/*
 * Changes one environment variable of the test process for the life of an object, and finds a
 * helper program in the running executable's folder.
 */
#include "tests/unit/windows_test_support.h"

#include <windows.h>

namespace zelbrim::testing_support {

ScopedWindowsVariable::ScopedWindowsVariable(const std::wstring& name, const std::optional<std::wstring>& value)
    : name_(name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    if (length > 0 && length < 32768) old_ = std::wstring(buffer, length);
    // A null value removes the variable, which differs from setting it to an empty string.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

ScopedWindowsVariable::~ScopedWindowsVariable() {
    // Scopes on the same variable must end in reverse order.
    SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr);
}

std::filesystem::path argv_spy_path() {
    wchar_t name[32768];
    const DWORD length = GetModuleFileNameW(nullptr, name, 32768);
    return std::filesystem::path(std::wstring(name, length)).parent_path() / L"argv_spy.exe";
}

}  // namespace zelbrim::testing_support
