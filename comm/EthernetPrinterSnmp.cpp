// Network printer discovery: one multicast GET of the IEEE 1284 device id per local adapter,
// the answers filtered by manufacturer and model, and each accepted printer asked for its
// port table. Every datagram is outside input: only matched answers count. Never throws.
#include "comm/EthernetPrinter.h"

#include <iphlpapi.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/MutexLock.h"
#include "core/MutexNames.h"
#include "core/SdkSettings.h"
#include "snmp/Snmp.h"

namespace tyxo {

namespace {

// The Printer Port Monitor MIB objects that discovery reads. In the two port-table ids
// the last "x" stands for the printer number.
struct SnmpObject {
    // A readable label for the object; requests are built from the oid text alone.
    const char* name;
    // Dotted text as the requests need it, except that an id with an "x" has to go through
    // ForPrinter first, since "x" is no valid part of an object id.
    const char* oid;
};
const SnmpObject kDeviceIdObject{"IEEE 1284 device id of printer 1", "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1"};
const SnmpObject kPrinterCountObject{"number of printers", "1.3.6.1.4.1.2699.1.2.1.1.2.0"};
const SnmpObject kTargetPortObject{"TCP target port of port 1 of printer x", "1.3.6.1.4.1.2699.1.2.1.3.1.1.6.x.1"};
const SnmpObject kServiceUriObject{"service name or URI of port 1 of printer x", "1.3.6.1.4.1.2699.1.2.1.3.1.1.4.x.1"};

// Sizes the reply array of one discovery pass and is handed to the session as its limit. Printers
// beyond it can still be found in a later pass, because the ones already listed are skipped as
// duplicates.
constexpr uint32_t kMaxAnswersPerPass = 20;
// Upper bound on one listing whatever capacity the caller passes: a capacity of 1000 is cut to
// 256, and only those first 256 records are reset and filled.
constexpr uint32_t kMaxRecords = 256;

// Process-wide, touched only under the SNMP mutex (the std::mutex guards this process's
// own threads against a reader outside a GET).
std::mutex gResponseLock;
// Object id and value of each binding in the last answered GET. It is emptied at the start of
// every sendRecvSnmp, so a failed request leaves it empty rather than showing older answers.
SnmpValueTable gResponseTable;
// The text put in place of "dev" in the object ids given to sendRecvSnmp. The ids that discovery
// uses hold no "dev" and are not affected.
std::string gSubstitution = "1";

// Gives the lower-case form used for device ids and address comparison. The lambda takes unsigned
// char because std::tolower is undefined for negative values, which a plain char above 0x7F can
// be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Fills the printer number into a port-table id: for printer 2, an id ending in "6.x.1" ends in
// "6.2.1". An id without an "x" comes back unchanged.
std::string ForPrinter(const char* oid, uint32_t printer) {
    std::string text = oid;
    const size_t x = text.rfind('x');
    if (x != std::string::npos) text.replace(x, 1, std::to_string(printer));
    return text;
}

std::string Substituted(std::string oid, const std::string& substitution) {
    for (size_t at = oid.find("dev"); at != std::string::npos; at = oid.find("dev", at + substitution.size()))
        oid.replace(at, 3, substitution);
    return oid;
}

// A whole decimal text; a sign, any other character or a value beyond 32 bits gives false.
bool ParseDecimal(const std::string& text, uint64_t& value) {
    // Ten digits are enough for every 32-bit value and keep the sum far below the 64-bit limit.
    // The largest text accepted is 9999999999, which is more than 32 bits hold, so the callers
    // check their own range afterwards. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        // On this exit value may already hold the digits read so far ("12a" leaves 12), so it
        // means something only when the result is true.
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The agent's printer count: a non-numeric or negative count counts as 0.
uint32_t PrinterCount(const std::string& text) {
    uint64_t value = 0;
    // The range test has to come before the cast, which would otherwise wrap: 4294967297 would
    // turn into a count of 1.
    if (!ParseDecimal(text, value) || value > 0xFFFFFFFFu) return 0;
    return static_cast<uint32_t>(value);
}

// The port as the record keeps it: a decimal 1 to 65535, else the empty text (the
// printer model then uses 9100) rather than a port cut from a longer text.
std::string PortText(const std::string& value) {
    uint64_t port = 0;
    if (!ParseDecimal(value, port) || port < 1 || port > 65535) return std::string();
    // Written anew from the number, so leading zeros go: "09100" is kept as "9100", while "0",
    // "70000" and "9100/tcp" all give the empty text.
    return std::to_string(port);
}

}  // namespace

void EthernetPrinter::resetSnmpSubstitution() {
    // sendRecvSnmp copies the substitution under this same lock, so a reset takes effect from the
    // next request and never changes one that is already being built.
    std::lock_guard<std::mutex> guard(gResponseLock);
    gSubstitution = "1";
}

// Returns a copy made under the lock, so the caller can walk through it while another thread's GET
// clears or refills the table.
SnmpValueTable EthernetPrinter::snmpResponses() {
    std::lock_guard<std::mutex> guard(gResponseLock);
    return gResponseTable;
}

// Cuts the text between "key:" and the next ";". In "mfg:orvane card printer;mdl:tyxo1" the key
// "mfg" gives start 4 and end 23; "mdl" has no closing ";" and runs to the end of the text. A
// missing key gives the empty text, the same as an empty field. The search is case-sensitive.
std::string EthernetPrinter::getDeviceIdField(const std::string& deviceId, const std::string& key) {
    const size_t at = deviceId.find(key + ":");
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 1;
    const size_t end = deviceId.find(';', start);
    return deviceId.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Expects a device id already in lower case, as findTargetDevices passes it, because all texts
// compared here are lower case. The manufacturer has to match exactly, while the model or the
// command set only has to contain a family name, so "tyxo3 plus" is accepted.
bool EthernetPrinter::isSupportedModel(const std::string& deviceId) {
    const std::string manufacturer = getDeviceIdField(deviceId, "mfg");
    const std::string model = getDeviceIdField(deviceId, "mdl");
    const std::string commandSet = getDeviceIdField(deviceId, "cmd");
    return manufacturer == "orvane card printer" &&
           (Contains(model, "tyxo1") || Contains(model, "tyxo3") || Contains(commandSet, "korv1") ||
            Contains(commandSet, "korv3"));
}

std::vector<SnmpAdapter> EthernetPrinter::getAdapters(int family) {
    // When a seam is set, its adapter lists replace the system's and Windows is not asked at all.
    if (discoverySeam) return family == AF_INET6 ? discoverySeam->ipv6Adapters : discoverySeam->ipv4Adapters;
    std::vector<SnmpAdapter> adapters;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 0;
    // Called without a buffer just to learn the size, so ERROR_BUFFER_OVERFLOW is the expected
    // answer here. Any other code, including the one for no addresses of this family, ends with an
    // empty list.
    ULONG rc = ::GetAdaptersAddresses(static_cast<ULONG>(family), flags, nullptr, nullptr, &size);
    if (rc != ERROR_BUFFER_OVERFLOW || size == 0) {
        DebugTrace("EthernetPrinter::getAdapters - GetAdaptersAddresses failed: %lu", rc);
        return adapters;
    }
    // The list may grow between the two calls: a few tries with the size asked for.
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each failed try has updated size, so the next buffer is as large as the system last
        // asked for.
        buffer.assign(size, 0);
        rc = ::GetAdaptersAddresses(static_cast<ULONG>(family), flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (rc != ERROR_BUFFER_OVERFLOW) break;
    }
    // Also reached when all three tries overflowed; the buffer then holds no usable list and must
    // not be walked.
    if (rc != NO_ERROR) {
        DebugTrace("EthernetPrinter::getAdapters - GetAdaptersAddresses failed: %lu", rc);
        return adapters;
    }
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        // One entry per address, not per adapter, so an adapter with two IPv4 addresses is
        // searched from both. A printer that answers twice is still listed once, thanks to
        // isDuplicateAddress.
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != family) continue;
            if (family == AF_INET6) {
                // For IPv6 the interface index alone selects the adapter; the empty address makes
                // doDiscovery bind to the any-address of that family.
                adapters.push_back({std::string(), adapter->Ipv6IfIndex});
            } else {
                adapters.push_back({snmp::UdpAddress(address, unicast->Address.iSockaddrLength).addressText(),
                                    adapter->IfIndex});
            }
        }
    }
    DebugTrace("EthernetPrinter::getAdapters - family:%d, addresses:%u", family,
               static_cast<unsigned>(adapters.size()));
    return adapters;
}

