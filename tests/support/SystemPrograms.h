// Wine's own regsvr32 and cscript, and the build's sample programs, run from a test as
// separate processes, the way an installer or a user runs them. Every run is bounded in time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tyxo::test {

struct ProgramRun {
    bool started = false;   // the program could be started
    bool finished = false;  // it ended within the time limit (else it was terminated)
    uint32_t exitCode = 0;
    std::string output;     // standard output and standard error together

    bool succeeded() const { return started && finished && exitCode == 0; }
};

// Runs the program at path with the arguments, each quoted, and collects its output until
// it ends.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      uint32_t timeoutMs = 120000);

// Runs a program of the system folder ("regsvr32.exe", "cscript.exe", ...) with the
// arguments, each quoted, and collects its output until it ends.
ProgramRun RunSystemProgram(const std::string& program, const std::vector<std::string>& arguments,
                            uint32_t timeoutMs = 120000);

// "regsvr32 /s [options] <dll>", e.g. options {"/u"} or {"/n", "/i:user"}. Always silent:
// without /s regsvr32 reports in a message box that nobody closes.
ProgramRun RunRegsvr32(const std::string& dllPath, const std::vector<std::string>& options = {});

// "cscript //nologo <script> [arguments]". Wine's cscript ends with 0 and prints nothing
// when the script fails: a script checks Err itself and ends with WScript.Quit.
ProgramRun RunCscript(const std::string& scriptPath, const std::vector<std::string>& arguments = {});

// Writes the VBScript source into a file of the temporary folder, runs it through
// cscript and removes the file.
ProgramRun RunVbscript(const std::string& source);

// "started, exit code N, output: ..." for a failing test's message.
std::string Describe(const ProgramRun& run);

}  // namespace tyxo::test
