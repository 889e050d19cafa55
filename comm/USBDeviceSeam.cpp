// Process-wide stand-ins for the USB printer driver; empty in the field.
#include "comm/USBDeviceSeam.h"

#include <cstring>
#include <map>
#include <mutex>

#include "core/DebugTrace.h"

namespace tyxo {

namespace {

// Holds one process-wide set of replacements behind a single mutex: routes by device path, a
// listing factory and a thread-start hook. Setters store or clear an entry under the lock, and
// readers take a copy under it. Factory and hook run only after the lock is released. Routes are
// ordered ignoring case, so a path finds its route in any spelling of its letters.
struct IgnoreCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return _stricmp(a.c_str(), b.c_str()) < 0;
    }
};

struct SeamState {
    std::mutex lock;
    std::map<std::string, USBDeviceRoute, IgnoreCaseLess> routes;
    USBDeviceSeam::ListingFactory listing;
    std::function<void()> watcherHook;
};

SeamState& State() {
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static SeamState state;
    return state;
}

constexpr char kDevicePrefix[] = "\\\\?\\usb#";
constexpr size_t kDevicePathWidth = 128;  // USBDeviceEntry::devicePath

}  // namespace

bool USBDeviceSeam::isDeviceLikePath(const std::string& path) {
    const size_t prefix = sizeof(kDevicePrefix) - 1;
    // The prefix has 8 characters, so 9 to 127 pass, which leaves room for the terminating null in
    // 128. The search starts at index 4 to skip the backslashes of the leading "\\?\".
    return path.size() > prefix && path.size() < kDevicePathWidth &&
           _strnicmp(path.c_str(), kDevicePrefix, prefix) == 0 &&
           path.find('\\', 4) == std::string::npos;
}

bool USBDeviceSeam::route(const std::string& devicePath, USBDeviceRoute route) {
    DebugTrace("USBDeviceSeam::route - %s -> %s", devicePath.c_str(), route.pipeName.c_str());
    if (!isDeviceLikePath(devicePath) || route.pipeName.empty()) return false;
    std::lock_guard<std::mutex> guard(State().lock);
    // A second route for the same path replaces the first.
    State().routes[devicePath] = std::move(route);
    return true;
}

void USBDeviceSeam::unroute(const std::string& devicePath) {
    DebugTrace("USBDeviceSeam::unroute - %s", devicePath.c_str());
    std::lock_guard<std::mutex> guard(State().lock);
    State().routes.erase(devicePath);
}

bool USBDeviceSeam::findRoute(const std::string& devicePath, USBDeviceRoute& out) {
    std::lock_guard<std::mutex> guard(State().lock);
    auto found = State().routes.find(devicePath);
    if (found == State().routes.end()) return false;
    out = found->second;
    return true;
}

void USBDeviceSeam::setListing(ListingFactory factory) {
    DebugTrace("USBDeviceSeam::setListing - %s", factory ? "scripted" : "system");
    std::lock_guard<std::mutex> guard(State().lock);
    State().listing = std::move(factory);
}

std::unique_ptr<USBInterfaceList> USBDeviceSeam::makeListing() {
    ListingFactory factory;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        factory = State().listing;
    }
    // Called without the lock, so a factory may itself use the seam without deadlock. Null means
    // that no factory is set or that it returned none.
    return factory ? factory() : nullptr;
}

void USBDeviceSeam::setWatcherStartHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().watcherHook = std::move(hook);
}

void USBDeviceSeam::watcherStarting() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        hook = State().watcherHook;
    }
    if (hook) hook();
}

}  // namespace tyxo
