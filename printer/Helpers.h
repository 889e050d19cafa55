// The Job's helper object: non-owning pointers to the Job's records, raster library,
// active printer model and streams, a command status and a registry key of its own.
// Its operations are spread over Helpers*.cpp files by subject.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CommandStatus.h"
#include "core/RegistryKey.h"
#include "core/SpoolerRegistry.h"

namespace tyxo {

class ConfigurationVariables;
class Error;
class JobVariables;
class Raster;
class T3Prn;
class TyxoEthernetStream;
class TyxoUSBStream;

class Helpers {
public:
    // Printer conditions that become a method's alarm code instead of failing it.
    static constexpr std::array<int32_t, 14> kRecoverableAlarms = {
        4001, 4014, 5001, 5002, 5004, 7005, 7008, 7025, 7026, 7028, 7039, 9001, 9002, 9105,
    };

    Helpers();
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    virtual ~Helpers();

    // --- Alarm bridge (Helpers.cpp, HelpersAlarm.cpp; GetAlarmCode, which asks the printer
    // model, in HelpersAlarmCode.cpp) ---
    static bool isRecoverableAlarm(Error error);
    // A recoverable alarm goes into status.alarmCode and the error is cleared; any
    // other error is thrown as a copy.
    static void CheckForError(Error& error, CommandStatus& status);
    // The printer's present alarm code from a fresh status query; a failed query is
    // left in error and the code returned is the one kept before.
    int16_t GetAlarmCode(Error& error, bool closeComm);
    // The message-table text of a status code.
    static void GetMessageString(const char* eventSourceName, const GUID* classId, int32_t code,
                                 std::wstring& text);
    // The system's text (line end included) for the thread's last error; empty for none.
    static std::string GetLastErrorDesc();

    // --- Per-device files in the data folder (HelpersDeviceFile.cpp) ---
    static std::string MakeFileName(const std::string& deviceKey);
    // An empty device name deletes the file.
    static bool WriteDeviceFile(const std::string& deviceKey, const std::string& deviceName);
    // The device name held in the file, or "[INVALID]".
    static std::string ReadDeviceFile(const std::string& deviceKey);

    // --- Small helpers (HelpersUtilities.cpp; readUInt32, which asks the printer model's
    // byte order, in HelpersPrinterModel.cpp) ---
    // Reads a whole firmware file, opened by its wide name, into buffer; failures go into
    // error under methodName.
    static void ReadFirmwareFile(const std::wstring& path, std::vector<uint8_t>& buffer, uint32_t& size,
                                 const char* methodName, Error& error);
    // 1, 0 or -1 as current's major, minor and build fields compare with other's.
    static int32_t CompareFwVersions(const std::string& current, const std::string& other);
    static bool Is64BitOS() { return ::tyxo::Is64BitOS(); }
    // A WM_QUIT that the waits of one method took from the calling thread's queue. Once
    // one is taken, the later waits take no messages, so that the client's own loop still
    // sees it: the keeper posts it again, with its exit code, when it ends (its owner
    // keeps it until just before the method returns).
    class KeptQuit {
    public:
        KeptQuit() = default;
        ~KeptQuit();
        KeptQuit(const KeptQuit&) = delete;
        KeptQuit& operator=(const KeptQuit&) = delete;
        bool taken() const { return mTaken; }
        void take(int32_t exitCode);

    private:
        bool mTaken = false;
        int32_t mExitCode = 0;
    };
    // Waits while the calling thread's messages are translated and dispatched as a message
    // loop does, until a WM_QUIT is taken into kept.
    static void Wait(uint32_t milliseconds, KeptQuit& kept);
    // One wait with a keeper of its own: a WM_QUIT it takes is posted again as it returns.
    static void Wait(uint32_t milliseconds);
    // The 32-bit field at offset of the size bytes at data; false, with value untouched,
    // when the four bytes are not all inside them.
    bool readUInt32(const uint8_t* data, size_t size, int32_t offset, uint32_t& value) const;
    // Tokens are the runs of non-delimiters; at most capacity of them are stored.
    static void SplitString(const std::string& text, const std::string& delimiters, std::string* tokens,
                            uint32_t capacity, uint32_t& count);
    // The printer's model is one of those with a print-optimization setting.
    bool isListedModel() const;

