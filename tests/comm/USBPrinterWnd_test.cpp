// The USB watcher: its notification thread and window, the names it uses, and what arrival
// and removal do to the open device. Wine never sends device-change messages for USB
// printers, so the tests deliver them to the real window themselves.
#include "comm/USBPrinterWnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "comm/USBDeviceSeam.h"
#include "tests/support/USBPipeDevice.h"

using tyxo::USBDeviceSeam;
using tyxo::USBPrinter;
using tyxo::USBPrinterWnd;
using tyxo::test::DeviceBroadcast;
using tyxo::test::USBPipeDevice;

namespace {

// Upper limit in milliseconds for waits on the pipe, the events and the window. It bounds a
// failing test and does not slow a passing one.
constexpr DWORD kWait = 5000;

// Polls because the window is made on another thread. After about 5 seconds it gives back null,
// which callers that need the window must check.
HWND WaitForWindow(const USBPrinterWnd& watcher) {
    for (int i = 0; i < 500 && watcher.getWindowHandle() == nullptr; ++i) ::Sleep(10);
    return watcher.getWindowHandle();
}

// True when the window is a message-only window of that class and title. Read from the
// handle: under Wine a lookup by class name (FindWindowEx) now and then finds nothing while
// other processes register and drop classes of the same name (another test program's
// watcher may carry the same number).
bool IsMessageOnlyWindowOf(HWND window, const char* className, const char* title) {
    // Zero-filled, so a failed query leaves an empty string that matches no expected class or
    // title.
    char name[128] = {};
    char text[64] = {};
    ::GetClassNameA(window, name, sizeof name);
    ::GetWindowTextA(window, text, sizeof text);
    // HWND_MESSAGE is a special value and not the handle that GetAncestor reports. A throw-away
    // window made under it yields the real parent handle to compare with.
    HWND probe = ::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const HWND messageParent = ::GetAncestor(probe, GA_PARENT);
    ::DestroyWindow(probe);
    // The null test on the parent matters: if the probe could not be made, its parent would be
    // null and could equal the null parent of an invalid window.
    return ::IsWindow(window) && std::string(name) == className && std::string(text) == title &&
           messageParent != nullptr && ::GetAncestor(window, GA_PARENT) == messageParent;
}

// A message-only window of this process with that class, if any. The search covers every
// process, and another test program's watcher may carry the same number.
HWND FindOwnWindow(const char* className) {
    HWND found = nullptr;
    // Each round continues behind the last window found. The limit ends the search even if windows
    // of other processes come and go and the order keeps changing.
    for (int i = 0; i < 1000; ++i) {
        found = ::FindWindowExA(HWND_MESSAGE, found, className, nullptr);
        if (found == nullptr) return nullptr;
        DWORD process = 0;
        ::GetWindowThreadProcessId(found, &process);
        // Class names repeat between processes because the watcher numbers do, so the owner's
        // process id decides.
        if (process == ::GetCurrentProcessId()) return found;
    }
    return nullptr;
}

// SendMessage waits until the window's thread has handled the message and hands back its result.
// Callers can therefore check the watcher's state straight afterwards.
LRESULT Deliver(HWND window, WPARAM event, DeviceBroadcast& broadcast) {
    return ::SendMessageA(window, WM_DEVICECHANGE, event, broadcast.lparam());
}

class USBPrinterWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = WaitForWindow(watcher);
        ASSERT_NE(window, nullptr) << "the notification thread made no window";
    }
    // Kept out of SetUp because some tests need a watcher that has never opened a device.
    void openDevice() {
        ASSERT_TRUE(watcher.open(device.path(), true)) << "open failed: " << ::GetLastError();
        ASSERT_TRUE(device.pipe().waitForConnected(true, kWait));
    }

    // The device is declared before the watcher and so outlives it. The watcher can then close its
    // handle while the pipe's server is still there.
    USBPipeDevice device;
    USBPrinterWnd watcher;
    HWND window = nullptr;
};

// --- the thread, its window and its names ---

TEST_F(USBPrinterWndTest, WindowIsAMessageOnlyWindowOfTheNumberedClass) {
    const uint32_t n = watcher.getWatcherNumber();
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 999u);
    EXPECT_EQ(std::string(watcher.getClassName()), "USBPrinterWndClass_" + std::to_string(n));
    EXPECT_EQ(watcher.getInitEventName(), "USBPrinterWndThreadProcInitEvent_" + std::to_string(n));
    EXPECT_TRUE(IsMessageOnlyWindowOf(window, watcher.getClassName(), "USBPrinterWnd"));
    // OpenEvent never creates an event, so a valid handle proves that one of this name exists
    // while the watcher lives.
    tyxo::UniqueKernelHandle event(::OpenEventA(SYNCHRONIZE, FALSE, watcher.getInitEventName().c_str()));
    EXPECT_TRUE(event.valid()) << "the init event carries the watcher's number";
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 0u);
}

