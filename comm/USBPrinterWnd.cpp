// The notification thread of a USB printer: a message-only window that hears device-interface
// arrival and removal for the USB printer class and keeps the connected flag.
#include "comm/USBPrinterWnd.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "comm/USBDeviceSeam.h"
#include "core/DebugTrace.h"

namespace tyxo {

namespace {

constexpr DWORD kInitWait = 1500;  // ms for the thread to have its window
constexpr DWORD kStopWait = 5000;  // ms for the thread to end before it is terminated
constexpr DWORD kSettle = 100;     // ms after a change of the connected flag

// The size test comes first because text need not end in a NUL. An empty prefix matches anything,
// so the caller rules out an empty path beforehand.
bool StartsWithIgnoreCase(std::string_view text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           _strnicmp(text.data(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

// Yields 1 to 999. In process 2500 the first watcher gets 2500 % 999 + 1 = 503 and the next 504.
// Starting from the process id makes it less likely that two processes pick the same event name.
uint32_t USBPrinterWnd::nextWatcherNumber() {
    static const uint32_t start = ::GetCurrentProcessId();
    static std::atomic<uint32_t> drawn{0};
    return (start + drawn.fetch_add(1)) % 999 + 1;
}

USBPrinterWnd::USBPrinterWnd() {
    mNumber = nextWatcherNumber();
    std::snprintf(mClassName, sizeof(mClassName), "%s%u", kClassNamePrefix, mNumber);
    mTitle = kTitle;
    mInstance = ::GetModuleHandleA(nullptr);
    mInitEventName = kInitEventPrefix + std::to_string(mNumber);
    DebugTrace("USBPrinterWnd::USBPrinterWnd - class:%s, event:%s", mClassName,
               mInitEventName.c_str());
    mInitEvent.reset(::CreateEventA(nullptr, FALSE, FALSE, mInitEventName.c_str()));
    // Started last, because the thread may run at once and reads the class name, title, instance
    // and event set above.
    mThread.reset(::CreateThread(nullptr, 0, &USBPrinterWnd::threadProc, this, 0, nullptr));
    if (!mThread) DebugTrace("USBPrinterWnd - CreateThread failed: %lu", ::GetLastError());
}

USBPrinterWnd::~USBPrinterWnd() {
    DebugTrace("USBPrinterWnd::~USBPrinterWnd - class:%s", mClassName);
    // Asked before the window is looked at: a thread that makes its window later sees the
    // request and ends by itself, so the thread never outlives this object.
    mStopping.store(true);
    if (mThread) {
        // After this wait mWindow normally holds the window, or null if the thread gave up. If the
        // wait runs out, the stop flag still reaches the thread.
        if (mInitEvent) ::WaitForSingleObject(mInitEvent.get(), kInitWait);
        // Posted because a window can be destroyed only by the thread that made it. WM_CLOSE leads
        // to WM_DESTROY, onDestroy posts the quit message, and the loop in run() ends.
        if (HWND window = mWindow.load()) ::PostMessageA(window, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(mThread.get(), kStopWait) != WAIT_OBJECT_0) {
            DebugTrace("USBPrinterWnd::~USBPrinterWnd - thread did not end, terminating it");
            ::TerminateThread(mThread.get(), 1);
            ::WaitForSingleObject(mThread.get(), kStopWait);
        }
    }
    mThread.reset();
    // The class is unregistered after this, once the thread is done, since that fails while a
    // window of the class exists.
    mInitEvent.reset();
    ::UnregisterClassA(mClassName, mInstance);
}

DWORD WINAPI USBPrinterWnd::threadProc(void* self) { return static_cast<USBPrinterWnd*>(self)->run(); }

DWORD USBPrinterWnd::run() {
    DebugTrace("USBPrinterWnd::run - class:%s", mClassName);
    USBDeviceSeam::watcherStarting();
    // Called on each way out before the message loop, so the destructor does not sit through the
    // whole kInitWait when the window could not be made.
    auto initDone = [this] {
        if (mInitEvent) ::SetEvent(mInitEvent.get());
    };
    if (mStopping.load()) {
        initDone();
        return 0;
    }

    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Window::staticWndProc;
    windowClass.hInstance = mInstance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(6));
    windowClass.lpszClassName = mClassName;
    if (!::RegisterClassExA(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        DebugTrace("USBPrinterWnd::run - RegisterClassEx failed: %lu", ::GetLastError());
        mWindow.store(nullptr);
        initDone();
        return 0;
    }
    // A message-only window gets no broadcasts, so device changes reach it only through the
    // registration made in WM_CREATE. The cast matters because the pointer travels as void* and
    // must be read back as the same type.
    HWND window = ::CreateWindowExA(0, mClassName, mTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, HWND_MESSAGE,
                                    nullptr, mInstance, static_cast<Window*>(this));
    if (window == nullptr) {
        DebugTrace("USBPrinterWnd::run - CreateWindowEx failed: %lu", ::GetLastError());
        mWindow.store(nullptr);
        initDone();
        return 0;
    }
    // Stored before the event is set, so a destructor released by the event finds the window.
    mWindow.store(window);
    ::ShowWindow(window, SW_HIDE);
    initDone();
    // Covers a destructor that stopped waiting before the window was stored. Either it sees the
    // window and posts WM_CLOSE, or the stop request is seen here.
    if (mStopping.load()) {
        ::DestroyWindow(window);
        mWindow.store(nullptr);
        return 0;
    }

    MSG message{};
    BOOL got = 0;
    // GetMessage gives 0 for the quit message and -1 for an error, so a plain truth test would
    // take errors for messages.
    while ((got = ::GetMessageA(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) {
            DebugTrace("USBPrinterWnd::run - GetMessage failed: %lu", ::GetLastError());
            if (mStopping.load()) break;
            ::Sleep(10);
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    // After a normal quit the window is already gone; leaving the loop on an error still has it
    // open.
    if (::IsWindow(window)) ::DestroyWindow(window);
    mWindow.store(nullptr);
    return got == 0 ? static_cast<DWORD>(message.wParam) : 0;
}

LRESULT USBPrinterWnd::handleMessage(UINT message, WPARAM first, LPARAM second) {
    switch (message) {
        case WM_CREATE: {
            DebugTrace("USBPrinterWnd::handleMessage - WM_CREATE");
            DEV_BROADCAST_DEVICEINTERFACE_A filter{};
            filter.dbcc_size = sizeof(filter);
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kUSBPrinterInterfaceClass;
            mNotification = ::RegisterDeviceNotificationA(mWindow.load(), &filter,
                                                          DEVICE_NOTIFY_WINDOW_HANDLE);
            // The window lives on without notifications, so the flag then follows only open(),
            // close() and direct setting.
            if (mNotification == nullptr) {
                DebugTrace("USBPrinterWnd - RegisterDeviceNotification failed: %lu", ::GetLastError());
            }
            return 0;
        }
        case WM_DESTROY:
            onDestroy();
            return 0;
        case WM_DEVICECHANGE:
            return onDeviceChange(first, second);
        default:
            return ::DefWindowProcA(mWindow.load(), message, first, second);
    }
}

void USBPrinterWnd::onDestroy() {
    DebugTrace("USBPrinterWnd::onDestroy");
    // The handle is forgotten only when unregistering succeeded.
    if (mNotification != nullptr && ::UnregisterDeviceNotification(mNotification)) {
        mNotification = nullptr;
    }
    ::PostQuitMessage(0);
}

LRESULT USBPrinterWnd::onDeviceChange(WPARAM event, LPARAM header) {
    const UINT code = LOWORD(event);
    const bool arrival = code == DBT_DEVICEARRIVAL;
    // Takes in the codes 0x8001 to 0x8004, so a mere request to remove the device already counts
    // as removal and our handle is given up.
    const bool removal = code >= DBT_DEVICEQUERYREMOVE && code <= DBT_DEVICEREMOVECOMPLETE;
    DebugTrace("USBPrinterWnd::onDeviceChange - event:0x%04x", code);
    if (!arrival && !removal) return 0;
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_HDR*>(header);
    // Other device types use other record layouts, so the cast below is valid only after this
    // check.
    if (broadcast == nullptr || broadcast->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return 0;

    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    // The record ends before its name begins, so there is nothing to compare.
    if (broadcast->dbch_size <= nameOffset) return 1;
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(broadcast);
    // The search for the NUL is limited to the bytes the record claims to have.
    const std::string_view name(device->dbcc_name,
                                strnlen(device->dbcc_name, broadcast->dbch_size - nameOffset));
    // The whole opened path must lead the name, also on removal: a shorter name (an empty
    // one, or one that stops inside our path) belongs to some other device.
    const std::string path = getDevicePath();
    if (path.empty() || !StartsWithIgnoreCase(name, path)) return 1;

    if (arrival) {
        // Arrival only raises the flag; the device is not reopened here.
        connectedFlag.exchange(1);
        ::Sleep(kSettle);
        DebugTrace("Our device has been reconnected");
    } else {
        // Cleared before the pause so that other threads see the removal at once. close() then
        // cancels their transfers.
        connectedFlag.exchange(0);
        ::Sleep(kSettle);
        close();
        DebugTrace("Surprise removal of our device detected.");
    }
    return 1;
}

}  // namespace tyxo
