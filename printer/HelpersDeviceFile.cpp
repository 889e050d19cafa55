// Helpers: the per-device files that tell other processes which device name holds a
// printer open.
#include <array>
#include <utility>

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/FileIO.h"
#include "printer/Helpers.h"

namespace tyxo {

namespace {

// Applied row by row, each row at every place its pattern occurs; "::" before ":".
constexpr std::array<std::pair<const char*, const char*>, 5> kFileNameRewrites = {{
    {"\\", ""},
    {"?", ""},
    {"/", ""},
    {"::", "_"},
    {":", "_"},
}};

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size())) {
        text.replace(at, pattern.size(), replacement);
    }
}

}  // namespace

std::string Helpers::MakeFileName(const std::string& deviceKey) {
    DebugTrace("Helpers::MakeFileName - key:%s", deviceKey.c_str());
    std::string name = deviceKey;
    for (const auto& [pattern, replacement] : kFileNameRewrites) ReplaceAll(name, pattern, replacement);
    return name;
}

bool Helpers::WriteDeviceFile(const std::string& deviceKey, const std::string& deviceName) {
    DebugTrace("Helpers::WriteDeviceFile - key:%s, name:%s", deviceKey.c_str(), deviceName.c_str());
    if (deviceKey.empty()) return false;
    try {
        FileIO files;
        const std::string folder = files.GetFilePath(true);
        const std::string fileName = MakeFileName(deviceKey);
        if (deviceName.empty()) return files.DeleteFileData(folder, fileName, "txt");
        return files.WriteTextFile(folder, fileName, deviceName);
    } catch (...) {
        CaughtStatusCode("Helpers::WriteDeviceFile");
        return false;
    }
}

std::string Helpers::ReadDeviceFile(const std::string& deviceKey) {
    DebugTrace("Helpers::ReadDeviceFile - key:%s", deviceKey.c_str());
    try {
        FileIO files;
        return files.ReadTextFile(files.GetFilePath(true), MakeFileName(deviceKey));
    } catch (...) {
        CaughtStatusCode("Helpers::ReadDeviceFile");
        return FileIO::kInvalid;
    }
}

}  // namespace tyxo
