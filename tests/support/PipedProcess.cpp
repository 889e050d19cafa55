// Child processes on pipes for tests.
#include "tests/support/PipedProcess.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tyxo::test {

// Runs a child program with its standard handles on two anonymous pipes and collects what it
// writes by polling. start() comes first; readUntil() and readToEnd() then both loop over
// readAvailable(), which appends to one buffer, so a search also finds text that an earlier call
// read. A held process handle means the child has not been waited for or terminated yet, and
// waitForExit() and terminate() give it up.
PipedProcess::~PipedProcess() { terminate(); }

bool PipedProcess::start(const std::string& program, const std::string& arguments) {
    // The child's ends must be inheritable. The parent's ends lose the flag below: a child holding
    // the write end of its own input would see no end of file after closeInput().
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE inRead = nullptr;
    HANDLE inWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return false;
    // Closes the parent's copy of the write end on return; while that stayed open, the output pipe
    // could not report ERROR_BROKEN_PIPE.
    UniqueKernelHandle childOut(outWrite);
    mOutputPipe.reset(outRead);
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    UniqueKernelHandle childIn(inRead);
    mInput.reset(inWrite);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn.get();
    startup.hStdOutput = childOut.get();
    startup.hStdError = childOut.get();
    PROCESS_INFORMATION info{};
    // The quotes keep a program path with spaces together as the first argument.
    std::string commandLine = "\"" + program + "\" " + arguments;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!::CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    mProcess.reset(info.hProcess);
    return true;
}

// Peeks first because ReadFile on an empty pipe would block. One call takes at most 1024 bytes, so
// 3000 waiting bytes come as 1024, 1024 and 952.
PipedProcess::Read PipedProcess::readAvailable() {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(mOutputPipe.get(), nullptr, 0, nullptr, &waiting, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? Read::Closed : Read::Failed;
    if (waiting == 0) return Read::Idle;
    char buffer[1024];
    DWORD got = 0;
    if (!::ReadFile(mOutputPipe.get(), buffer, sizeof buffer < waiting ? sizeof buffer : waiting, &got, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? Read::Closed : Read::Failed;
    mOutput.append(buffer, got);
    return Read::Data;
}

bool PipedProcess::readUntil(const std::string& text, uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mOutput.find(text) == std::string::npos) {
        Read read = readAvailable();
        if (read == Read::Data) continue;
        // The deadline counts only when the pipe is idle, so a timeout of 0 still searches what is
        // already waiting.
        if (read != Read::Idle || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool PipedProcess::readToEnd(uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Read read = readAvailable();
        if (read == Read::Data) continue;
        if (read != Read::Idle) return read == Read::Closed;
        // A process the child started may hold the pipe open: the child's end is enough,
        // once what it wrote before ending has been read.
        if (mProcess && ::WaitForSingleObject(mProcess.get(), 0) == WAIT_OBJECT_0) {
            // Picks up output written between the Idle result and the child's end.
            while ((read = readAvailable()) == Read::Data) {
            }
            return read != Read::Failed;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PipedProcess::waitForExit(uint32_t timeoutMs, uint32_t& exitCode) {
    if (!mProcess) return false;
    if (::WaitForSingleObject(mProcess.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    ::GetExitCodeProcess(mProcess.get(), &code);
    exitCode = code;
    // With the handle gone, a second call returns false, so the exit code can be fetched once.
    mProcess.reset();
    return true;
}

void PipedProcess::terminate() {
    if (!mProcess) return;
    if (::WaitForSingleObject(mProcess.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(mProcess.get(), 1);
        ::WaitForSingleObject(mProcess.get(), 5000);
    }
    mProcess.reset();
}

}  // namespace tyxo::test
