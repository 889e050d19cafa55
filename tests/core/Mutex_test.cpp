// Named mutexes within a process and across processes, and the catalogue of names.
// ctest: RESOURCE_LOCK datafolder
#include "core/Mutex.h"

#include <gtest/gtest.h>
#include <aclapi.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "core/Error.h"
#include "core/MutexNames.h"
#include "tests/support/ChildProcess.h"

namespace tyxo {
namespace {

using test::ChildProcess;
using test::NamedEvent;

constexpr DWORD kShortWaitMs = 200;

// A device mutex of this test alone, so that parallel runs do not meet.
std::string TestDeviceMutex(const char* tag) {
    return MutexNames::Device(std::string("MutexTest-") + tag + "-" + std::to_string(::GetCurrentProcessId()));
}

// Runs fn and expects the lock failure: Error 65017 from "Tyxo", Fatal, no description.
template <typename Fn>
void ExpectLockFailure(Fn fn) {
    try {
        fn();
        ADD_FAILURE() << "expected 65017 \"Unable to obtain exclusive access to device.\"";
    } catch (const Error& error) {
        EXPECT_EQ(error.getId(), 65017) << "Unable to obtain exclusive access to device.";
        EXPECT_EQ(error.component, "Tyxo");
        EXPECT_EQ(error.getType(), Fatal);
        EXPECT_TRUE(error.getDescription().empty());
    }
}

TEST(MutexNames, FixedNamesAreDistinctGlobalAndUsable) {
    std::set<std::string> seen;
    for (const char* name : MutexNames::kFixed) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::string(name).rfind(MutexNames::kAtomicOperationPrefix, 0), 0u);
        EXPECT_TRUE(seen.insert(name).second);
        Mutex mutex(name);
        ASSERT_TRUE(mutex.isValid());
        EXPECT_TRUE(mutex.lock(0));
        mutex.unlock();
    }
}

TEST(MutexNames, FormedNames) {
    EXPECT_EQ(MutexNames::Device("10.1.2.3"), "Global\\Tyxo3-AtomicOperation-10.1.2.3");
    EXPECT_EQ(MutexNames::Symbolic("10.1.2.3_9100"), "Global\\<<<Tyxo3-Mutex-10.1.2.3_9100>>>");
    EXPECT_EQ(MutexNames::Log("C:.logs.Tyxo-x.log"), "<<<log[C:.logs.Tyxo-x.log]>>>");
    EXPECT_TRUE(Mutex(MutexNames::Symbolic("USB#VID_0F0F&PID_1234#SN1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"))
                    .isValid());
}

TEST(Mutex, NestedLockInOneThreadDoesNotBlock) {
    Mutex mutex(TestDeviceMutex("nested"));
    EXPECT_TRUE(mutex.lock(0));
    EXPECT_TRUE(mutex.lock(0));
    mutex.unlock();
    mutex.unlock();
}

TEST(Mutex, HeldByAnotherThreadFailsWith65017AfterTheWait) {
    const std::string name = TestDeviceMutex("thread");
    NamedEvent held;
    NamedEvent release;
    std::thread holder([&] {
        Mutex mutex(name);
        mutex.lock(0);
        held.set();
        release.wait(ChildProcess::kWaitLimitMs);
        mutex.unlock();
    });
    ASSERT_TRUE(held.wait(ChildProcess::kWaitLimitMs));
    Mutex mutex(name);
    ExpectLockFailure([&] { mutex.lock(kShortWaitMs); });
    release.set();
    holder.join();
    EXPECT_TRUE(mutex.lock(0)) << "released by its holder, free again";
    mutex.unlock();
}

// The access list the mutex was created with, read back from the object itself: one entry,
// granting authenticated users wait and release and nothing more.
TEST(Mutex, AuthenticatedUsersMayWaitAndReleaseOnly) {
    const std::string name = TestDeviceMutex("acl");
    Mutex mutex(name);
    ASSERT_TRUE(mutex.isValid());
    // The creator owns the object and so may read its descriptor.
    HANDLE reader = ::OpenMutexA(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(reader, nullptr) << "OpenMutex error " << ::GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = ::GetSecurityInfo(reader, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                           &dacl, nullptr, &descriptor);
    ::CloseHandle(reader);
    ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a null access list grants everyone everything";
    EXPECT_EQ(dacl->AceCount, 1u);
    void* entry = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(SYNCHRONIZE | MUTEX_MODIFY_STATE));
    BYTE expected[SECURITY_MAX_SID_SIZE];
    DWORD expectedSize = sizeof expected;
    ASSERT_TRUE(::CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, expected, &expectedSize));
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), expected)) << "the entry is not for authenticated users";
    ::LocalFree(descriptor);
}