// Runs one listing: the listing members describe the caller's array while doDiscovery,
// findTargetDevices and getTargetPort fill it, and are detached again at the end. The result is
// true when at least one record was made; with none, it tells whether the last adapter searched
// had an answer, even from a device that was not accepted.
bool EthernetPrinter::enumPrinters(uint32_t capacity, uint32_t& count, EthernetPrinterRecord* records) {
    DebugTrace("EthernetPrinter::enumPrinters - capacity:%u", capacity);
    ::SetLastError(0);
    count = 0;
    // Without an array there is no room for records. A capacity of 0 sets listingDone below, so no
    // discovery request is sent and the result is false with a count of 0.
    if (records == nullptr) capacity = 0;
    capacity = std::min(capacity, kMaxRecords);
    for (uint32_t i = 0; i < capacity; ++i) records[i] = EthernetPrinterRecord{};
    listingRecords = records;
    listingCapacity = capacity;
    listingCount = 0;
    listingDone = capacity == 0;
    bool pending = false;
    try {
        // Held over the whole listing, so the GETs to single printers run inside the same
        // ownership as the multicasts.
        MutexLock lock(MutexNames::SnmpPP);
        std::vector<std::string> targets{discoverySeam ? discoverySeam->ipv4Target : std::string("224.0.0.1")};
        if (ipv6Enabled) targets.push_back(discoverySeam ? discoverySeam->ipv6Target : std::string("ff02::1"));
        for (const std::string& text : targets) {
            const snmp::UdpAddress target(text);
            if (!target.valid()) {
                DebugTrace("EthernetPrinter::enumPrinters - invalid target address %s", text.c_str());
                // An unusable target ends the search, yet records made through an earlier target
                // still count and still make the result true.
                pending = false;
                break;
            }
            for (const SnmpAdapter& adapter : getAdapters(target.family())) {
                if (listingDone) break;
                // Overwritten for each adapter, so only the last one searched decides the result
                // of an empty listing.
                pending = doDiscovery(adapter, target);
            }
            if (listingDone) break;
        }
    } catch (const Error& error) {
        DebugTrace("EthernetPrinter::enumPrinters - SNMP lock not obtained: %d", error.getId());
    } catch (const std::exception& failure) {
        DebugTrace("EthernetPrinter::enumPrinters - failed: %s", failure.what());
        ::SetLastError(static_cast<DWORD>(::WSAGetLastError()));
    }
    // Set after the catch blocks, so printers recorded before a failure are still reported.
    count = listingCount;
    // The array belongs to the caller and may be gone after the return, so the pointer is dropped.
    // The capacity of 0 makes discoveryDone answer true until the next listing begins.
    listingRecords = nullptr;
    listingCapacity = 0;
    deviceIdRequest.clear();
    printerCountRequest.clear();
    portTableRequest.clear();
    DebugTrace("EthernetPrinter::enumPrinters - records:%u", count);
    return count > 0 ? true : pending;
}