    // --- Configuration file and action ids (HelpersConfig.cpp; the start-up values and
    // time-outs, which wire the printer model, in HelpersStartup.cpp) ---
    // Hand the start-up values and the I/O time-outs of the configuration file, defaults
    // for missing keys, to the printer model and the streams.
    void GetStartupParams();
    void GetIoTimeouts();
    // Overwrites each argument whose key is in the file; true when maxDevices is not 0.
    bool GetBroadcastValues(uint32_t& retries, float& timeout, uint32_t& maxDevices);
    // Rewrites the three broadcast keys (the caller has checked their ranges); every other
    // setting stays, in its normal form. Throws Error 65017 when the file lock is not had.
    bool WriteBroadcastValues(uint32_t retries, float timeout, uint32_t maxDevices);
    // The next action id (1 to 999) for the printer in the record, or -1; not stored.
    int32_t GetNextActionID();
    bool SetActionID(uint32_t id);

    // --- Raster library and its files in the data folder (HelpersResources.cpp; the
    // write-out through the Raster in HelpersRaster.cpp) ---
    // Writes out every file of the resource table through the Raster (a Raster of its own
    // when none is set); a file that cannot be written is passed over.
    void LoadTyxo3Resources(bool overwrite);
    // Deletes every file of the resource table; one that cannot go is passed over.
    void RemoveTyxo3Resources();

    // --- Device names and Windows printer lookups (HelpersDeviceName.cpp; the members that
    // ask the printer model or the network layer in HelpersPrinterModel.cpp). The
    // lookups read the spooler's keys through mRegKey and never throw ---
    // Checks and normalises a client's device name: a family Windows printer's name becomes
    // its device name (written back into deviceName). Throws only Error 65008 for an empty name.
    void ValidateDeviceName(std::wstring* deviceName, std::wstring& wideName, std::string& narrowName,
                            bool& isNetwork);
    // Normalises name in place; true when it is then a network address.
    bool isNetworkDevice(std::string& name);
    static bool isValidIPAddress(const std::string& text);
    // Keeps the address of a network name: drops a Windows queue's "serial, " before it and
    // the port after it ("[address]:port" included). Returns the port text, empty for none.
    static std::string cutNetworkName(std::string& name);
    // The Windows printer serving the device; empty when none.
    std::string FindDriverName(const std::string& deviceName);
    static void enumeratePrinters(std::vector<std::string>& names, uint32_t& count);
    bool isTyxoDriverName(const std::string& name);
    // The device name of a family Windows printer; empty when none.
    std::string getDevNameFromDrvName(const std::string& printerName);
    static void getParentIdPrefix(std::string& instanceId);

    // --- Job-parameter checks (HelpersValidation.cpp, as the print-type check asks
    // the printer model): a refusal is left in error under methodName; nothing throws ---
    static std::string GetPrintTypeName(uint32_t printType);
    void ValidatePrintType(const std::string& printTypeName, uint32_t printType, const char* methodName,
                           Error& error);
    // image holds the client's BMP file of count bytes.
    static void ValidateImageBpp(const uint8_t* image, size_t count, const std::string& printTypeName,
                                 uint32_t printType, const char* methodName, Error& error);
    void validateMagEncoderType(int32_t encodingType, const char* methodName, Error& error);
    // A null track counts as empty; the accepted tracks are stored in the job record.
    void ConvertTrackData(const std::wstring* track1, const std::wstring* track2, const std::wstring* track3,
                          const char* methodName, Error& error);
    void validateMagData(const std::string& track1, const std::string& track2, const std::string& track3,
                         const char* methodName, Error& error);
    static bool isInCharacterSet(const std::string& text, const std::string& alphabet);
    static bool isMagDataMissing(int32_t dataSource, const std::string& track1, const std::string& track2,
                                 const std::string& track3);
    // The printer model in use speaks the extended commands (HelpersPrinterModel.cpp).
    bool printerSupportsExtCmds() const;

    // Filled by the Job during its start-up; none is owned.
    ConfigurationVariables* mConfigVars;
    JobVariables* mJobVars;
    Raster* mRaster;
    T3Prn* mPrinter;  // the printer model in use
    T3Prn* mUsbPrinter;  // the Job's USB printer model, which the USB queue lookup lists on
    TyxoUSBStream* mUSBStream;
    TyxoEthernetStream* mEthernetStream;
    CommandStatus mStatus;
    RegistryKey mRegKey;  // the printer lookups' key, closed after each value read
};

}  // namespace tyxo
