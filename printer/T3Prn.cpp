// The printer model's connection side: listing the family's printers on a transport,
// opening one by name or address, the open state, closing, and the owner's settings.
#include "printer/T3Prn.h"

#include "comm/DeviceIOStream.h"
#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/Mutex.h"
#include "core/MutexNames.h"
#include "core/StatusCodes.h"
#include "printer/Helpers.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

namespace tyxo {

namespace {

// Process-wide: the magnetic-read wait bounds Job::ReadMagData.
std::mutex gProcessWideLock;
// In milliseconds, so 70 seconds until SetReadMagDataTimeout changes it. Both accessors take
// gProcessWideLock.
int32_t gReadMagDataTimeout = 70000;

constexpr std::size_t kUsbPathPrefix = 4;        // "\\?\" of a device interface path
// The most characters kept after the prefix: a path of 300 characters gives a name of 243, taken
// from positions 4 to 246.
constexpr std::size_t kSymbolicNameLength = 243;
constexpr uint16_t kDefaultDataPort = 9100;
// Atomic because the setter is static and may run on one thread while another thread is listing.
std::atomic<uint32_t> sListingLockWait{T3Prn::kDeviceLockMs};
constexpr const char kInvalidName[] = "[INVALID]";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A path of four characters or fewer gives an empty name, since nothing is left after the prefix.
std::string UsbShortName(const std::string& address) {
    return address.size() > kUsbPathPrefix ? address.substr(kUsbPathPrefix, kSymbolicNameLength) : std::string();
}

// A network device in a listing: an IPv6 address without a zone is written in brackets, so
// that the port after it can be read back; IPv4 and zoned link-local addresses stay bare.
std::string ListedAddress(const std::string& address) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return ipv6 && address.find('%') == std::string::npos ? "[" + address + "]" : address;
}

// Zero and negative ports count as not given: 0 becomes 9100, while 9101 stays 9101.
uint16_t PortOrDefault(int32_t port) {
    return port < 1 ? kDefaultDataPort : static_cast<uint16_t>(port);
}

}  // namespace

T3Prn::T3Prn(DeviceIOStream* stream) : TyxoBase(stream, 1) {
    DebugTrace("T3Prn::T3Prn");
    SetSymbolicName("");
}

T3Prn::~T3Prn() {
    DebugTrace("T3Prn::~T3Prn");
    // Destructors are noexcept by default, so an exception leaving close() would end the process.
    try {
        if (mOpenFlag && mDeviceStream) mDeviceStream->close();
    } catch (...) {
        // A destructor has no one to report to.
        CaughtStatusCode("T3Prn::~T3Prn");
    }
    mOpenFlag = false;
    mPrinter.clear();
    SetSymbolicName("");
}

// ---------------------------------------------------------------- listing