bool EthernetPrinter::doDiscovery(const SnmpAdapter& adapter, const snmp::UdpAddress& target) {
    DebugTrace("EthernetPrinter::doDiscovery - adapter:%s, interface:%u", adapter.address.c_str(),
               adapter.interfaceIndex);
    const bool ipv6 = target.isIpv6();
    const snmp::UdpAddress local =
        adapter.address.empty() ? snmp::UdpAddress::any(ipv6 ? AF_INET6 : AF_INET) : snmp::UdpAddress(adapter.address);
    if (!local.valid() || local.isIpv6() != ipv6) {
        DebugTrace("EthernetPrinter::doDiscovery - invalid adapter address %s", adapter.address.c_str());
        return false;
    }
    int status = snmp::StatusSuccess;
    snmp::Snmp session(status, local, ipv6 ? adapter.interfaceIndex : 0);
    if (status != snmp::StatusSuccess) {
        DebugTrace("EthernetPrinter::doDiscovery - no session: %s", snmp::StatusText(status));
        ::SetLastError(static_cast<DWORD>(::WSAGetLastError()));
        return false;
    }
    snmp::UdpAddress group = target;
    group.setPort(agentPort());
    const snmp::OctetStr community(SdkSettings::GetSnmpCommunity());
    // A printer recorded in an earlier pass answers again in each one: its answer takes no
    // place among the pass's 20, which are left to printers not reached yet.
    const auto recorded = [this](const snmp::UdpAddress& sender) { return isDuplicateAddress(sender.addressText()); };
    bool result = false;
    for (uint32_t pass = 0; pass < broadcastRetries && !listingDone; ++pass) {
        snmp::Pdu request;
        request.bindings.emplace_back(snmp::Oid(kDeviceIdObject.oid));
        std::vector<snmp::Pdu> replies(kMaxAnswersPerPass);
        std::vector<snmp::UdpAddress> responders;
        status = session.broadcast_discovery(request, replies.data(), static_cast<int>(kMaxAnswersPerPass),
                                             responders, broadcastTimeout, group, snmp::kVersion1, community,
                                             recorded);
        if (status != snmp::StatusSuccess) {
            DebugTrace("EthernetPrinter::doDiscovery - pass %u lost: %s", pass + 1, snmp::StatusText(status));
            continue;
        }
        if (responders.empty()) {
            result = false;
            continue;
        }
        result = true;
        if (findTargetDevices(responders, replies.data())) listingDone = true;
    }
    return result;
}

