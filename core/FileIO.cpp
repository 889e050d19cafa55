// Data folder lookup and whole-file text access.
#include "core/FileIO.h"

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/CaughtError.h"
#include "core/DebugTrace.h"

namespace tyxo {

namespace {

// The shell's folder function is called directly: the shell library is a known system
// library, so it is never taken from the search path of the client.
bool ShellFolder(int csidl, std::string& path) {
    // MAX_PATH characters is the buffer size that SHGetFolderPathA requires of its caller.
    char buffer[MAX_PATH] = {};
    const HRESULT hr = ::SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (FAILED(hr)) {
        DebugTrace("FileIO - SHGetFolderPathA(%d) failed, hr:0x%08lx", csidl, static_cast<unsigned long>(hr));
        return false;
    }
    // Assigned only on success; after a failure the caller's string is as it was.
    path = buffer;
    return true;
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

// A name of the writer's own beside the target, so that two writers never share one;
// attempt 0 is the plain name, later attempts add a number.
std::string TemporaryName(const std::string& folder, const std::string& fileName, unsigned attempt) {
    // With process 1200 and thread 3400, "a.txt" becomes "~a.txt.1200-3400.tmp" at attempt 0 and
    // "~a.txt.1200-3400-2.tmp" at attempt 2. The thread id keeps two threads of one process apart.
    char suffix[64];
    if (attempt == 0)
        std::snprintf(suffix, sizeof(suffix), ".%lu-%lu.tmp", ::GetCurrentProcessId(), ::GetCurrentThreadId());
    else
        std::snprintf(suffix, sizeof(suffix), ".%lu-%lu-%u.tmp", ::GetCurrentProcessId(), ::GetCurrentThreadId(),
                      attempt);
    return Join(folder, "~" + fileName + suffix);
}

// The data folder may be writable by other users: a temporary file is always a new one of
// this writer's own, never one that someone prepared under the name (it could be a link,
// or stay open for writing by its maker). A name in use is passed over for the next.
constexpr unsigned kTemporaryNameTries = 100;

// On success `temporary` names the open file, which the caller must rename or delete. On failure
// it is empty and the returned handle is invalid.
UniqueFile CreateTemporaryFile(const std::string& folder, const std::string& fileName, std::string& temporary) {
    for (unsigned attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        temporary = TemporaryName(folder, fileName, attempt);
        // CREATE_NEW fails when the name exists, which is what rules out opening a prepared file.
        // Share mode 0 keeps other handles off the file until this one closes.
        UniqueFile file(::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return file;
        const DWORD error = ::GetLastError();
        // Access denied counts as a name in use because a file still waiting for its deletion
        // reports it. A folder that refuses new files reports it too, so there all the attempts
        // are used up before the failure is returned. Other errors, such as a missing folder,
        // would not change with another name and end the loop.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) break;
        DebugTrace("FileIO - temporary name %s in use (%lu)", temporary.c_str(), error);
    }
    temporary.clear();
    return UniqueFile();
}

bool WriteAll(HANDLE file, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // WriteFile takes a 32-bit length, so one call gets at most 1 GiB: a text of 2.5 GiB goes
        // out as 1, 1 and 0.5 GiB when each call writes its full chunk.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD written = 0;
        // A successful call that wrote nothing counts as a failure; otherwise the loop would never
        // end.
        if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// These errors can pass once another process closes the target, so a new attempt makes sense. For
// other errors ReplaceWithRetry gives up at once.
bool IsRetryableReplaceError(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Device names that Windows resolves in every folder, with or without an extension.
constexpr std::array<const char*, 26> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5",
    "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
    "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$",
};
// COM and LPT with a superscript digit one to three (code page 1252) count as well.
constexpr char kSuperscriptDigits[] = "\xB9\xB2\xB3";
// Separators and the colon could lead to another folder, drive or stream; the rest are characters
// that Windows does not allow in a file name.
constexpr char kRefusedCharacters[] = "\\/:<>\"|?*";

// Only the part before the first dot is compared, in upper case: "nul .tar.gz" gives "nul ", then
// "nul", then "NUL", and is reserved. "console.txt" gives "CONSOLE" and is not.
bool IsReservedName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    // Windows drops trailing blanks before it compares a base name with the devices.
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // The unsigned parameter matters: toupper is undefined for the negative values that a signed
    // char has from 0x80 up.
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* reserved : kReservedNames) {
        if (base == reserved) return true;
    }
    // The length test keeps longer names such as "COMB1" out and makes base[3] a valid index.
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        return std::string(kSuperscriptDigits).find(base[3]) != std::string::npos;
    }
    return false;
}

}  // namespace

FileIO::FileIO() : FileIO(&FileIO::SystemReplace) {}

// A null function falls back to the system's replace, so mReplace can be called without a check.
FileIO::FileIO(ReplaceFunction replace) : mReplace(replace ? replace : &FileIO::SystemReplace) {
    DebugTrace("FileIO::FileIO");
}

FileIO::~FileIO() { DebugTrace("FileIO::~FileIO"); }

// Judges a bare file name, not a path. The methods that take a file name run this check before
// they join it to a folder, so the result stays inside that folder.
bool FileIO::IsSafeFileName(const std::string& name) {
    DebugTrace("FileIO::IsSafeFileName - name:%s", name.c_str());
    if (name.empty()) return false;
    // As a signed char, a byte from 0x80 up would be negative and fail the control character test,
    // refusing accented letters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string(kRefusedCharacters).find(static_cast<char>(c)) != std::string::npos) return false;
    }
    if (name.find("..") != std::string::npos) return false;
    // Windows drops trailing dots and blanks, so "a.txt." would reach the file "a.txt" under a
    // second name.
    if (name.back() == '.' || name.back() == ' ') return false;
    return !IsReservedName(name);
}

