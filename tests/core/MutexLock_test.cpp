// The scoped lock: 30000 ms wait, release at scope end, 65017 across processes.
// ctest: RESOURCE_LOCK datafolder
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

// Two processes locking the file-access mutex at once are served one after the other:
// the second waits its full 30000 ms and then fails with 65017.
TEST(MutexLock, FileAccessHeldByOneProcessFailsTheOtherAfterItsWait) {
    ChildProcess waiting;
    {
        MutexLock lock(MutexNames::FileAccess);
        ASSERT_TRUE(waiting.Start({"lock", MutexNames::FileAccess, "scoped"})) << ChildProcess::HelperPath();
        ASSERT_TRUE(waiting.WaitForExit());
        EXPECT_EQ(waiting.ExitCode(), 65017u) << "Unable to obtain exclusive access to device.";
    }
    ChildProcess next;
    ASSERT_TRUE(next.Start({"lock", MutexNames::FileAccess, "scoped"}));
    ASSERT_TRUE(next.WaitForExit());
    EXPECT_EQ(next.ExitCode(), 0u) << "after the release the next process gets it";
}

}  // namespace
}  // namespace tyxo
