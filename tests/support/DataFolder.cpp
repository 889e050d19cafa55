// Data folder set-up and raw file access for tests.
#include "tests/support/DataFolder.h"

#include <fstream>
#include <iterator>

#include "core/FileIO.h"  // brings winsock2.h before windows.h

#include <shlobj.h>

namespace tyxo::test {

namespace {

// Tests get a clean slate by removing the product's folders below the Windows common folders, and
// they read and write files there without going through the product's own file code.
// ResetDataFolders builds each path from a shell folder and a FileIO constant, and RemoveTree then
// walks it with ListFolder.
std::string ShellFolder(int csidl) {
    char buffer[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return std::string();
    return buffer;
}

}  // namespace

void RemoveTree(const std::string& folder) {
    // ListFolder returns a finished list with its search handle closed, so deleting entries does
    // not disturb the search. A missing folder gives an empty list, which makes the call harmless.
    for (const std::string& name : ListFolder(folder)) {
        const std::string path = folder + "\\" + name;
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            RemoveTree(path);
        } else {
            ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileA(path.c_str());
        }
    }
    ::RemoveDirectoryA(folder.c_str());
}

std::string DataFolderPath() { return ShellFolder(CSIDL_COMMON_APPDATA) + FileIO::kDataFolder; }
std::string VendorFolderPath() { return ShellFolder(CSIDL_COMMON_APPDATA) + FileIO::kVendorFolder; }
std::string OlderFolderPath() { return ShellFolder(CSIDL_COMMON_DOCUMENTS) + FileIO::kOlderFolder; }

void ResetDataFolders() {
    RemoveTree(DataFolderPath());
    RemoveTree(VendorFolderPath());
    RemoveTree(OlderFolderPath());
}

void WriteRawFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps line ends as given, and an existing file is replaced. The folder must
    // already exist.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadRawFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The marker tells a missing file from an empty one.
    if (!file) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    HANDLE find = ::FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = data.cFileName;
        // Without this test RemoveTree would descend into the folder itself and its parent.
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return names;
}

}  // namespace tyxo::test
