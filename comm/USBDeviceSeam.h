// Where a process without a USB printer driver plugs in stand-ins: device paths routed onto
// named pipes with scripted 1284 ids, a scripted interface listing, and a hook at the start of
// the notification thread. Nothing is routed unless the process itself asks for it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/USBInterfaceList.h"

namespace tyxo {

struct USBDeviceRoute {
    // Answers one 1284 device-id query on the open handle: fills buffer, sets the count
    // returned and gives true, or false with the thread's last error set. Empty: the
    // device-id control request itself is sent.
    using DeviceIdQuery =
        std::function<bool(HANDLE device, char* buffer, uint32_t size, uint32_t& returned)>;

    std::string pipeName;                  // "\\.\pipe\..." opened in place of the device path
    DeviceIdQuery deviceIdQuery;           // see above
    std::function<void(HANDLE)> afterOpen;  // optional: adjusts the freshly opened handle
};

class USBDeviceSeam {
public:
    using ListingFactory = std::function<std::unique_ptr<USBInterfaceList>()>;

    // Routes a device-like path ("\\?\usb#vid_...#...", compared ignoring case) onto a pipe.
    // Refused for other paths: the short name of a USB device (the path without its first four
    // characters) names a device mutex, which may hold no backslash after "Global\".
    static bool route(const std::string& devicePath, USBDeviceRoute route);
    static void unroute(const std::string& devicePath);
    static bool findRoute(const std::string& devicePath, USBDeviceRoute& out);

    // Replaces the SetupAPI listing while set; an empty factory restores it.
    static void setListing(ListingFactory factory);
    static std::unique_ptr<USBInterfaceList> makeListing();

    // Runs first on every notification thread while set (an empty function clears it).
    static void setWatcherStartHook(std::function<void()> hook);
    static void watcherStarting();

    static bool isDeviceLikePath(const std::string& path);
};

}  // namespace tyxo
