// The USB stream's device: a USB printer that also watches, on a thread of its own with a
// message-only window, the arrival and removal of USB printer interfaces.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "comm/USBPrinter.h"
#include "comm/Window.h"
#include "core/UniqueHandle.h"

namespace tyxo {

class USBPrinterWnd : public Window, public USBPrinter {
public:
    static constexpr char kClassNamePrefix[] = "USBPrinterWndClass_";
    static constexpr char kInitEventPrefix[] = "USBPrinterWndThreadProcInitEvent_";
    static constexpr char kTitle[] = "USBPrinterWnd";

    USBPrinterWnd();
    ~USBPrinterWnd() override;

    LRESULT handleMessage(UINT message, WPARAM first, LPARAM second) override;
    void onDestroy() override;

    uint32_t getWatcherNumber() const { return mNumber; }
    const std::string& getInitEventName() const { return mInitEventName; }

    // The next watcher number, 1 to 999: a process-wide count that starts from the process
    // id, since the init event's name is shared by every process of the session.
    static uint32_t nextWatcherNumber();

private:
    static DWORD WINAPI threadProc(void* self);
    DWORD run();
    LRESULT onDeviceChange(WPARAM event, LPARAM header);

    HDEVNOTIFY mNotification = nullptr;  // the notification thread's own
    UniqueKernelHandle mThread;
    UniqueKernelHandle mInitEvent;
    std::atomic<bool> mStopping{false};
    uint32_t mNumber = 0;
    std::string mInitEventName;
};

}  // namespace tyxo