UniqueFile FileIO::OpenForReading(const std::string& path) {
    DebugTrace("FileIO::OpenForReading - path:%s", path.c_str());
    // Other readers are admitted, and the file may be renamed or deleted while it is read. Writing
    // is not shared, so the open fails while another handle has write access.
    return UniqueFile(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool FileIO::SystemReplace(const std::string& from, const std::string& to) {
    // Copying is not allowed here, so both paths must be on one volume; the temporary file lies
    // beside its target for that reason. Write-through makes the call return only after the move
    // has reached the disk.
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Without `prepare` the path is only put together and nothing on disk changes. With it, a
// configuration file in the older folder is moved over and missing folders are created. A folder
// that cannot be created does not empty the result, so a returned path need not exist.
std::string FileIO::GetFilePath(bool prepare) {
    DebugTrace("FileIO::GetFilePath - prepare:%d", prepare ? 1 : 0);
    std::string dataFolder;
    try {
        std::string commonAppData;
        if (!ShellFolder(CSIDL_COMMON_APPDATA, commonAppData)) return dataFolder;
        const std::string vendorFolder = commonAppData + kVendorFolder;
        dataFolder = commonAppData + kDataFolder;
        if (!prepare) return dataFolder;

        std::string commonDocuments;
        if (ShellFolder(CSIDL_COMMON_DOCUMENTS, commonDocuments)) {
            const std::string olderFolder = commonDocuments + kOlderFolder;
            if (PathExists(olderFolder)) MoveOlderFolder(olderFolder, vendorFolder, dataFolder);
        }
        // CreateDirectoryA makes only the last level of a path, so the vendor folder has to come
        // first. This also covers a move that stopped early.
        if (!PathExists(dataFolder) && EnsureFolder(vendorFolder)) EnsureFolder(dataFolder);
    } catch (...) {
        // An empty path is this operation's failure; a path half built must not be used.
        CaughtStatusCode("FileIO::GetFilePath");
        dataFolder.clear();
    }
    return dataFolder;
}

// The older file is deleted only after its copy was written, so a failure at an earlier step
// leaves it in place.
void FileIO::MoveOlderFolder(const std::string& olderFolder, const std::string& vendorFolder,
                             const std::string& dataFolder) {
    DebugTrace("FileIO::MoveOlderFolder - from:%s", olderFolder.c_str());
    if (!EnsureFolder(vendorFolder) || !EnsureFolder(dataFolder)) return;
    if (!PathExists(dataFolder) || !CopyFileData(olderFolder, kConfigurationFile, dataFolder)) return;
    DeleteFileData(olderFolder, kConfigurationFile);
    // Fails while other files remain; the move is complete all the same.
    RemoveFileDirectory(olderFolder);
}

bool FileIO::EnsureFolder(const std::string& folder) {
    if (PathExists(folder)) return true;
    // Another process may create the folder between the check and this call; that it already
    // exists is then a success.
    return ::CreateDirectoryA(folder.c_str(), nullptr) != FALSE || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

bool FileIO::PathExists(const std::string& path) {
    DebugTrace("FileIO::PathExists - path:%s", path.c_str());
    // True for a file as well as a folder. A path whose attributes cannot be read counts as
    // missing.
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileIO::ReadWholeFile(const std::string& path, std::string& content) {
    UniqueFile file = OpenForReading(path);
    if (!file) return false;
    LARGE_INTEGER size{};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > kMaxReadBytes) {
        return false;
    }
    std::string buffer(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < buffer.size()) {
        DWORD read = 0;
        // One call may deliver less than was asked for, hence the loop. Reading zero bytes means
        // the file ended before its measured size; the read then fails instead of returning text
        // padded with zeros.
        if (!::ReadFile(file.get(), buffer.data() + done, static_cast<DWORD>(buffer.size() - done), &read,
                        nullptr) ||
            read == 0) {
            return false;
        }
        done += read;
    }
    // Reached only after a complete read; on failure the caller's string is unchanged.
    content = std::move(buffer);
    return true;
}

bool FileIO::CopyFileData(const std::string& sourceFolder, const std::string& fileName,
                          const std::string& targetFolder) {
    DebugTrace("FileIO::CopyFileData - from:%s, file:%s, to:%s", sourceFolder.c_str(), fileName.c_str(),
               targetFolder.c_str());
    if (!IsSafeFileName(fileName)) return false;
    std::string content;
    if (!ReadWholeFile(Join(sourceFolder, fileName), content)) return false;
    // Writing through WriteFileData means the target is replaced as a whole and never seen half
    // copied.
    return WriteFileData(targetFolder, fileName, content);
}

// Makes up to kReplaceTries attempts, with a pause between two attempts but none after the last.
bool FileIO::ReplaceWithRetry(const std::string& from, const std::string& to) {
    for (int attempt = 1;; ++attempt) {
        if (mReplace(from, to)) return true;
        // Read right after the replace, before another call can change it. A function given to the
        // constructor must therefore leave its reason in the thread's last error too.
        const DWORD error = ::GetLastError();
        DebugTrace("FileIO::ReplaceWithRetry - attempt:%d, error:%lu", attempt, error);
        if (!IsRetryableReplaceError(error) || attempt >= kReplaceTries) return false;
        ::Sleep(kReplacePauseMs);
    }
}

// The text goes to a temporary file that then takes the target's name, so a reader finds either
// the old content or the new. If a step fails, the target keeps its old content and the temporary
// file is deleted.
bool FileIO::WriteFileData(const std::string& folder, const std::string& fileName, const std::string& text) {
    DebugTrace("FileIO::WriteFileData - folder:%s, file:%s, length:%u", folder.c_str(), fileName.c_str(),
               static_cast<unsigned>(text.size()));
    if (!IsSafeFileName(fileName)) return false;
    const std::string target = Join(folder, fileName);
    std::string temporary;
    {
        // The inner block closes the handle before the replace. The file is opened without
        // sharing, so renaming it while it is open would fail.
        UniqueFile file = CreateTemporaryFile(folder, fileName, temporary);
        if (!file) return false;
        // Flushed before the replace, so that the new name never points at missing data.
        if (!WriteAll(file.get(), text) || !::FlushFileBuffers(file.get())) {
            // Closed first, because a file open without delete sharing cannot be deleted.
            file.reset();
            ::DeleteFileA(temporary.c_str());
            return false;
        }
    }
    if (!ReplaceWithRetry(temporary, target)) {
        ::DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

// Reads pairs of a word and a number and appends each as "word 0.00"; entries already in `lines`
// stay. Line breaks count as any other blank. The first pair that does not parse ends the reading:
// "Speed 1.5\r\nWidth abc" adds only "Speed 1.50".
void FileIO::ReadLineData(const std::string& folder, const std::string& fileName, std::vector<std::string>& lines) {
    DebugTrace("FileIO::ReadLineData - folder:%s, file:%s", folder.c_str(), fileName.c_str());
    if (!IsSafeFileName(fileName)) return;
    std::string content;
    if (!ReadWholeFile(Join(folder, fileName), content)) return;
    // Text-mode reading ends at the first Ctrl-Z.
    content = content.substr(0, content.find('\x1A'));
    const char* cursor = content.c_str();
    for (;;) {
        char word[260] = {};
        float number = 0.0f;
        int used = 0;
        // The %n is not counted in the result, so 2 means that both word and number were read. The
        // width 259 leaves room for the terminator in word[260].
        if (std::sscanf(cursor, "%259s %f%n", word, &number, &used) != 2) break;
        // Large enough for the longest pair: 259 characters, a blank and at most 43 for a float
        // (sign, 39 digits, point, 2 decimals) make 303, plus the terminator.
        char entry[400];
        std::snprintf(entry, sizeof(entry), "%s %2.2f", word, static_cast<double>(number));
        lines.emplace_back(entry);
        // Goes on right behind the number; %s skips the blanks and line breaks that follow.
        cursor += used;
    }
}

// Empty lines are kept, but a final line break adds none: "a\r\n\r\nb\n" gives "a", "" and "b".
// The lines are appended to what the caller passed.
void FileIO::ReadTextLines(const std::string& folder, const std::string& fileName, std::vector<std::string>& lines) {
    DebugTrace("FileIO::ReadTextLines - folder:%s, file:%s", folder.c_str(), fileName.c_str());
    if (!IsSafeFileName(fileName)) return;
    std::string content;
    if (!ReadWholeFile(Join(folder, fileName), content)) return;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // A last line without a line break ends at the end of the text; `start` then lies beyond
        // the size and the loop stops.
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
}

// Accepts a line that is exactly one pair and gives it the form ReadLineData produces. The blank
// before %n takes in trailing blanks and line ends, so `used` equals the length only if nothing
// else follows: "Speed 1.5 x" uses 10 of 11 characters and is refused. `entry` is set only on
// success.
bool FileIO::NormalEntry(const std::string& line, std::string& entry) {
    char word[260] = {};
    float number = 0.0f;
    int used = 0;
    if (std::sscanf(line.c_str(), "%259s %f %n", word, &number, &used) != 2 ||
        static_cast<size_t>(used) != line.size())
        return false;
    char text[400];
    std::snprintf(text, sizeof(text), "%s %2.2f", word, static_cast<double>(number));
    entry = text;
    return true;
}

// Finds the first occurrence of the key, wherever it stands, and returns the text up to the next
// "\r\n" or the end. For "Port=" in "Port=91\r\nHost=x", start is 5 and end is 7, giving "91". A
// missing key and an empty value both give an empty string.
std::string FileIO::GetKeyValue(const std::string& key, const std::string& line) {
    DebugTrace("FileIO::GetKeyValue - key:%s", key.c_str());
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size();
    const size_t end = line.find("\r\n", at);
    if (end == std::string::npos) return line.substr(start);
    // The search for the line end begins at the key, so a key that itself contains "\r\n" puts
    // `end` before `start`; the subtraction would then wrap around.
    return end > start ? line.substr(start, end - start) : std::string();
}

bool FileIO::WriteTextFile(const std::string& folder, const std::string& name, const std::string& text) {
    DebugTrace("FileIO::WriteTextFile - folder:%s, name:%s", folder.c_str(), name.c_str());
    // The name is checked with its extension: "CON" is refused as "CON.txt", and "a." as "a..txt".
    return WriteFileData(folder, name + ".txt", text);
}

// Failures return kInvalid, while an empty file returns an empty string. At most
// kTextFileReadBytes bytes are read; the rest of a longer file is left out.
std::string FileIO::ReadTextFile(const std::string& folder, const std::string& name) {
    DebugTrace("FileIO::ReadTextFile - folder:%s, name:%s", folder.c_str(), name.c_str());
    const std::string fileName = name + ".txt";
    if (!IsSafeFileName(fileName)) return kInvalid;
    UniqueFile file = OpenForReading(Join(folder, fileName));
    if (!file) return kInvalid;
    char buffer[kTextFileReadBytes] = {};
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr)) return kInvalid;
    // The text ends at the first zero byte or after `read` bytes. The bound is needed because a
    // full buffer has no terminator.
    return std::string(buffer, ::strnlen(buffer, read));
}

bool FileIO::DeleteFileData(const std::string& folder, const std::string& fileName) {
    DebugTrace("FileIO::DeleteFileData - folder:%s, file:%s", folder.c_str(), fileName.c_str());
    if (!IsSafeFileName(fileName)) return false;
    return ::DeleteFileA(Join(folder, fileName).c_str()) != FALSE;
}

// The extension comes without its dot. The joined name is checked by the other overload.
bool FileIO::DeleteFileData(const std::string& folder, const std::string& name, const std::string& extension) {
    return DeleteFileData(folder, name + "." + extension);
}

bool FileIO::RemoveFileDirectory(const std::string& folder) {
    DebugTrace("FileIO::RemoveFileDirectory - folder:%s", folder.c_str());
    // Windows removes only empty folders, so a folder that still holds files stays and the result
    // is false.
    return ::RemoveDirectoryA(folder.c_str()) != FALSE;
}

}  // namespace tyxo