TEST(USBPrinterWndNumbers, DrawnFromAProcessWideCountWithoutTouchingTheRuntimeGenerator) {
    // Seeding twice with the same value makes the next rand() predictable. If creating the
    // watchers drew a number or set a seed on this thread, the comparison further down would fail.
    std::srand(1234);
    const int expected = std::rand();
    std::srand(1234);
    uint32_t first = 0;
    uint32_t second = 0;
    {
        USBPrinterWnd a;
        USBPrinterWnd b;
        first = a.getWatcherNumber();
        second = b.getWatcherNumber();
        EXPECT_STRNE(a.getClassName(), b.getClassName()) << "two watchers of one process share a name";
    }
    EXPECT_EQ(std::rand(), expected) << "creating a watcher reseeded the host's random generator";
    // The successor of n is n % 999 + 1, so 41 gives 42 and 999 gives 1. Zero never occurs.
    EXPECT_EQ(second, first % 999 + 1);

    // The count wraps within 1 to 999.
    uint32_t previous = USBPrinterWnd::nextWatcherNumber();
    // A thousand steps are more than the 999 numbers there are, so the wrap is passed at least
    // once wherever the count stood before.
    for (int i = 0; i < 1000; ++i) {
        const uint32_t n = USBPrinterWnd::nextWatcherNumber();
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 999u);
        ASSERT_EQ(n, previous % 999 + 1);
        previous = n;
    }
}

// The handle is given out only once the window is made: a caller that finds it looks the
// window up by its class and title at once.
TEST(USBPrinterWndLifetime, AWindowHandleGivenOutIsOfAWindowWithItsTitle) {
    // Early handles are counted over 40 watchers, since a race between the two threads need not
    // show in a single run.
    int early = 0;
    for (int i = 0; i < 40; ++i) {
        USBPrinterWnd watcher;
        // Looked at without a pause, so as to catch the handle the moment it is given out.
        HWND window = nullptr;
        const ULONGLONG end = ::GetTickCount64() + kWait;
        // Without a Sleep the loop sees the handle as soon as it appears. The tick count bounds
        // the wait in case no window is ever made.
        while ((window = watcher.getWindowHandle()) == nullptr && ::GetTickCount64() < end) {
        }
        ASSERT_NE(window, nullptr) << "the notification thread made no window";
        if (!IsMessageOnlyWindowOf(window, watcher.getClassName(), "USBPrinterWnd")) ++early;
    }
    EXPECT_EQ(early, 0) << "handles given out before their window had its title";
}

TEST(USBPrinterWndLifetime, WatchersComeAndGoCleanly) {
    for (int i = 0; i < 20; ++i) {
        USBPrinterWnd watcher;
        // Even rounds wait for the window, while odd rounds destroy the watcher at once, perhaps
        // with its thread still starting. Both orders of shutdown are run through.
        if (i % 2 == 0) WaitForWindow(watcher);
    }
    SUCCEED();
}

TEST(USBPrinterWndLifetime, WatcherWhoseThreadIsSlowToStartIsStoppedBeforeItGoes) {
    // The hook refers to these locals, so they must live until the watcher's thread has ended and
    // the hook has been taken away.
    std::atomic<int> hookRuns{0};
    std::atomic<bool> hookDone{false};
    // Longer than the destructor waits for the init event.
    USBDeviceSeam::setWatcherStartHook([&] {
        ++hookRuns;
        ::Sleep(2000);
        hookDone.store(true);
    });
    std::string className;
    {
        USBPrinterWnd watcher;
        // Copied into a string because the name is needed after the watcher, which handed out the
        // pointer, is gone.
        className = watcher.getClassName();
    }
    // Sampled directly after the destructor. Read any later, a thread that was still running might
    // have finished in the meantime and hidden the failure.
    const bool doneAtDestruction = hookDone.load();
    USBDeviceSeam::setWatcherStartHook(nullptr);
    EXPECT_EQ(hookRuns.load(), 1);
    EXPECT_TRUE(doneAtDestruction) << "the destructor returned while its thread still ran";
    EXPECT_EQ(FindOwnWindow(className.c_str()), nullptr);
    WNDCLASSEXA info{};
    info.cbSize = sizeof(info);
    // A class left behind would make a later registration under the same name fail, and names do
    // come back once the numbers wrap after 999.
    EXPECT_FALSE(::GetClassInfoExA(::GetModuleHandleA(nullptr), className.c_str(), &info))
        << "the window class is still registered";
}

