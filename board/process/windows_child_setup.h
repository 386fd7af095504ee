#pragma once
// What every child we start on Windows gets (Windows files only): inheritable
// copies of our standard handles, for the child's handle list
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so it inherits those and nothing else of
// ours), the attribute list that carries that list, and a job that ends
// everything in it when we close it or when we die.
// Used by every file here that starts a child on Windows.

#include <windows.h>

#include <string>
#include <vector>

namespace zelbrim::board {

class InheritedStandardHandles {
public:
    InheritedStandardHandles() {
        const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            HANDLE ours = GetStdHandle(which[i]);
            if (!ours || ours == INVALID_HANDLE_VALUE) continue;
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                handles_[i] = copy;
            }
        }
    }
    ~InheritedStandardHandles() {
        for (HANDLE handle : handles_) {
            if (handle) CloseHandle(handle);
        }
    }
    InheritedStandardHandles(const InheritedStandardHandles&) = delete;
    InheritedStandardHandles& operator=(const InheritedStandardHandles&) = delete;

    HANDLE operator[](int i) const { return handles_[i]; }
    std::vector<HANDLE> present() const {
        std::vector<HANDLE> result;
        for (HANDLE handle : handles_) {
            if (handle) result.push_back(handle);
        }
        return result;
    }

private:
    HANDLE handles_[3] = {nullptr, nullptr, nullptr};
};

// The attribute list a child is started with (STARTUPINFOEXW::lpAttributeList),
// deleted when it goes out of scope, after CreateProcessW has returned.
class ChildAttributes {
public:
    ChildAttributes() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            list_ = list;
        } else {
            error_ = GetLastError();
        }
    }
    ~ChildAttributes() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;

    // The child inherits these handles and nothing else of ours
    // (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). The list points into `handles`,
    // which must stay as it is until CreateProcessW has returned.
    bool inherit_only(const std::vector<HANDLE>& handles) {
        if (!list_) return false;
        if (UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<HANDLE*>(handles.data()),
                                      handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return true;
        }
        error_ = GetLastError();
        return false;
    }

    // What CreateProcessW (with EXTENDED_STARTUPINFO_PRESENT) starts the child
    // with: these three standard handles, and this list, so the child inherits
    // what inherit_only() named and nothing else of ours.
    STARTUPINFOEXW startup_info(HANDLE input, HANDLE output, HANDLE error) const {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = error;
        startup.lpAttributeList = list_;
        return startup;
    }

    // Nothing when the list could not be made; error() then says why.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
    // The GetLastError() code of the last step that failed.
    DWORD error() const { return error_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    DWORD error_ = 0;
};

// The system's own cmd.exe, never one found on PATH or in the working folder.
inline std::wstring system_cmd_exe() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return (length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"C:\\Windows\\system32") + L"\\cmd.exe";
}

// A job that ends everything in it when we close it or when we die.
inline HANDLE make_kill_on_close_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

}  // namespace zelbrim::board
