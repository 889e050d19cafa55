// The data folder under the common application-data folder and whole-file reads and
// writes in it. Stateless apart from the replace step, which tests may swap.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/UniqueHandle.h"

namespace tyxo {

class FileIO {
public:
    // Puts the file `from` in place of `to`; false with the system's code in GetLastError.
    using ReplaceFunction = bool (*)(const std::string& from, const std::string& to);

    static constexpr char kInvalid[] = "[INVALID]";
    static constexpr char kConfigurationFile[] = "TyxoConfiguration.txt";
    static constexpr char kVendorFolder[] = "\\Orvane Technologies";
    static constexpr char kDataFolder[] = "\\Orvane Technologies\\Tyxo Series Card Printer SDK";
    static constexpr char kOlderFolder[] = "\\Tyxo Series Card Printer SDK";
    static constexpr size_t kTextFileReadBytes = 129;
    // Files read whole (the configuration and action-id files are a few lines).
    static constexpr size_t kMaxReadBytes = 16u * 1024u * 1024u;
    // A reader in another process holds a file for a moment only: retry the replace.
    static constexpr int kReplaceTries = 40;
    static constexpr DWORD kReplacePauseMs = 25;

    FileIO();
    explicit FileIO(ReplaceFunction replace);
    virtual ~FileIO();

    // The data folder without a trailing backslash; with prepare true it is created when
    // missing and the older folder's configuration file is moved into it first. Empty when
    // the common application-data folder cannot be determined.
    std::string GetFilePath(bool prepare);
    bool PathExists(const std::string& path);
    bool CopyFileData(const std::string& sourceFolder, const std::string& fileName,
                      const std::string& targetFolder);
    // Writes to a temporary file beside the target and replaces the target only once the
    // whole text is on disk: true when the file now holds exactly the text; a failure
    // leaves the old file as it was.
    bool WriteFileData(const std::string& folder, const std::string& fileName, const std::string& text);
    // Appends one "word number" entry per line ("%s %2.2f"); stops at the first line that
    // is not a word followed by a number.
    void ReadLineData(const std::string& folder, const std::string& fileName, std::vector<std::string>& lines);
    // Every line of the file as it stands, without its line end; empty when unreadable.
    void ReadTextLines(const std::string& folder, const std::string& fileName, std::vector<std::string>& lines);
    // The normal form ("%s %2.2f") of a line that is one word followed by a number.
    static bool NormalEntry(const std::string& line, std::string& entry);
    std::string GetKeyValue(const std::string& key, const std::string& line);
    bool WriteTextFile(const std::string& folder, const std::string& name, const std::string& text);
    // The first bytes of name + ".txt" up to a zero byte, or "[INVALID]".
    std::string ReadTextFile(const std::string& folder, const std::string& name);
    bool DeleteFileData(const std::string& folder, const std::string& fileName);
    bool DeleteFileData(const std::string& folder, const std::string& name, const std::string& extension);
    bool RemoveFileDirectory(const std::string& folder);

    // The one check for file names in the data folder, every name that comes from outside
    // included: every operation above refuses a name that fails it.
    static bool IsSafeFileName(const std::string& name);
    // Opens an existing file the way every reader does: shared for reading and deleting,
    // so that a writer can replace it meanwhile.
    static UniqueFile OpenForReading(const std::string& path);
    // The system's replace step (MoveFileEx replacing the target).
    static bool SystemReplace(const std::string& from, const std::string& to);

private:
    bool ReplaceWithRetry(const std::string& from, const std::string& to);
    bool ReadWholeFile(const std::string& path, std::string& content);
    void MoveOlderFolder(const std::string& olderFolder, const std::string& vendorFolder,
                         const std::string& dataFolder);
    bool EnsureFolder(const std::string& folder);

    ReplaceFunction mReplace;
};

}  // namespace tyxo
