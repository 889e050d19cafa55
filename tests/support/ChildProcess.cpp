// Child processes and named events for cross-process tests.
#include "tests/support/ChildProcess.h"

#include <atomic>
#include <cstdio>

#include "TestConfig.h"

namespace tyxo::test {

// A helper program is started with quoted arguments and then stepped through named events. The
// parent creates a NamedEvent and can pass its name on the command line, since no handles are
// inherited. Start must succeed before the waits can return true, and the destructor ends a child
// that is still running.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: one backslash and a quote become three
        // backslashes and a quote, while elsewhere they are copied as they are.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

NamedEvent::NamedEvent() {
    static std::atomic<unsigned> counter{0};
    char name[96];
    // The process id separates test programs running at once, and the counter separates events
    // within one.
    std::snprintf(name, sizeof(name), "Local\\TyxoTestEvent-%lu-%u", ::GetCurrentProcessId(), ++counter);
    mName = name;
    // Manual reset keeps the event signalled after a wait, so it can be checked again.
    mHandle.reset(::CreateEventA(nullptr, TRUE, FALSE, mName.c_str()));
}

void NamedEvent::set() { ::SetEvent(mHandle.get()); }

bool NamedEvent::wait(DWORD milliseconds) { return ::WaitForSingleObject(mHandle.get(), milliseconds) == WAIT_OBJECT_0; }

ChildProcess::~ChildProcess() {
    if (mProcess && ::WaitForSingleObject(mProcess.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(mProcess.get(), 1);
        ::WaitForSingleObject(mProcess.get(), 10000);
    }
}

std::string ChildProcess::HelperPath() { return TYXO_TEST_BIN_DIR "\\TyxoTestHelper.exe"; }

bool ChildProcess::Start(const std::vector<std::string>& arguments) {
    const std::string program = HelperPath();
    std::string commandLine = QuoteArgument(program);
    for (const std::string& argument : arguments) commandLine += " " + QuoteArgument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    mProcess.reset(info.hProcess);
    return true;
}

bool ChildProcess::WaitForExit(DWORD milliseconds) {
    return mProcess && ::WaitForSingleObject(mProcess.get(), milliseconds) == WAIT_OBJECT_0;
}

bool ChildProcess::WaitForEvent(NamedEvent& event, DWORD milliseconds) {
    if (!mProcess) return false;
    // The event comes first: a child that set it and ended at once still counts.
    HANDLE handles[2] = {event.handle(), mProcess.get()};
    // The last check catches an event set just as the wait ended for another reason.
    return ::WaitForMultipleObjects(2, handles, FALSE, milliseconds) == WAIT_OBJECT_0 || event.wait(0);
}

DWORD ChildProcess::ExitCode() const {
    // STILL_ACTIVE is also the result when no child was started.
    DWORD code = STILL_ACTIVE;
    if (mProcess) ::GetExitCodeProcess(mProcess.get(), &code);
    return code;
}

}  // namespace tyxo::test