TEST(Mutex, CreationFailureMakesEveryLockFail) {
    // A backslash after the namespace prefix is not a valid object name.
    Mutex mutex("Global\\Tyxo3-AtomicOperation-bad\\name");
    ASSERT_FALSE(mutex.isValid());
    ExpectLockFailure([&] { mutex.lock(0); });
}

TEST(Mutex, FailedLockLeaves65017AsTheLastError) {
    // The C++ runtime clears the last error while it throws the first exception of a
    // process, so one exception goes first.
    try {
        throw 0;
    } catch (int) {
    }
    Mutex mutex("Global\\Tyxo3-AtomicOperation-bad\\name");
    ::SetLastError(0);
    try {
        mutex.lock(0);
        ADD_FAILURE() << "expected 65017";
    } catch (const Error&) {
        EXPECT_EQ(::GetLastError(), 65017u);
    }
}

TEST(Mutex, DestroyingWithoutUnlockLeavesItHeldUntilTheThreadEnds) {
    const std::string name = TestDeviceMutex("destroyed");
    NamedEvent dropped;
    NamedEvent finish;
    Mutex mutex(name);  // keeps the named object alive after the owner's handle is gone
    std::thread owner([&] {
        {
            Mutex mutex(name);
            mutex.lock(0);
        }
        dropped.set();
        finish.wait(ChildProcess::kWaitLimitMs);
    });
    ASSERT_TRUE(dropped.wait(ChildProcess::kWaitLimitMs));
    ExpectLockFailure([&] { mutex.lock(kShortWaitMs); });
    finish.set();
    owner.join();
    EXPECT_TRUE(mutex.lock(0)) << "abandoned by the ended thread: acquired";
    mutex.unlock();
}

TEST(Mutex, HeldByAnotherProcessWaitsAndFailsWith65017) {
    const std::string name = TestDeviceMutex("process");
    NamedEvent ready;
    NamedEvent release;
    ChildProcess child;
    ASSERT_TRUE(child.Start({"hold", name, ready.name(), release.name()})) << ChildProcess::HelperPath();
    ASSERT_TRUE(child.WaitForEvent(ready)) << "child exit code " << child.ExitCode();
    Mutex mutex(name);
    ExpectLockFailure([&] { mutex.lock(kShortWaitMs); });
    release.set();
    ASSERT_TRUE(child.WaitForExit());
    EXPECT_EQ(child.ExitCode(), 0u);
    EXPECT_TRUE(mutex.lock(0)) << "released by the other process: acquired at once";
    mutex.unlock();
}

TEST(Mutex, ProcessEndingWhileHoldingLeavesItToTheNextLockerAtOnce) {
    const std::string name = TestDeviceMutex("abandoned");
    Mutex mutex(name);  // keeps the named object alive after the child has gone
    ChildProcess child;
    ASSERT_TRUE(child.Start({"abandon", name}));
    ASSERT_TRUE(child.WaitForExit());
    EXPECT_EQ(child.ExitCode(), 0u);
    EXPECT_TRUE(mutex.lock(0)) << "an abandoned mutex counts as acquired";
    mutex.unlock();
}

TEST(Mutex, SecondProcessIsServedAfterTheFirstReleases) {
    const std::string name = TestDeviceMutex("served");
    Mutex mutex(name);
    ASSERT_TRUE(mutex.lock(0));
    ChildProcess child;
    ASSERT_TRUE(child.Start({"lock", name, std::to_string(ChildProcess::kWaitLimitMs)}));
    EXPECT_FALSE(child.WaitForExit(kShortWaitMs)) << "the child waits while the mutex is held";
    mutex.unlock();
    ASSERT_TRUE(child.WaitForExit());
    EXPECT_EQ(child.ExitCode(), 0u);
}

}  // namespace
}  // namespace tyxo
