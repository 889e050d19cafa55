// Reading "TyxoConfiguration.txt": its entries in normal form ("TCPPort: 9100.00") and
// the value of the first of several keys that an entry holds.
#pragma once

#include <string>
#include <vector>

namespace tyxo {

class ConfigurationFile {
public:
    // The file's entries; empty when the file is missing or its first line does not fit.
    static std::vector<std::string> ReadLines();
    // Every line of the file as it stands (for a rewrite that must keep what it does not know).
    static std::vector<std::string> ReadTextLines();
    // The index of the first of `keys` that `line` contains, with its value; -1 for none.
    static int MatchKey(const std::string& line, const char* const* keys, int count, std::string& value);
    // Integer settings are the leading whole number of the normal form: "9100.00" is 9100.
    static long IntegerValue(const std::string& value);
    static float FloatValue(const std::string& value);
};

}  // namespace tyxo