int32_t T3Prn::EnumeratePrinters(std::vector<std::string>& list, bool fromOpen) {
    DebugTrace("T3Prn::EnumeratePrinters - fromOpen:%d", fromOpen);
    list.clear();
    // The open state, not the stream: a network stream holds no connection between
    // exchanges, and a listing would point it at every probed printer.
    if (mOpenFlag) {
        for (const auto& entry : mDeviceMap) list.push_back(entry.first);
        throw Error("T3Prn", __LINE__, "Tyxo", status::DeviceAlreadyOpen, Retry, "");
    }
    mDeviceMap.clear();
    mConfig->ClearDevInfoStruct();

    const bool network = GetDeviceType() == "ENET";
    std::vector<std::string> addresses;
    if (fromOpen && network) {
        std::string address = mDeviceStream->getBroadcastAddress();
        mDeviceStream->addDevice(address);
        addresses.push_back(address);
    } else {
        // The address left by the last probe must not end this discovery early.
        if (network) mDeviceStream->setBroadcastAddress("");
        mDeviceStream->enumPrinters(addresses);
    }
    mDeviceList.assign(addresses.size(), std::vector<std::string>());

    Error error;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string& address = addresses[i];
        mDeviceList[i].push_back(address);
        const std::string shortName = network ? address : UsbShortName(address);
        // Only an open takes the probed name as its symbolic name: a listing may run beside
        // the Job's other model, which shares the name and holds its printer's device mutex by it.
        if (fromOpen) SetSymbolicName(shortName);
        const uint16_t recordPort = PortOrDefault(mDeviceStream->getTcpPort(static_cast<uint32_t>(i)));

        std::unique_ptr<Mutex> deviceMutex;
        if (!fromOpen) {
            deviceMutex = std::make_unique<Mutex>(MutexNames::Symbolic(shortName));
            bool locked = false;
            try {
                locked = deviceMutex->lock(sListingLockWait.load());
            } catch (const Error&) {
                ::Sleep(25);
                try {
                    locked = deviceMutex->lock(sListingLockWait.load());
                } catch (const Error&) {
                    locked = false;
                }
            }
            if (!locked) {
                // Busy in another process: list it under the name that process wrote, read
                // under the key it was written with (a network key carries the port).
                deviceMutex.reset();
                std::string key = network ? address + "_" + std::to_string(recordPort) : address;
                std::string name = Contains(mPrinter, "pipe") ? address : mHelpers->ReadDeviceFile(key);
                list.push_back(name);
                mDeviceMap[name] = address;
                continue;
            }
        }

        bool family = true;
        std::string commandSet;
        if (!network) {
            if (!mDeviceStream->open(address) && fromOpen) {
                error = Error("T3Prn", __LINE__, "Open", status::DeviceNotAvailable, Retry, "");
                break;
            }
            std::string manufacturer = mDeviceStream->getManufacturer();
            std::string model = mDeviceStream->getModel();
            commandSet = Lower(mDeviceStream->getCMD());
            family = Contains(manufacturer, "Orvane Card Printer") || Contains(model, "Tyxo1") ||
                     Contains(model, "Tyxo3") || Contains(commandSet, "korv3") ||
                     Contains(commandSet, "korv1");
        } else {
            mDeviceStream->setBroadcastAddress(address);
            if (!fromOpen) mDeviceStream->setTyxoTcpPort(recordPort);
        }

        std::string serial;
        if (family) {
            // Each probe starts from an empty record, so a printer that does not answer is
            // never listed under the identity of the one probed before it.
            mConfig->ClearDevInfoStruct();
            Error probeError;
            GetDeviceInfo(mOwnStatus, probeError, false, true);
            const bool answered = probeError.isClear() || Helpers::isRecoverableAlarm(probeError);
            if (fromOpen && !answered) {
                Close();
                throw probeError;
            }
            std::string model = answered ? Lower(mConfig->devInfo.model) : std::string();
            bool listed = !model.empty() && model != "unknown device" &&
                          (Contains(model, "tyxo1") || Contains(model, "tyxo3") ||
                           Contains(commandSet, "korv3") || Contains(commandSet, "korv1"));
            if (listed) {
                if (mConfig->devInfo.serialNumber.empty()) mConfig->devInfo.serialNumber = kInvalidName;
                serial = mConfig->devInfo.serialNumber;
                if (network) {
                    uint16_t port = fromOpen ? PortOrDefault(mDeviceStream->getCurrentTcpPort()) : recordPort;
                    list.push_back(serial + ", " + ListedAddress(address) + ":" + std::to_string(port));
                } else {
                    list.push_back(serial);
                }
                mDeviceMap[serial] = address;
            }
        }

        mDeviceStream->close();
        if (deviceMutex) deviceMutex->unlock();
        if (fromOpen && !network && !mPrinter.empty() && mPrinter == serial) break;
    }
    if (error.isSet()) throw error;
    return 0;
}

// ---------------------------------------------------------------- open and close

int32_t T3Prn::Open(std::string& name) {
    DebugTrace("T3Prn::Open - name:%s", name.c_str());
    if (IsOpen()) throw Error("T3Prn", __LINE__, "Open", status::DeviceAlreadyOpen, Fatal, "");

    const bool network = GetDeviceType() == "ENET";
    const std::string address = mDeviceMap.count(name) ? mDeviceMap[name] : std::string();
    SetSymbolicName(address.empty() ? name : UsbShortName(address));

    if (network && address.empty()) {
        for (const auto& entry : mDeviceMap)
            if (entry.second == name) {
                name = entry.first;
                break;
            }
    }
    mDeviceFileWritten = false;
    std::string writtenKey;
    if (!network) {
        auto found = mDeviceMap.find(name);
        if (found != mDeviceMap.end() && !found->second.empty() &&
            mHelpers->WriteDeviceFile(found->second, name)) {
            mDeviceFileWritten = true;
            writtenKey = found->second;
        }
    }

    mPrinter = name;
    std::vector<std::string> ownList;
    int32_t result;
    try {
        result = EnumeratePrinters(ownList, true);
    } catch (...) {
        // A failed open leaves nothing behind that names this process as the holder.
        if (!writtenKey.empty()) mHelpers->WriteDeviceFile(writtenKey, "");
        mDeviceFileWritten = false;
        mPrinter.clear();
        throw;
    }
    if (result != 0) return result;

    if (!mDeviceMap.count(name)) {
        for (const auto& entry : mDeviceMap)
            if (entry.second == name) {
                name = entry.first;
                break;
            }
        mPrinter = name;
    }
    if (Contains(mPrinter, "pipe")) ::Sleep(250);

    auto mapped = mDeviceMap.find(name);
    if (mapped == mDeviceMap.end() || mapped->second.empty()) {
        if (!address.empty()) mHelpers->WriteDeviceFile(address, "");
        mPrinter.clear();
        throw Error("T3Prn", __LINE__, "Open", status::DeviceNotAvailable, Fatal, "");
    }

    if (!mDeviceFileWritten) {
        if (network) {
            mapped->second += "_";
            mHelpers->WriteDeviceFile(mapped->second + std::to_string(mDeviceStream->getCurrentTcpPort()), name);
        } else {
            mHelpers->WriteDeviceFile(mapped->second, name);
        }
        mDeviceFileWritten = true;
    }

    if (network) {
        std::string bare = mapped->second;
        if (!bare.empty() && bare.back() == '_') bare.pop_back();
        SetSymbolicName(bare);
    } else {
        if (!mDeviceStream->open(mapped->second)) DebugTrace("T3Prn::Open - reopening the USB device failed");
        SetSymbolicName(mapped->second.size() > kUsbPathPrefix ? mapped->second.substr(kUsbPathPrefix)
                                                               : std::string());
    }
    mOpenFlag = true;
    return 0;
}