bool EthernetPrinter::discoveryDone() const {
    // Tested first because it keeps listingRecords[listingCount] inside the array for the code
    // that writes the next record. A maxDevices of 0 means no limit but the capacity.
    if (listingCount >= listingCapacity || (maxDevices != 0 && listingCount >= maxDevices)) return true;
    if (wantedAddress.empty() || listingCount == 0) return false;
    // Only the newest record is compared, which is enough because the test is repeated after each
    // answer is handled. The count was checked above, so the index cannot wrap below 0.
    const EthernetPrinterRecord& last = listingRecords[listingCount - 1];
    return wantedAddress == std::string(last.address, strnlen(last.address, sizeof last.address));
}

bool EthernetPrinter::isDuplicateAddress(const std::string& address) const {
    for (uint32_t i = 0; i < listingCount; ++i) {
        const EthernetPrinterRecord& record = listingRecords[i];
        const std::string known(record.address, strnlen(record.address, sizeof record.address));
        // Compared without case, since the hexadecimal digits of an IPv6 address may be written
        // either way.
        if (Lower(known) == Lower(address)) return true;
    }
    return false;
}

// Entry i of replies belongs to entry i of responders and must hold at least one binding. Returns
// true when the listing needs no further answers.
bool EthernetPrinter::findTargetDevices(const std::vector<snmp::UdpAddress>& responders, const snmp::Pdu* replies) {
    for (size_t i = 0; i < responders.size(); ++i) {
        if (discoveryDone()) return true;
        const std::string address = responders[i].addressText();
        const std::string deviceId = Lower(replies[i].bindings.front().printableValue());
        if (address.empty() || !isSupportedModel(deviceId)) {
            DebugTrace("EthernetPrinter::findTargetDevices - %s is not a printer of the family", address.c_str());
            continue;
        }
        if (isDuplicateAddress(address)) continue;
        uint32_t made = 0;
        // The fallback is for a printer whose port table could not be read at all. If some entries
        // were recorded before the failure, those stand; if the agent answered with a count of 0,
        // nothing is listed.
        if (!getTargetPort(address, made) && made == 0) {
            // Listed by its address alone: the printer model then connects on 9100.
            CopyRecordText(listingRecords[listingCount].address, address);
            ++listingCount;
        }
        if (discoveryDone()) return true;
    }
    return discoveryDone();
}

