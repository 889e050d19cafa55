// The broadcast settings of the configuration file "TyxoConfiguration.txt", read and
// rewritten, and the per-printer action-id file, taken and stored across processes.
#include "printer/Helpers.h"

#include "core/ConfigurationFile.h"
#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/Error.h"
#include "core/FileIO.h"
#include "core/MutexLock.h"
#include "core/MutexNames.h"
#include "core/StringFormat.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace tyxo {

namespace {

constexpr char kActionIdKey[] = "ActionID: ";
const char* const kBroadcastKeys[] = {"BroadcastRetries: ", "BroadcastTimeout: ", "BroadcastMaxDevices: "};
constexpr int32_t kLastActionId = 999;

// The action-id file of the printer in the record, or empty when its name is refused:
// the serial number comes from the printer and must not lead outside the data folder.
std::string ActionIdFileName(const ConfigurationVariables* config) {
    if (!config) return std::string();
    const std::string& serial = config->devInfo.serialNumber;
    std::string name = serial + ".txt";
    // A printer without a serial number keeps its counter in ".txt".
    if (!FileIO::IsSafeFileName(name) || (!serial.empty() && !FileIO::IsSafeFileName(serial))) {
        DebugTrace("Helpers - action-id file name refused");
        return std::string();
    }
    return name;
}

}  // namespace

bool Helpers::GetBroadcastValues(uint32_t& retries, float& timeout, uint32_t& maxDevices) {
    DebugTrace("Helpers::GetBroadcastValues");
    try {
        MutexLock lock(MutexNames::FileAccess);
        for (const std::string& line : ConfigurationFile::ReadLines()) {
            std::string value;
            switch (ConfigurationFile::MatchKey(line, kBroadcastKeys, 3, value)) {
                case 0: retries = static_cast<uint32_t>(ConfigurationFile::IntegerValue(value)); break;
                case 1: timeout = ConfigurationFile::FloatValue(value); break;
                case 2: maxDevices = static_cast<uint32_t>(ConfigurationFile::IntegerValue(value)); break;
                default: break;
            }
        }
    } catch (...) {
        // The caller's values stand when the file cannot be read; the result says the rest.
        CaughtStatusCode("Helpers::GetBroadcastValues");
    }
    return maxDevices != 0;
}

bool Helpers::WriteBroadcastValues(uint32_t retries, float timeout, uint32_t maxDevices) {
    DebugTrace("Helpers::WriteBroadcastValues - retries:%u, timeout:%2.2f, maxDevices:%u", retries,
               static_cast<double>(timeout), maxDevices);
    const std::string newLines[] = {
        kBroadcastKeys[0] + FormatString("%ld\r\n", static_cast<long>(retries)),
        kBroadcastKeys[1] + FormatString("%2.2f\r\n", static_cast<double>(timeout)),
        kBroadcastKeys[2] + FormatString("%ld\r\n", static_cast<long>(maxDevices)),
    };
    MutexLock lock(MutexNames::FileAccess);
    FileIO files;
    std::string content;
    bool written[3] = {false, false, false};
    const auto writeTheRest = [&] {
        for (int i = 0; i < 3; ++i)
            if (!written[i]) content += newLines[i];
        std::fill(std::begin(written), std::end(written), true);
    };
    // A line that is no setting (an administrator's note, say) stays as it stands, and so
    // does every line after it. The readers stop at such a line, so the broadcast keys
    // are written before it: a key found after it is moved up.
    bool afterNote = false;
    for (const std::string& line : ConfigurationFile::ReadTextLines()) {
        std::string value;
        const int key = ConfigurationFile::MatchKey(line, kBroadcastKeys, 3, value);
        std::string entry;
        if (key >= 0) {
            if (!afterNote) content += newLines[key];
            written[key] = true;
        } else if (!afterNote && FileIO::NormalEntry(line, entry)) {
            content += entry + "\r\n";
        } else if (!line.empty()) {
            if (!afterNote) writeTheRest();
            afterNote = true;
            content += line + "\r\n";
        }
    }
    writeTheRest();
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
                if (value.empty()) continue;
                // A stored id outside the counter's range (a file edited by hand) counts as 0.
                const long long stored = std::strtoll(value.c_str(), nullptr, 10);
                id = (stored >= 0 && stored <= kLastActionId ? static_cast<int32_t>(stored) : 0) + 1;
            }
        } catch (...) {
            CaughtStatusCode("Helpers::GetNextActionID");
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
        CaughtStatusCode("Helpers::SetActionID");
        return false;
    }
}

}  // namespace tyxo
