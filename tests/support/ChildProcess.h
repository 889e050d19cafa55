// A second process for cross-process tests: runs TyxoTestHelper.exe (tests/programs,
// built beside the tests) with a command, and named events to step it.
#pragma once

#include <string>
#include <vector>

#include "core/UniqueHandle.h"

namespace tyxo::test {

// Quotes one argument so that the child's argv gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

// A manual-reset event with a name of its own, for signalling a child process.
class NamedEvent {
public:
    NamedEvent();
    const std::string& name() const { return mName; }
    void set();
    bool wait(DWORD milliseconds);
    HANDLE handle() const { return mHandle.get(); }

private:
    std::string mName;
    UniqueKernelHandle mHandle;
};

class ChildProcess {
public:
    // Bounds every wait on a child, so that a hung child fails the test instead of the run.
    static constexpr DWORD kWaitLimitMs = 120000;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Ends a child that is still running.
    ~ChildProcess();

    static std::string HelperPath();
    bool Start(const std::vector<std::string>& arguments);
    bool WaitForExit(DWORD milliseconds = kWaitLimitMs);
    // Waits for either the child's exit or the event; true when the event was set.
    bool WaitForEvent(NamedEvent& event, DWORD milliseconds = kWaitLimitMs);
    DWORD ExitCode() const;

private:
    UniqueKernelHandle mProcess;
};

}  // namespace tyxo::test
