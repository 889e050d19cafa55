// Plugging a pipe-backed printer into the USB seam.
#include "tests/support/USBPipeDevice.h"

#include <cstddef>
#include <cstring>

namespace tyxo::test {

namespace {
// Makes a pipe server look like a plugged-in USB printer. The constructor builds a device path and
// routes it to the pipe through USBDeviceSeam; the destructor removes that route. Id queries come
// back through answerQuery, which uses the replies or custom query set by the test, with mLock
// guarding that shared state. DeviceBroadcast builds the matching device-change message.
std::string NextSerial() {
    static std::atomic<uint32_t> counter{0};
    return "tyxo" + std::to_string(::GetCurrentProcessId()) + "n" + std::to_string(++counter);
}
}  // namespace

DeviceBroadcast::DeviceBroadcast(const std::string& name, DWORD deviceType) {
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    // Never smaller than the structure, and longer when the name needs it; the extra zero byte
    // ends the name.
    mStorage.assign(std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A), nameOffset + name.size() + 1), 0);
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(mStorage.data());
    broadcast->dbcc_size = static_cast<DWORD>(mStorage.size());
    broadcast->dbcc_devicetype = deviceType;
    broadcast->dbcc_classguid = {0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
    std::memcpy(broadcast->dbcc_name, name.data(), name.size());
}

USBPipeDevice::USBPipeDevice(PipeServer::ResponderFactory factory, std::string serial)
    : mPipe(std::move(factory)) {
    // A fresh serial gives each device its own path, so two default devices do not share a route.
    if (serial.empty()) serial = NextSerial();
    mPath = "\\\\?\\usb#vid_f00d&pid_0042#" + serial + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    reroute();
}

USBPipeDevice::~USBPipeDevice() { USBDeviceSeam::unroute(mPath); }

void USBPipeDevice::reroute() {
    USBDeviceRoute route;
    route.pipeName = mPipe.pipeName();
    // The route holds this pointer, which is why the destructor must unroute the path.
    route.deviceIdQuery = [this](HANDLE device, char* buffer, uint32_t size, uint32_t& returned) {
        return answerQuery(device, buffer, size, returned);
    };
    {
        std::lock_guard<std::mutex> guard(mLock);
        route.afterOpen = mAfterOpen;
    }
    USBDeviceSeam::route(mPath, std::move(route));
}

USBInterfaceList::Interface USBPipeDevice::asInterface(const std::string& location) const {
    return {mPath, hardwareId(), location};
}

void USBPipeDevice::setDeviceIds(std::vector<std::string> replies) {
    std::lock_guard<std::mutex> guard(mLock);
    mReplies = std::move(replies);
    mCustomQuery = nullptr;
}

void USBPipeDevice::setIdQuery(USBDeviceRoute::DeviceIdQuery query) {
    std::lock_guard<std::mutex> guard(mLock);
    mCustomQuery = std::move(query);
}

void USBPipeDevice::setAfterOpen(std::function<void(HANDLE)> hook) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mAfterOpen = std::move(hook);
    }
    // The route carries its own copy of the hook, so a change needs a new route. Id replies are
    // looked up at each query and need none.
    reroute();
}

bool USBPipeDevice::answerQuery(HANDLE device, char* buffer, uint32_t size, uint32_t& returned) {
    const uint32_t query = mQueries.fetch_add(1);
    USBDeviceRoute::DeviceIdQuery custom;
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(mLock);
        custom = mCustomQuery;
        // Past the end the last reply repeats: on a fresh device with two replies, queries 0, 1
        // and 2 get the first, second and second.
        if (!custom && !mReplies.empty()) reply = mReplies[std::min<size_t>(query, mReplies.size() - 1)];
    }
    // Called with the lock released, so the custom query may itself change the device's replies
    // without deadlock.
    if (custom) return custom(device, buffer, size, returned);
    // A reply longer than the buffer is cut to size; an empty one succeeds with zero bytes.
    returned = static_cast<uint32_t>(std::min<size_t>(reply.size(), size));
    std::memcpy(buffer, reply.data(), returned);
    return true;
}

}  // namespace tyxo::test
