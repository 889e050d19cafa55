// Wine's regsvr32 and cscript as child processes of a test.
#include "tests/support/SystemPrograms.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "tests/support/ChildProcess.h"
#include "tests/support/PipedProcess.h"

namespace tyxo::test {

namespace {

// Runs programs as child processes and gathers their result in a ProgramRun. The helpers for
// regsvr32, cscript and VBScript source only build argument lists; they all end in RunProgram,
// which starts the process, closes its input, reads its output and then takes the exit code.
// Describe words the outcome for a test message.
std::string SystemFolder() {
    char folder[MAX_PATH] = {};
    UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, not a copied length, so
    // such a value gives an empty string.
    return std::string(folder, length < MAX_PATH ? length : 0);
}

}  // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments, uint32_t timeoutMs) {
    ProgramRun run;
    std::string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) commandLine += " ";
        commandLine += QuoteArgument(argument);
    }
    PipedProcess process;
    run.started = process.start(path, commandLine);
    if (!run.started) return run;
    // A child that reads standard input now meets its end instead of waiting for text.
    process.closeInput();
    // The output closes when the program ends; its exit is then waited for briefly.
    run.finished = process.readToEnd(timeoutMs) && process.waitForExit(10000, run.exitCode);
    // Taken after a timeout too, so that Describe can show how far the program got.
    run.output = process.output();
    return run;
}

ProgramRun RunSystemProgram(const std::string& program, const std::vector<std::string>& arguments,
                            uint32_t timeoutMs) {
    return RunProgram(SystemFolder() + "\\" + program, arguments, timeoutMs);
}

ProgramRun RunRegsvr32(const std::string& dllPath, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"/s"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(dllPath);
    return RunSystemProgram("regsvr32.exe", arguments);
}

ProgramRun RunCscript(const std::string& scriptPath, const std::vector<std::string>& arguments) {
    // Options for the script host come before the script's path; what follows the path goes to the
    // script.
    std::vector<std::string> all{"//nologo", scriptPath};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunSystemProgram("cscript.exe", all);
}

ProgramRun RunVbscript(const std::string& source) {
    static std::atomic<unsigned> counter{0};
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    char name[64];
    // The process id separates test programs running at once, the counter separates calls within
    // one: the second call in process 1234 writes TyxoTestScript-1234-2.vbs.
    std::snprintf(name, sizeof name, "TyxoTestScript-%lu-%u.vbs", ::GetCurrentProcessId(), ++counter);
    const std::string path = std::string(folder) + name;

    ProgramRun run;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        // started stays false, so Describe reports this text as the reason.
        run.output = "cannot write " + path;
        return run;
    }
    std::fwrite(source.data(), 1, source.size(), file);
    // Closing flushes the source to disk before cscript opens the file.
    std::fclose(file);
    run = RunCscript(path);
    ::DeleteFileA(path.c_str());
    return run;
}

std::string Describe(const ProgramRun& run) {
    // Tested in this order because the exit code means something only for a program that started
    // and finished.
    if (!run.started) return "not started (" + run.output + ")";
    if (!run.finished) return "did not end in time, output: " + run.output;
    return "exit code " + std::to_string(run.exitCode) + ", output: " + run.output;
}

}  // namespace tyxo::test
