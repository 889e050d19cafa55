// The scoped lock: 30000 ms wait, release at scope end, 65017 across processes. Every
// mutex here is the test's own, so that no other test waits behind the 30000 ms case.
#include "core/MutexLock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/Error.h"
#include "core/MutexNames.h"
#include "tests/support/ChildProcess.h"

namespace tyxo {
namespace {

using test::ChildProcess;
using test::NamedEvent;

std::string TestMutex(const char* tag) {
    return MutexNames::Device(std::string("MutexLockTest-") + tag + "-" + std::to_string(::GetCurrentProcessId()));
}

TEST(MutexLock, ReleasesAtTheEndOfItsScope) {
    const std::string name = MutexNames::Device("MutexLockTest-scope-" + std::to_string(::GetCurrentProcessId()));
    bool takenWhileHeld = true;
    {
        MutexLock lock(name);
        std::thread other([&] {
            Mutex mutex(name);
            try {
                mutex.lock(0);
                mutex.unlock();
            } catch (const Error&) {
                takenWhileHeld = false;
            }
        });
        other.join();
    }
    EXPECT_FALSE(takenWhileHeld);
    Mutex mutex(name);
    EXPECT_TRUE(mutex.lock(0));
    mutex.unlock();
}

TEST(MutexLock, FailedCreationThrows65017) {
    try {
        MutexLock lock("Global\\Tyxo3-AtomicOperation-bad\\name");
        ADD_FAILURE() << "expected 65017 \"Unable to obtain exclusive access to device.\"";
    } catch (const Error& error) {
        EXPECT_EQ(error.getId(), 65017);
    }
}

// The one case that waits the real time: a lock held by another process fails with 65017
// only after the whole 30000 ms.
TEST(MutexLock, HeldByAnotherProcessFailsAfterItsFullWait) {
    const std::string name = TestMutex("held");
    NamedEvent ready;
    NamedEvent release;
    ChildProcess holder;
    ASSERT_TRUE(holder.Start({"hold", name, ready.name(), release.name()})) << ChildProcess::HelperPath();
    ASSERT_TRUE(holder.WaitForEvent(ready)) << "child exit code " << holder.ExitCode();
    const ULONGLONG start = ::GetTickCount64();
    int32_t code = 0;
    try {
        MutexLock lock(name);
    } catch (const Error& error) {
        code = error.getId();
    }
    const ULONGLONG waited = ::GetTickCount64() - start;
    release.set();
    ASSERT_TRUE(holder.WaitForExit());
    EXPECT_EQ(code, 65017) << "expected 65017 \"Unable to obtain exclusive access to device.\"";
    // The tick count moves in steps of about 16 ms.
    EXPECT_GE(waited, MutexLock::kTimeoutMs - 50u) << "gave up before its 30000 ms";
}

// A second process is served as soon as the first lets go: it waits no longer than that.
TEST(MutexLock, TheNextProcessIsServedOnceTheHolderReleases) {
    const std::string name = TestMutex("served");
    ChildProcess waiting;
    {
        MutexLock lock(name);
        ASSERT_TRUE(waiting.Start({"lock", name, "scoped"})) << ChildProcess::HelperPath();
        // Long enough for the child to be waiting on the lock, far short of its time-out.
        ::Sleep(500);
    }
    ASSERT_TRUE(waiting.WaitForExit(MutexLock::kTimeoutMs / 2));
    EXPECT_EQ(waiting.ExitCode(), 0u) << "after the release the next process gets it";
}

}  // namespace
}  // namespace tyxo
