// The second process of the cross-process tests. Its exit code is 0 on success or the
// status code of the Error it met (65017 for a lock that was not obtained).
//   lock <mutex> <milliseconds|scoped>       take and release the mutex
//   hold <mutex> <ready event> <release event>   hold it (MutexLock) until released
//   abandon <mutex>                          take it and end without releasing it
//   holdfile <path> <ready event> <release event> <hold ms>
//                                            keep the file open as a reader does
//   actionid <serial number>                 take the printer's next action id and store it,
//                                            as a job submission does; exit code 1000 + id
//   firstjobs                                two STAs make the process's first Job at the
//                                            same moment; exit code 4 when that loaded
//                                            comctl32.dll or winspool.drv
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "TyxoPrinter.h"

#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "core/Mutex.h"
#include "core/MutexLock.h"
#include "core/UniqueHandle.h"

namespace {

constexpr DWORD kLongestHoldMs = 60000;
constexpr int kBadArguments = 2;
constexpr int kFailed = 3;
constexpr int kModuleLoaded = 4;

bool SetNamedEvent(const char* name) {
    tyxo::UniqueKernelHandle event(::OpenEventA(EVENT_MODIFY_STATE, FALSE, name));
    return event && ::SetEvent(event.get());
}

void WaitNamedEvent(const char* name, DWORD milliseconds) {
    tyxo::UniqueKernelHandle event(::OpenEventA(SYNCHRONIZE, FALSE, name));
    if (event) ::WaitForSingleObject(event.get(), milliseconds);
}

// Both threads leave the start line together, so that one loads TyxoPrinter.dll while the
// other is still starting its apartment: the moment a load of comctl32.dll under the loader
// lock and the other thread's CoInitializeEx waited for each other.
int FirstJobs() {
    constexpr int kThreads = 2;
    std::atomic<int> waiting{kThreads};
    std::atomic<int> made{0};
    const auto makeJob = [&] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        IJob* job = nullptr;
        if (::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_IJob, reinterpret_cast<void**>(&job)) ==
            S_OK) {
            ++made;
            job->Release();
        }
        ::CoUninitialize();
    };
    std::thread first(makeJob);
    std::thread second(makeJob);
    first.join();
    second.join();
    if (made.load() != kThreads) return kFailed;
    // Making a Job needs neither; the spooler is loaded by the first lookup of a queue.
    if (::GetModuleHandleW(L"comctl32.dll") != nullptr || ::GetModuleHandleW(L"winspool.drv") != nullptr)
        return kModuleLoaded;
    return 0;
}

int Run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "lock" && argc == 4) {
        if (std::string(argv[3]) == "scoped") {
            tyxo::MutexLock lock(argv[2]);
            return 0;
        }
        tyxo::Mutex mutex(argv[2]);
        mutex.lock(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        mutex.unlock();
        return 0;
    }
    if (command == "hold" && argc == 5) {
        tyxo::MutexLock lock(argv[2]);
        if (!SetNamedEvent(argv[3])) return kFailed;
        WaitNamedEvent(argv[4], kLongestHoldMs);
        return 0;
    }
    if (command == "abandon" && argc == 3) {
        tyxo::Mutex mutex(argv[2]);
        mutex.lock(tyxo::MutexLock::kTimeoutMs);
        ::ExitProcess(0);  // no unlock, no destructor: the mutex is left abandoned
    }
    if (command == "holdfile" && argc == 6) {
        tyxo::UniqueFile file = tyxo::FileIO::OpenForReading(argv[2]);
        if (!file) return kFailed;
        if (!SetNamedEvent(argv[3])) return kFailed;
        WaitNamedEvent(argv[4], static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10)));
        return 0;
    }
    if (command == "actionid" && argc == 3) {
        tyxo::ConfigurationVariables config;
        config.devInfo.serialNumber = argv[2];
        tyxo::Helpers helpers;
        const tyxo::HelpersWiring wiring(helpers, {.config = &config});
        const int32_t id = helpers.GetNextActionID();
        if (id > 0 && !helpers.SetActionID(static_cast<uint32_t>(id))) return kFailed;
        return 1000 + id;
    }
    if (command == "firstjobs" && argc == 2) return FirstJobs();
    return kBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const tyxo::Error& error) {
        return error.getId();
    } catch (...) {
        return kFailed;
    }
}