TEST(USBPrinterWndLifetime, DestructionClosesAnOpenDeviceAndTheWindow) {
    USBPipeDevice device;
    HWND window = nullptr;
    {
        USBPrinterWnd watcher;
        // Waiting here makes sure that there is a window to destroy. The handle is kept outside
        // the block to be tested after the watcher is gone.
        window = WaitForWindow(watcher);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(watcher.open(device.path(), true));
        ASSERT_TRUE(device.pipe().waitForConnected(true, kWait));
    }
    EXPECT_TRUE(device.pipe().waitForConnected(false, kWait));
    EXPECT_FALSE(::IsWindow(window)) << "the window outlived its watcher";
}

// --- removal and arrival ---

TEST_F(USBPrinterWndTest, RemovalOfTheOpenDeviceEndsABlockedReadAndClosesIt) {
    openDevice();
    watcher.mReadTimeout = 60000;
    std::atomic<bool> reading{false};
    bool result = true;
    DWORD error = 0;
    std::thread reader([&] {
        char buffer[32];
        uint32_t got = 0;
        reading.store(true);
        result = watcher.read(buffer, sizeof(buffer), got);
        error = ::GetLastError();
    });
    while (!reading.load()) ::Sleep(1);
    ::Sleep(100);  // let the read reach its wait

    DeviceBroadcast removal = device.broadcast();
    EXPECT_EQ(Deliver(window, DBT_DEVICEREMOVECOMPLETE, removal), 1);
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, DWORD{65004}) << "expected 65004 \"Device not responding.\"";
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 0u);
    EXPECT_FALSE(watcher.isOpen());
    EXPECT_TRUE(device.pipe().waitForConnected(false, kWait)) << "the removed device was not closed";
}

TEST_F(USBPrinterWndTest, RemovedDeviceIsClosedOnlyWhenNoOneUsesItAnyMore) {
    openDevice();
    // Two manual-reset events fix the order of the threads: "inside" tells that the client is in
    // the query, and "release" keeps it there until the removal has been checked.
    tyxo::UniqueKernelHandle inside(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    tyxo::UniqueKernelHandle release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> handleWorked{false};
    // A client thread in the middle of an id query holds the device while it is removed.
    device.setIdQuery([&](HANDLE handle, char* buffer, uint32_t size, uint32_t& returned) {
        ::SetEvent(inside.get());
        ::WaitForSingleObject(release.get(), kWait);
        DWORD available = 0;
        // Peeking succeeds only on a handle that is still open, so it shows whether the removal
        // closed the handle under the client.
        handleWorked.store(::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) != FALSE);
        const std::string id = USBPipeDevice::kDefaultId;
        returned = static_cast<uint32_t>(id.size());
        memcpy(buffer, id.data(), id.size());
        return true;
    });
    bool serialResult = true;
    DWORD serialError = 0;
    std::thread client([&] {
        char serial[64];
        serialResult = watcher.getSerialNumber(serial, sizeof(serial));
        serialError = ::GetLastError();
    });
    // The removal must not be delivered before the client holds the device, or the test would
    // cover the simple case of an idle one.
    ASSERT_EQ(::WaitForSingleObject(inside.get(), kWait), WAIT_OBJECT_0);

    DeviceBroadcast removal = device.broadcast();
    EXPECT_EQ(Deliver(window, DBT_DEVICEREMOVECOMPLETE, removal), 1);
    EXPECT_FALSE(watcher.isOpen());
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 0u);
    // Closing has two steps. The watcher counts as closed at once, while the system handle stays
    // open until the client thread has left the query.
    EXPECT_TRUE(device.pipe().connected()) << "the handle was closed while a thread still used it";

    ::SetEvent(release.get());
    client.join();
    EXPECT_TRUE(handleWorked.load()) << "the handle was not valid while in use";
    // The query itself returned an id, yet the call fails because the device was removed
    // meanwhile. A caller never gets a serial number for a closed device.
    EXPECT_FALSE(serialResult);
    EXPECT_EQ(serialError, USBPrinter::kIdentityClosedError);
    EXPECT_TRUE(device.pipe().waitForConnected(false, kWait)) << "the last user did not close the handle";
}

TEST_F(USBPrinterWndTest, EveryRemovalEventClosesTheOpenDevice) {
    for (WPARAM event : {DBT_DEVICEQUERYREMOVE, DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVEPENDING,
                         DBT_DEVICEREMOVECOMPLETE}) {
        SCOPED_TRACE(event);
        // Each round opens the same device again, which also shows that a removal does not block a
        // later open, even without an arrival in between.
        openDevice();
        DeviceBroadcast removal = device.broadcast();
        EXPECT_EQ(Deliver(window, event, removal), 1);
        EXPECT_FALSE(watcher.isOpen());
        EXPECT_EQ(watcher.getDeviceConnectedFlag(), 0u);
        EXPECT_TRUE(device.pipe().waitForConnected(false, kWait));
    }
}