// Gives an empty key when mPrinter is not in the map, so it has to run before mPrinter is cleared.
// A network entry already ends in "_" after Open.
std::string T3Prn::deviceFileKeyForClose() {
    auto mapped = mDeviceMap.find(mPrinter);
    if (mapped == mDeviceMap.end() || mapped->second.empty()) return std::string();
    if (GetDeviceType() == "ENET") return mapped->second + std::to_string(mDeviceStream->getCurrentTcpPort());
    return mapped->second;
}

void T3Prn::Close() {
    DebugTrace("T3Prn::Close - printer:%s", mPrinter.c_str());
    try {
        // A stream left open by a failed probe is still closed, even though mOpenFlag was never
        // set.
        if (!mOpenFlag && !mDeviceStream->isOpen()) return;
        mDeviceStream->close();
        // Only the file this object wrote: a failed open never wrote one.
        std::string key = deviceFileKeyForClose();
        if (mOpenFlag && !key.empty() && mHelpers) mHelpers->WriteDeviceFile(key, "");
        mOpenFlag = false;
        mPrinter.clear();
    } catch (...) {
        // Close has no result: the printer is let go whatever fails on the way.
        CaughtStatusCode("T3Prn::Close");
    }
}

// More than a getter: an open state that no longer holds is dropped here. On USB a shut stream
// leads to Close, which also clears the device file; a network printer is judged by the stream's
// device name instead.
bool T3Prn::IsOpen() {
    if (mOpenFlag) {
        if (GetDeviceType() == "ENET") {
            if (mDeviceStream->getDeviceName().empty()) mOpenFlag = false;
        } else if (!mDeviceStream->isOpen()) {
            Close();
            return false;
        }
    }
    return mOpenFlag;
}

// Leaves mOpenFlag and the device file as they are, so the printer still counts as open. Does
// nothing on USB.
void T3Prn::CloseEthernetStream() {
    DebugTrace("T3Prn::CloseEthernetStream");
    if (GetDeviceType() == "ENET") mDeviceStream->close();
}

// ---------------------------------------------------------------- settings

std::string T3Prn::GetDeviceType() { return mDeviceStream ? mDeviceStream->getDeviceType() : std::string(); }

void T3Prn::SetDeviceConnectedFlag(bool connected) { mDeviceStream->setDeviceConnectedFlag(connected ? 1 : 0); }
bool T3Prn::GetDeviceConnectedFlag() { return mDeviceStream->getDeviceConnectedFlag() != 0; }

// Applies to all T3Prn objects in the process, from the next lock attempt on.
void T3Prn::SetListingLockWait(uint32_t milliseconds) { sListingLockWait.store(milliseconds); }

void T3Prn::SetCommDelay(uint32_t delay) {
    DebugTrace("T3Prn::SetCommDelay - delay:%u", delay);
    setCommDelay(delay);
}

void T3Prn::SetSnmpEnabled(bool enabled) {
    DebugTrace("T3Prn::SetSnmpEnabled - enabled:%d", enabled);
    setSnmpEnabled(enabled ? 1 : 0);
}

void T3Prn::SetReadMagDataTimeout(int32_t milliseconds) {
    std::lock_guard<std::mutex> guard(gProcessWideLock);
    gReadMagDataTimeout = milliseconds;
}

int32_t T3Prn::GetReadMagDataTimeout() {
    std::lock_guard<std::mutex> guard(gProcessWideLock);
    return gReadMagDataTimeout;
}

void T3Prn::SetInputBufferParams(uint32_t fullSleep, uint32_t zeroRetry) {
    mInputBufferFullSleep = fullSleep;
    mInputBufferZeroRetry = zeroRetry;
}

void T3Prn::GetInputBufferParams(uint32_t& fullSleep, uint32_t& zeroRetry) const {
    fullSleep = mInputBufferFullSleep;
    zeroRetry = mInputBufferZeroRetry;
}

void T3Prn::SetHttpPort(uint32_t port) { setHttpPort(port); }

uint32_t T3Prn::GetHttpPort() {
    // Starts at zero, so the result is defined even if getHttpPort leaves it unwritten.
    uint32_t port = 0;
    getHttpPort(port);
    return port;
}

void T3Prn::SetBroadcastAddress(const std::string& address) { mDeviceStream->setBroadcastAddress(address); }

bool T3Prn::IsLittleEndian() const { return mHostLittleEndian == 1; }

}  // namespace tyxo
