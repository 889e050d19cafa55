// A USB printer that a test plugs in: a device-like interface path routed onto a PipeServer,
// scripted 1284 device ids, and the device-change broadcasts the system would send for it.
#pragma once

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/USBDeviceSeam.h"
#include "comm/USBInterfaceList.h"
#include "tests/support/PipeServer.h"

namespace tyxo::test {

// A DEV_BROADCAST_DEVICEINTERFACE_A with its name, for WM_DEVICECHANGE.
class DeviceBroadcast {
public:
    explicit DeviceBroadcast(const std::string& name, DWORD deviceType = DBT_DEVTYP_DEVICEINTERFACE);
    LPARAM lparam() { return reinterpret_cast<LPARAM>(mStorage.data()); }

private:
    std::vector<char> mStorage;
};

class USBPipeDevice {
public:
    static constexpr char kDefaultId[] = "MFG:Orvane Card Printer;MDL:Tyxo3;CMD:korv3;SN:A1B2;";

    explicit USBPipeDevice(PipeServer::ResponderFactory factory = {}, std::string serial = {});
    ~USBPipeDevice();
    USBPipeDevice(const USBPipeDevice&) = delete;
    USBPipeDevice& operator=(const USBPipeDevice&) = delete;

    const std::string& path() const { return mPath; }  // "\\?\usb#vid_f00d&pid_0042#...#{...}"
    std::string hardwareId() const { return "USB\\VID_F00D&PID_0042&REV_0100"; }
    USBInterfaceList::Interface asInterface(const std::string& location = "Port_#0001.Hub_#0001") const;
    PipeServer& pipe() { return mPipe; }

    // Each query takes the next reply (bytes as the device returns them); the last repeats.
    void setDeviceIds(std::vector<std::string> replies);
    // Replaces the scripted replies altogether.
    void setIdQuery(USBDeviceRoute::DeviceIdQuery query);
    uint32_t idQueries() const { return mQueries.load(); }
    // Re-routes with a hook that adjusts each freshly opened handle.
    void setAfterOpen(std::function<void(HANDLE)> hook);

    DeviceBroadcast broadcast() const { return DeviceBroadcast(mPath); }

private:
    void reroute();
    bool answerQuery(HANDLE device, char* buffer, uint32_t size, uint32_t& returned);

    PipeServer mPipe;
    std::string mPath;
    mutable std::mutex mLock;
    std::vector<std::string> mReplies{std::string(kDefaultId)};
    USBDeviceRoute::DeviceIdQuery mCustomQuery;
    std::function<void(HANDLE)> mAfterOpen;
    std::atomic<uint32_t> mQueries{0};
};

}  // namespace tyxo::test