// Asks for the number of printers, then reads port and URI of each and makes one record per
// printer, all with the same address. The caller must have checked discoveryDone, so that capacity
// minus count does not wrap. A false result can come with made above 0, when a later entry failed.
bool EthernetPrinter::getTargetPort(const std::string& address, uint32_t& made) {
    made = 0;
    printerCountRequest = {{kPrinterCountObject.oid, std::string()}};
    bool ok = sendRecvSnmp(address, printerCountRequest);
    if (ok) {
        // Only entries that can still be recorded are asked for: the count is the agent's.
        const uint32_t entries = std::min(PrinterCount(printerCountRequest.front().second),
                                          listingCapacity - listingCount);
        for (uint32_t x = 1; x <= entries; ++x) {
            portTableRequest = {{ForPrinter(kTargetPortObject.oid, x), std::string()},
                                {ForPrinter(kServiceUriObject.oid, x), std::string()}};
            // The record is written only after its GET succeeded, so a failure leaves no
            // half-filled entry behind.
            if (!sendRecvSnmp(address, portTableRequest)) {
                ok = false;
                break;
            }
            EthernetPrinterRecord& record = listingRecords[listingCount];
            CopyRecordText(record.address, address);
            CopyRecordText(record.port, PortText(portTableRequest[0].second));
            CopyRecordText(record.uri, portTableRequest[1].second);
            ++listingCount;
            ++made;
        }
    }
    printerCountRequest.clear();
    portTableRequest.clear();
    return ok;
}

// Sends one GET for all ids in values and adds each answer to the text beside its id. The answers
// are appended, so callers pass empty texts. A false result leaves values untouched when the
// request failed or the number of bindings did not match.
bool EthernetPrinter::sendRecvSnmp(const std::string& address, SnmpValueTable& values) {
    DebugTrace("EthernetPrinter::sendRecvSnmp - address:%s, values:%u", address.c_str(),
               static_cast<unsigned>(values.size()));
    try {
        // Taken again inside a listing: the owning thread passes at once.
        MutexLock lock(MutexNames::SnmpPP);
        std::unique_lock<std::mutex> tableGuard(gResponseLock);
        gResponseTable.clear();
        const std::string substitution = gSubstitution;
        // Released during the network wait, so that snmpResponses and resetSnmpSubstitution are
        // not held up by a slow agent; the request works on its own copy of the substitution.
        tableGuard.unlock();

        snmp::UdpAddress agent(address);
        if (!agent.valid() || values.empty()) {
            DebugTrace("EthernetPrinter::sendRecvSnmp - invalid address or empty table");
            return false;
        }
        agent.setPort(agentPort());
        int status = snmp::StatusSuccess;
        snmp::Snmp session(status, snmp::UdpAddress::any(agent.family()));
        if (status != snmp::StatusSuccess) {
            DebugTrace("EthernetPrinter::sendRecvSnmp - no session: %s", snmp::StatusText(status));
            return false;
        }
        const snmp::CTarget target(agent, snmp::OctetStr(SdkSettings::GetSnmpCommunity()));
        if (!target.valid()) {
            DebugTrace("EthernetPrinter::sendRecvSnmp - invalid target");
            return false;
        }
        snmp::Pdu pdu;
        std::vector<std::string> asked;
        for (const auto& pair : values) {
            // The ids as really sent are kept, because the answers carry these and not the "dev"
            // form that stays in values.
            asked.push_back(Substituted(pair.first, substitution));
            snmp::Oid oid(asked.back());
            if (!oid.valid()) {
                DebugTrace("EthernetPrinter::sendRecvSnmp - invalid object id %s", asked.back().c_str());
                return false;
            }
            pdu.bindings.emplace_back(std::move(oid));
        }
        status = session.get(pdu, target);
        if (status != snmp::StatusSuccess) {
            DebugTrace("EthernetPrinter::sendRecvSnmp - GET failed: %s", snmp::StatusText(status));
            return false;
        }
        // Checked before anything is stored, so a short or overlong answer counts as a failure and
        // not as a partial result.
        if (pdu.bindings.size() != values.size()) {
            DebugTrace("EthernetPrinter::sendRecvSnmp - %u bindings answered, %u asked",
                       static_cast<unsigned>(pdu.bindings.size()), static_cast<unsigned>(values.size()));
            return false;
        }
        tableGuard.lock();
        for (const snmp::Vb& binding : pdu.bindings) {
            const std::string oid = binding.oid().text();
            const std::string value = binding.printableValue();
            gResponseTable.emplace_back(oid, value);
            for (size_t i = 0; i < values.size(); ++i)
                if (asked[i] == oid) values[i].second += value;
        }
        return true;
    } catch (const Error& error) {
        DebugTrace("EthernetPrinter::sendRecvSnmp - SNMP lock not obtained: %d", error.getId());
    } catch (const std::exception& failure) {
        DebugTrace("EthernetPrinter::sendRecvSnmp - failed: %s", failure.what());
    }
    return false;
}

}  // namespace tyxo
