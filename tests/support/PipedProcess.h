// A program that a test starts as a separate process, with its standard input and output
// on pipes. Every wait is bounded; a child still running at destruction is terminated.
#pragma once

#include <cstdint>
#include <string>

#include "core/UniqueHandle.h"

namespace tyxo::test {

class PipedProcess {
public:
    PipedProcess() = default;
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;
    ~PipedProcess();

    bool start(const std::string& program, const std::string& arguments);
    // Reads the child's output until it holds text, the child ends, or timeoutMs passed;
    // returns whether text was seen. output() keeps everything read so far.
    bool readUntil(const std::string& text, uint32_t timeoutMs);
    // Reads until the child has ended and its output is read (or the output closed), or
    // timeoutMs passed; returns whether it got to the end.
    bool readToEnd(uint32_t timeoutMs);
    const std::string& output() const { return mOutput; }
    void closeInput() { mInput.reset(); }
    // Waits for the child to end and gives its exit code.
    bool waitForExit(uint32_t timeoutMs, uint32_t& exitCode);
    void terminate();

private:
    enum class Read { Data, Idle, Closed, Failed };
    // One read of what the pipe holds, without waiting.
    Read readAvailable();

    UniqueKernelHandle mProcess;
    UniqueKernelHandle mInput;
    UniqueKernelHandle mOutputPipe;
    std::string mOutput;
};

}  // namespace tyxo::test
