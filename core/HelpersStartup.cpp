// The start-up values and I/O time-outs of "TyxoConfiguration.txt", defaults for the
// missing keys, handed to the printer model and the two streams when a Job is created.
#include "core/Helpers.h"

#include "comm/TyxoEthernetStream.h"
#include "comm/TyxoUSBStream.h"
#include "core/ConfigurationFile.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "printer/T3Prn.h"

namespace tyxo {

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
        long seconds[] = {20, 20, 5, 5};
        float openTimeout = 15.0f;
        for (const std::string& line : ConfigurationFile::ReadLines()) {
            std::string value;
            int key = ConfigurationFile::MatchKey(line, kKeys, 5, value);
            if (key < 0 || value.empty()) continue;
            if (key == 4)
                openTimeout = ConfigurationFile::FloatValue(value);
            else
                seconds[key] = ConfigurationFile::IntegerValue(value);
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
