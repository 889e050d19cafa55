// The configuration file "TyxoConfiguration.txt" and the per-printer action-id file:
// start-up values, I/O time-outs and broadcast settings read and handed on, the
// broadcast keys rewritten, and action ids taken and stored across processes.
#include "core/Helpers.h"

#include "comm/TyxoEthernetStream.h"
#include "comm/TyxoUSBStream.h"
#include "core/ConfigurationVariables.h"
#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/MutexLock.h"
#include "core/MutexNames.h"
#include "core/StringFormat.h"
#include "printer/T3Prn.h"

#include <cstdlib>
#include <vector>

namespace tyxo {

namespace {

constexpr char kActionIdKey[] = "ActionID: ";
constexpr int32_t kLastActionId = 999;

// The configuration file's entries in their normal form ("key: 9100.00").
std::vector<std::string> ReadConfigurationLines() {
    FileIO files;
    std::vector<std::string> lines;
    files.ReadLineData(files.GetFilePath(true), FileIO::kConfigurationFile, lines);
    return lines;
}

// The value of the first of `keys` that `line` contains, with its index; -1 for none.
int MatchKey(FileIO& files, const std::string& line, const char* const* keys, int count, std::string& value) {
    for (int i = 0; i < count; ++i) {
        if (line.find(keys[i]) == std::string::npos) continue;
        value = files.GetKeyValue(keys[i], line);
        return i;
    }
    return -1;
}

// Integer settings are the leading whole number of the normal form: "9100.00" is 9100.
long IntegerValue(const std::string& value) { return std::atol(value.c_str()); }
float FloatValue(const std::string& value) { return static_cast<float>(std::atof(value.c_str())); }

// The action-id file of the printer in the record, or empty when its name is refused:
// the serial number comes from the printer and must not lead outside the data folder.
std::string ActionIdFileName(const ConfigurationVariables* config) {
    if (!config) return std::string();
    std::string name = config->devInfo.serialNumber + ".txt";
    if (!FileIO::IsSafeFileName(name)) {
        DebugTrace("Helpers - action-id file name refused");
        return std::string();
    }
    return name;
}

}  // namespace

void Helpers::GetStartupParams() {
    DebugTrace("Helpers::GetStartupParams");
    static const char* const kKeys[] = {"InputBufferFullSleep: ", "InputBufferZeroRetry: ", "TCPPort: ",
                                        "CommDelay: ", "SnmpEnabled: ", "ReadMagDataTimeout: "};
    long values[] = {500, 180, 9100, 0, 0, 70000};
    try {
        FileIO files;
        for (const std::string& line : ReadConfigurationLines()) {
            std::string value;
            int key = MatchKey(files, line, kKeys, 6, value);
            if (key >= 0 && !value.empty()) values[key] = IntegerValue(value);
        }
    } catch (...) {
        DebugTrace("Helpers::GetStartupParams - reading the configuration failed");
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
        FileIO files;
        for (const std::string& line : ReadConfigurationLines()) {
            std::string value;
            int key = MatchKey(files, line, kKeys, 5, value);
            if (key < 0 || value.empty()) continue;
            if (key == 4)
                openTimeout = FloatValue(value);
            else
                seconds[key] = IntegerValue(value);
        }
        // USB time-outs are milliseconds, Ethernet ones seconds.
        if (mUSBStream) mUSBStream->setReadTimeout(static_cast<uint32_t>(seconds[0] * 1000));
        if (mEthernetStream) mEthernetStream->setReadTimeout(static_cast<uint32_t>(seconds[1]));
        if (mUSBStream) mUSBStream->setWriteTimeout(static_cast<uint32_t>(seconds[2] * 1000));
        if (mEthernetStream) mEthernetStream->setWriteTimeout(static_cast<uint32_t>(seconds[3]));
        if (mEthernetStream) mEthernetStream->setOpenTimeout(openTimeout);
    } catch (...) {
        DebugTrace("Helpers::GetIoTimeouts - reading the configuration failed");
    }
}

bool Helpers::GetBroadcastValues(uint32_t& retries, float& timeout, uint32_t& maxDevices) {
    DebugTrace("Helpers::GetBroadcastValues");
    static const char* const kKeys[] = {"BroadcastRetries: ", "BroadcastTimeout: ", "BroadcastMaxDevices: "};
    try {
        MutexLock lock(MutexNames::FileAccess);
        FileIO files;
        for (const std::string& line : ReadConfigurationLines()) {
            std::string value;
            switch (MatchKey(files, line, kKeys, 3, value)) {
                case 0: retries = static_cast<uint32_t>(IntegerValue(value)); break;
                case 1: timeout = FloatValue(value); break;
                case 2: maxDevices = static_cast<uint32_t>(IntegerValue(value)); break;
                default: break;
            }
        }
    } catch (...) {
        DebugTrace("Helpers::GetBroadcastValues - the configuration could not be read");
    }
    return maxDevices != 0;
}

bool Helpers::WriteBroadcastValues(uint32_t retries, float timeout, uint32_t maxDevices) {
    DebugTrace("Helpers::WriteBroadcastValues - retries:%u, timeout:%2.2f, maxDevices:%u", retries,
               static_cast<double>(timeout), maxDevices);
    static const char* const kKeys[] = {"BroadcastRetries: ", "BroadcastTimeout: ", "BroadcastMaxDevices: "};
    const std::string newLines[] = {
        kKeys[0] + FormatString("%ld\r\n", static_cast<long>(retries)),
        kKeys[1] + FormatString("%2.2f\r\n", static_cast<double>(timeout)),
        kKeys[2] + FormatString("%ld\r\n", static_cast<long>(maxDevices)),
    };
    MutexLock lock(MutexNames::FileAccess);
    FileIO files;
    std::vector<std::string> lines = ReadConfigurationLines();
    std::string content;
    bool written[3] = {false, false, false};
    for (const std::string& line : lines) {
        std::string value;
        int key = MatchKey(files, line, kKeys, 3, value);
        if (key >= 0) {
            content += newLines[key];
            written[key] = true;
        } else if (!line.empty()) {
            content += line + "\r\n";
        }
    }
    for (int i = 0; i < 3; ++i)
        if (!written[i]) content += newLines[i];
    return files.WriteFileData(files.GetFilePath(true), FileIO::kConfigurationFile, content);
}

int32_t Helpers::GetNextActionID() {
    DebugTrace("Helpers::GetNextActionID");
    // Two passes: the second follows the reset after 999; a reset that did not take ends it.
    for (int pass = 0; pass < 2; ++pass) {
        int32_t id = -1;
        try {
            MutexLock lock(MutexNames::FileAccess);
            const std::string name = ActionIdFileName(mConfigVars);
            if (name.empty()) return -1;
            FileIO files;
            const std::string folder = files.GetFilePath(true);
            if (!files.PathExists(folder + "\\" + name) &&
                !files.WriteFileData(folder, name, std::string(kActionIdKey) + "0"))
                return -1;
            std::vector<std::string> lines;
            files.ReadLineData(folder, name, lines);
            for (const std::string& line : lines) {
                if (line.find(kActionIdKey) == std::string::npos) continue;
                std::string value = files.GetKeyValue(kActionIdKey, line);
                if (!value.empty()) id = static_cast<int32_t>(std::atol(value.c_str())) + 1;
            }
        } catch (...) {
            DebugTrace("Helpers::GetNextActionID - the action-id file could not be read");
            return -1;
        }
        if (id <= kLastActionId) return id;
        if (!SetActionID(0)) return -1;
    }
    return -1;
}

bool Helpers::SetActionID(uint32_t id) {
    DebugTrace("Helpers::SetActionID - id:%u", id);
    try {
        MutexLock lock(MutexNames::FileAccess);
        const std::string name = ActionIdFileName(mConfigVars);
        if (name.empty()) return false;
        FileIO files;
        return files.WriteFileData(files.GetFilePath(true), name, std::string(kActionIdKey) + std::to_string(id));
    } catch (...) {
        DebugTrace("Helpers::SetActionID - the action-id file could not be written");
        return false;
    }
}

}  // namespace tyxo
