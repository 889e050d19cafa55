#include "com/OpenName.h"

#include "core/Error.h"
#include "core/StatusCodes.h"
#include "core/StringConversion.h"
#include "printer/Helpers.h"

namespace tyxo::com {

namespace {

constexpr char kMethod[] = "Open";
constexpr char kEmptyName[] = "Argument 'deviceName' is Empty or NULL.";
constexpr char kBadPort[] = "Invalid port in 'deviceName', valid range is 1 to 65535.";
// Whatever port a network printer is opened on, its symbolic name carries this one.
constexpr char kSymbolicSuffix[] = "_9100";

// The port text of a separator: decimal digits only, 1 to 65535.
uint16_t PortOf(const std::string& text) {
    if (text.empty() || text.size() > 5) throw Error(kMethod, status::InvalidArgument, Retry, kBadPort);
    uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw Error(kMethod, status::InvalidArgument, Retry, kBadPort);
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port < 1 || port > 65535) throw Error(kMethod, status::InvalidArgument, Retry, kBadPort);
    return static_cast<uint16_t>(port);
}

}  // namespace

OpenName ReadOpenName(Helpers& helpers, const std::wstring& clientName) {
    std::wstring working = clientName;
    std::wstring wide;
    std::string address;
    bool network = false;
    helpers.ValidateDeviceName(&working, wide, address, network);
    // "name, " with nothing after it names no device.
    if (address.empty()) throw Error(kMethod, status::InvalidArgument, Retry, kEmptyName);

    OpenName name;
    name.network = network;
    name.deviceName = address;
    name.reportName = working;
    if (!network) return name;

    name.symbolicName = address + kSymbolicSuffix;
    // The port comes from the name as the client (or its Windows printer) gave it. A
    // separator with nothing after it gives a port too, an invalid one: the cut took a
    // final ":" that was not part of an IPv6 address.
    const std::string given = NarrowString(working);
    std::string remaining = given;
    const std::string port = Helpers::cutNetworkName(remaining);
    const bool separator =
        !port.empty() || (!given.empty() && given.back() == ':' && (remaining.empty() || remaining.back() != ':'));
    if (separator) name.port = PortOf(port);
    name.reportName = WidenString(remaining);
    return name;
}

}  // namespace tyxo::com