TEST_F(USBPrinterWndTest, ArrivalOfTheRemovedDeviceSetsTheFlagAndLeavesItClosed) {
    openDevice();
    DeviceBroadcast removal = device.broadcast();
    ASSERT_EQ(Deliver(window, DBT_DEVICEREMOVECOMPLETE, removal), 1);
    ASSERT_EQ(watcher.getDeviceConnectedFlag(), 0u);

    std::string upper = device.path();
    for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    DeviceBroadcast arrival(upper);  // names compare without regard to case
    EXPECT_EQ(Deliver(window, DBT_DEVICEARRIVAL, arrival), 1);
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 1u);
    EXPECT_FALSE(watcher.isOpen()) << "arrival must not reopen the device";
    // Still the single connection from openDevice(). A reopening that was closed again at once
    // would show in this count, though not in isOpen().
    EXPECT_EQ(device.pipe().connections(), 1u);
}

struct OtherNotification {
    const char* name;
    WPARAM event;
    std::string deviceName;  // "*": the opened path itself
    DWORD deviceType;
    // Arrivals and removals of a device interface are answered with 1 even when the name belongs
    // to another device. Another device type or event code gives 0.
    LRESULT result;
};

// The fixture already derives from testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in that base a second time.
class USBPrinterWndOtherTest : public USBPrinterWndTest,
                               public ::testing::WithParamInterface<OtherNotification> {};

TEST_P(USBPrinterWndOtherTest, LeavesTheOpenDeviceAlone) {
    const OtherNotification& c = GetParam();
    openDevice();
    std::string name = c.deviceName;
    if (name == "*") name = device.path();
    // Cuts ten characters off the opened path. A comparison that stopped at the end of the shorter
    // name would wrongly take it for the open device.
    if (name == "<prefix>") name = device.path().substr(0, device.path().size() - 10);
    DeviceBroadcast broadcast(name, c.deviceType);
    EXPECT_EQ(Deliver(window, c.event, broadcast), c.result);
    EXPECT_TRUE(watcher.isOpen());
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 1u);
    EXPECT_TRUE(device.pipe().connected());
}

// The empty and the shortened name guard against partial matches, and the two rows with 0 use the
// right name so that the type or the event alone must exclude them.
const OtherNotification kOtherNotifications[] = {
    {"RemovalOfAnotherPrinter", DBT_DEVICEREMOVECOMPLETE,
     "\\\\?\\usb#vid_f00d&pid_0042#other#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", DBT_DEVTYP_DEVICEINTERFACE, 1},
    {"RemovalWithAnEmptyName", DBT_DEVICEREMOVECOMPLETE, "", DBT_DEVTYP_DEVICEINTERFACE, 1},
    {"RemovalOfAShorterName", DBT_DEVICEREMOVECOMPLETE, "<prefix>", DBT_DEVTYP_DEVICEINTERFACE, 1},
    {"RemovalOfAnotherDeviceType", DBT_DEVICEREMOVECOMPLETE, "*", DBT_DEVTYP_HANDLE, 0},
    {"OtherEventCode", DBT_DEVNODES_CHANGED, "*", DBT_DEVTYP_DEVICEINTERFACE, 0},
    {"ArrivalOfTheOpenDevice", DBT_DEVICEARRIVAL, "*", DBT_DEVTYP_DEVICEINTERFACE, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, USBPrinterWndOtherTest, ::testing::ValuesIn(kOtherNotifications),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(USBPrinterWndTest, RemovalWithoutABroadcastChangesNothing) {
    openDevice();
    // With a zero lParam there is no broadcast structure to read, so the handler has to test for
    // it before looking at type or name. It answers 0.
    EXPECT_EQ(::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0), 0);
    EXPECT_TRUE(watcher.isOpen());
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 1u);
}

TEST_F(USBPrinterWndTest, WithNoPrinterOpenedNoNotificationChangesAnything) {
    DeviceBroadcast broadcast = device.broadcast();
    // Both messages are answered with 1, but with no opened path to compare the name with, the
    // flag stays 0 even for an arrival.
    EXPECT_EQ(Deliver(window, DBT_DEVICEARRIVAL, broadcast), 1);
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 0u);
    EXPECT_EQ(Deliver(window, DBT_DEVICEREMOVECOMPLETE, broadcast), 1);
    EXPECT_EQ(watcher.getDeviceConnectedFlag(), 0u);
    EXPECT_FALSE(watcher.isOpen());
    // Zero connections show that the arrival did not even try to open the device it named.
    EXPECT_EQ(device.pipe().connections(), 0u);
}

}  // namespace
