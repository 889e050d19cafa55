// The start-up values and I/O time-outs of "TyxoConfiguration.txt", defaults for the
// missing keys, handed to the printer model and the two streams when a Job is created.
#include "printer/Helpers.h"

#include "comm/TyxoEthernetStream.h"
#include "comm/TyxoUSBStream.h"
#include "core/ConfigurationFile.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "printer/T3Prn.h"

namespace tyxo {

namespace {

// A configured time-out outside these bounds is a mistake (a negative value would become a
// 49-day read with both device mutexes held): the key's default is used instead.
constexpr long kMinTimeoutSeconds = 1;
constexpr long kMaxTimeoutSeconds = 600;
constexpr long kMinTimeoutMilliseconds = kMinTimeoutSeconds * 1000;
constexpr long kMaxTimeoutMilliseconds = kMaxTimeoutSeconds * 1000;

long Bounded(const char* key, long value, long low, long high, long fallback) {
    if (value >= low && value <= high) return value;
    DebugTrace("Helpers - %s%ld is outside %ld to %ld, the default %ld is used", key, value, low, high, fallback);
    return fallback;
}

}  // namespace

void Helpers::GetStartupParams() {
    DebugTrace("Helpers::GetStartupParams");
    static const char* const kKeys[] = {"InputBufferFullSleep: ", "InputBufferZeroRetry: ", "TCPPort: ",
                                        "CommDelay: ", "SnmpEnabled: ", "ReadMagDataTimeout: "};
    long values[] = {500, 180, 9100, 0, 0, 70000};
    try {
        for (const std::string& line : ConfigurationFile::ReadLines()) {
            std::string value;
            int key = ConfigurationFile::MatchKey(line, kKeys, 6, value);
            if (key >= 0 && !value.empty()) values[key] = ConfigurationFile::IntegerValue(value);
        }
        values[5] = Bounded(kKeys[5], values[5], kMinTimeoutMilliseconds, kMaxTimeoutMilliseconds, 70000);
    } catch (...) {
        // A configuration that cannot be read gives the defaults; no error reaches the client.
        CaughtStatusCode("Helpers::GetStartupParams");
    }
    if (mPrinter)
        mPrinter->SetInputBufferParams(static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]));
    if (mEthernetStream) mEthernetStream->setTyxoTcpPort(static_cast<uint16_t>(values[2] & 0xFFFF));
    if (mPrinter) mPrinter->SetCommDelay(static_cast<uint32_t>(values[3]));
    const bool snmpEnabled = values[4] != 0;
    if (mEthernetStream) mEthernetStream->setSnmpEnabled(snmpEnabled ? 1 : 0);
    if (mPrinter) mPrinter->SetSnmpEnabled(snmpEnabled);
    T3Prn::SetReadMagDataTimeout(static_cast<int32_t>(values[5]));
}

void Helpers::GetIoTimeouts() {
    DebugTrace("Helpers::GetIoTimeouts");
    static const char* const kKeys[] = {"USBReadTimeout: ", "EthernetReadTimeout: ", "USBWriteTimeout: ",
                                        "EthernetWriteTimeout: ", "EthernetOpenTimeout: "};
    try {
        const long defaults[] = {20, 20, 5, 5};
        long seconds[] = {20, 20, 5, 5};
        float openTimeout = ConnectTimeoutRange::kDefault;
        for (const std::string& line : ConfigurationFile::ReadLines()) {
            std::string value;
            int key = ConfigurationFile::MatchKey(line, kKeys, 5, value);
            if (key < 0 || value.empty()) continue;
            if (key == 4)
                openTimeout = ConfigurationFile::FloatValue(value);
            else
                seconds[key] = ConfigurationFile::IntegerValue(value);
        }
        for (int i = 0; i < 4; ++i)
            seconds[i] = Bounded(kKeys[i], seconds[i], kMinTimeoutSeconds, kMaxTimeoutSeconds, defaults[i]);
        // The connect time-out takes the range of the Job's EthernetOpenTimeout, so that the
        // property reads what the stream uses.
        if (!ConnectTimeoutRange::contains(openTimeout)) {
            DebugTrace("Helpers - %s%f is outside %.0f to %.0f, the default is used", kKeys[4],
                       static_cast<double>(openTimeout), static_cast<double>(ConnectTimeoutRange::kLowest),
                       static_cast<double>(ConnectTimeoutRange::kHighest));
            openTimeout = ConnectTimeoutRange::kDefault;
        }
        // USB time-outs are milliseconds, Ethernet ones seconds.
        if (mUSBStream) mUSBStream->setReadTimeout(static_cast<uint32_t>(seconds[0] * 1000));
        if (mEthernetStream) mEthernetStream->setReadTimeout(static_cast<uint32_t>(seconds[1]));
        if (mUSBStream) mUSBStream->setWriteTimeout(static_cast<uint32_t>(seconds[2] * 1000));
        if (mEthernetStream) mEthernetStream->setWriteTimeout(static_cast<uint32_t>(seconds[3]));
        if (mEthernetStream) mEthernetStream->setOpenTimeout(openTimeout);
    } catch (...) {
        // A configuration that cannot be read leaves the streams' time-outs; no error reaches the client.
        CaughtStatusCode("Helpers::GetIoTimeouts");
    }
}

}  // namespace tyxo
