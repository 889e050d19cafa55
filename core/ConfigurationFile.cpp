// The configuration file's entries and keys.
#include "core/ConfigurationFile.h"

#include "core/FileIO.h"

#include <cstdlib>

namespace tyxo {

std::vector<std::string> ConfigurationFile::ReadLines() {
    FileIO files;
    std::vector<std::string> lines;
    files.ReadLineData(files.GetFilePath(true), FileIO::kConfigurationFile, lines);
    return lines;
}

std::vector<std::string> ConfigurationFile::ReadTextLines() {
    FileIO files;
    std::vector<std::string> lines;
    files.ReadTextLines(files.GetFilePath(true), FileIO::kConfigurationFile, lines);
    return lines;
}

int ConfigurationFile::MatchKey(const std::string& line, const char* const* keys, int count, std::string& value) {
    FileIO files;
    for (int i = 0; i < count; ++i) {
        if (line.find(keys[i]) == std::string::npos) continue;
        value = files.GetKeyValue(keys[i], line);
        return i;
    }
    return -1;
}

// strtol, not atol: a value beyond the range of long is clamped, never undefined.
long ConfigurationFile::IntegerValue(const std::string& value) { return std::strtol(value.c_str(), nullptr, 10); }

float ConfigurationFile::FloatValue(const std::string& value) {
    return static_cast<float>(std::atof(value.c_str()));
}

}  // namespace tyxo
