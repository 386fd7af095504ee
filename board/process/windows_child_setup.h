#pragma once
// What every child we start on Windows gets (Windows files only): inheritable
// copies of our standard handles, for the child's handle list
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so it inherits those and nothing else of
// ours), and a job that ends everything in it when we close it or when we die.
// Used by process_windows.cpp and helper_process_windows.cpp.

#include <windows.h>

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
