// The series-3 printer model: connection, identity and status, every device feature,
// the network module's pages and firmware download, on top of the command protocol.
#pragma once

#include "comm/TyxoBase.h"
#include "core/Error.h"
#include "printer/JobRegistry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tyxo {

class ConfigurationVariables;
class DeviceIOStream;
class Helpers;
class ProcessJob;
class XMLBuilder;
struct ExtStatusBlock;
struct ExtDeviceInfoBlock;

// The printer's short name, which names the first device mutex. A Job's two printer
// models share one, so that each Job keeps its own; the job thread reads it as the
// client's thread writes it.
class SymbolicName {
public:
    void set(const std::string& name) {
        std::lock_guard<std::mutex> guard(mLock);
        mName = name;
    }
    std::string get() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mName;
    }

private:
    mutable std::mutex mLock;
    std::string mName;
};

// Every device operation takes the caller's CommandStatus and Error and never throws:
// a failure is left in the Error and the rest of the operation is skipped. checkOpenFlag
// refuses a closed printer with 65001; closeComm closes a network data connection when
// the operation ends. Only EnumeratePrinters and Open throw, as their callers expect.
class T3Prn : public TyxoBase {
public:
    explicit T3Prn(DeviceIOStream* stream);
    ~T3Prn() override;
    T3Prn(const T3Prn&) = delete;
    T3Prn& operator=(const T3Prn&) = delete;

    // The owner's objects, not owned. The record and the helpers are given by the owner's
    // HelpersWiring, which keeps the two in step with the helpers' own.
    void SetProcessJob(ProcessJob* processJob) { mProcessJob = processJob; }
    void SetXMLBuilder(XMLBuilder* builder) { mXMLBuilder = builder; }
    ConfigurationVariables* GetConfigurationVariables() const { return mConfig; }

    // While one lives, this model and the helpers and XML builder that share its record read
    // and write another record: a read that clears what it fills can fill a record of its
    // own, which the caller keeps only when the read passed. Undone when it goes.
    class RecordRedirect {
    public:
        RecordRedirect(T3Prn& printer, ConfigurationVariables& record);
        ~RecordRedirect();
        RecordRedirect(const RecordRedirect&) = delete;
        RecordRedirect& operator=(const RecordRedirect&) = delete;

    private:
        T3Prn& mPrinter;
        ConfigurationVariables* mShared;
        bool mHelpersShared;
        bool mBuilderShared;
    };

    // The job, job-status, magnetic-result and graphics registries of this printer.
    JobRegistry& Registry() { return mRegistry; }
    const JobRegistry& Registry() const { return mRegistry; }

    // --- Job control, handed to the job engine (T3PrnJobs.cpp) ---
    // 13003 when the id is not registered; otherwise the engine queues the id's record.
    void AddJobToQueue(int32_t actionID, Error& error);
    // An id above 0 must be registered (13003); 0 or less cancels every job. Returns once
    // the cancelled job is no longer active.
    void SetJobCancelFlag(int32_t actionID, Error& error);
    void SetSmartCardDoneFlag();
    void SetJobReprintFlag(int32_t copies, Error& error);
    void SetJobRetryFlag(Error& error);
    int32_t GetJobsPending();
    int32_t GetJobsActive();

    // --- Connection ---
    int32_t EnumeratePrinters(std::vector<std::string>& list, bool fromOpen);
    // How long a listing waits (twice) for a printer's device mutex before it lists the
    // printer as busy in another process; tests that show the busy case shorten it.
    static constexpr uint32_t kDeviceLockMs = 30000;
    static void SetListingLockWait(uint32_t milliseconds);
    int32_t Open(std::string& name);
    bool IsOpen();
    void Close();
    void CloseEthernetStream();
    std::string GetDeviceType();
    void SetDeviceConnectedFlag(bool connected);
    bool GetDeviceConnectedFlag();
    std::string GetDeviceName() const { return mPrinter; }
    void SetSymbolicName(const std::string& name) { mSymbolicName->set(name); }
    std::string GetSymbolicName() const { return mSymbolicName->get(); }
    // From here on this model uses other's symbolic name: the two models of one Job.
    void ShareSymbolicName(T3Prn& other) { mSymbolicName = other.mSymbolicName; }
    std::vector<std::vector<std::string>> GetDeviceList() const { return mDeviceList; }
    const std::map<std::string, std::string>& GetDeviceMap() const { return mDeviceMap; }
    void SetCommDelay(uint32_t delay);
    void SetSnmpEnabled(bool enabled);
    static void SetReadMagDataTimeout(int32_t milliseconds);
    static int32_t GetReadMagDataTimeout();
    void SetInputBufferParams(uint32_t fullSleep, uint32_t zeroRetry);
    void GetInputBufferParams(uint32_t& fullSleep, uint32_t& zeroRetry) const;
    void SetHttpPort(uint32_t port);
    uint32_t GetHttpPort();
    void SetBroadcastAddress(const std::string& address);
    bool IsLittleEndian() const;
    bool SupportsExtCmds() const { return mSupportsExtCmds; }

    // --- Identity, status, sensors ---
    void GetDeviceInfo(CommandStatus& status, Error& error, bool checkOpenFlag, bool closeComm);
    void parseVersionResponse(const std::string& reply, std::string& model, std::string& firmware,
                              Error& error);
    bool GetPrintCapability(CommandStatus& status, Error& error, bool closeComm);
    void GetDeviceStatus(std::string& statusWord, CommandStatus& status, Error& error, bool closeComm);
    void parseStatusResponse(std::string& reply, CommandStatus& status, Error& error);
    void getExtStatus(CommandStatus& status, Error& error, bool closeComm);
    void getExtDeviceInfo(CommandStatus& status, Error& error, bool closeComm);
    void populateExtStatusVars(const ExtStatusBlock& block, CommandStatus& status, Error& error);
    void populateExtDevInfoVars(const ExtDeviceInfoBlock& block, CommandStatus& status, Error& error);
    void getRibbonDesc(uint32_t code, std::string& description, int32_t& initialSize);
    void GetMedia(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag);
    void GetSensorStates(std::vector<std::string>& lines, CommandStatus& status, Error& error,
                         bool closeComm);
    void parseSensorStates(const std::string& reply, std::vector<std::string>& lines, Error& error);
    void GetSensorValues(std::vector<std::string>& lines, CommandStatus& status, Error& error,
                         bool closeComm);
    void parseSensorValues(const std::string& reply, std::vector<std::string>& lines, Error& error);
    bool HasSmartCardOption(CommandStatus& status, Error& error, bool closeComm);
    bool IsSmartCardSensorBlocked(CommandStatus& status, Error& error, bool closeComm);
    bool HasMagEncoder(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag);
    void GetMagEncoderConfig(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag);
    void GetCleaningParams(CommandStatus& status, Error& error, bool closeComm);
    void parseCleanParams(const std::string& reply, Error& error);

    // --- Features ---
    void SaveData(CommandStatus& status, Error& error);
    void SetHeadResistance(uint32_t resistance, CommandStatus& status, Error& error, bool closeComm);
    void GetHeadResistance(int32_t& resistance, CommandStatus& status, Error& error, bool closeComm);
    void GetTotalCardCount(int32_t& count, CommandStatus& status, Error& error, bool closeComm);
    void GetXOffset(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag);
    void SetXOffset(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm);
    void GetYOffset(bool front, CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag);
    void SetYOffset(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm);
    void GetEndOfPrint(bool front, CommandStatus& status, Error& error, bool closeComm,
                       bool checkOpenFlag);
    void SetEndOfPrint(bool front, int16_t offset, CommandStatus& status, Error& error, bool closeComm);
    void GetOffsets(CommandStatus& status, Error& error, bool checkOpenFlag);
    void MoveCard(int32_t direction, uint32_t steps, CommandStatus& status, Error& error, bool closeComm);
    void GetCardPreFeed(bool& state, CommandStatus& status, Error& error, bool closeComm);
    void SetCardPreFeed(bool state, CommandStatus& status, Error& error, bool closeComm);
    void SetMonoBias(int16_t bias, CommandStatus& status, Error& error, bool closeComm);
    void GetMonoBias(CommandStatus& status, Error& error, bool closeComm, bool checkOpenFlag);
    void DisplayOCPMessage(CommandStatus& status, Error& error);
    void ClearOCPMessage(CommandStatus& status, Error& error, bool closeComm);
    void GetDisplayedOCPMessage(std::string& text, CommandStatus& status, Error& error, bool closeComm);
    void GetSmartCardConfiguration(CommandStatus& status, Error& error, bool closeComm,
                                   bool checkOpenFlag);
    void SetSmartCardOffset(int32_t offset, CommandStatus& status, Error& error, bool closeComm);
    void GetDisplaySettings(CommandStatus& status, Error& error, bool closeComm);
    void GetATMMode(int32_t& mode, CommandStatus& status, Error& error, bool closeComm);
    void SetATMMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm);
    void FlipCard(CommandStatus& status, Error& error, bool closeComm);
    void Reset(CommandStatus& status, Error& error, bool closeComm);
    void GetPrintCount(std::string& text, CommandStatus& status, Error& error, bool closeComm);
    void GetPrintOptimizationMode(int32_t& mode, CommandStatus& status, Error& error, bool closeComm);
    void SetPrintOptimizationMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm);
    void SetMonoSize(const std::string& mode, CommandStatus& status, Error& error, bool closeComm);
    void SetHalfPanelOffset(const std::string& front, const std::string& back, CommandStatus& status,
                            Error& error, bool closeComm);
    void GetConfiguration(std::string& xml, CommandStatus& status, Error& error, bool closeComm);
    // The same pattern; nothing in the library calls these.
    void LoadCard(CommandStatus& status, Error& error, bool closeComm);
    void EjectCard(CommandStatus& status, Error& error, bool closeComm);
    void SynchCard(CommandStatus& status, Error& error, bool closeComm);
    void SetMagEreMode(int32_t mode, CommandStatus& status, Error& error, bool closeComm);
    void SynchRibbon(CommandStatus& status, Error& error, bool closeComm);
    void GetOpParams(std::string& text, CommandStatus& status, Error& error, bool closeComm);
    void GetVarnishContrast(std::string& text, CommandStatus& status, Error& error, bool closeComm);
    void GetVarnishCount(std::string& text, CommandStatus& status, Error& error, bool closeComm);
    void GetRibbonBrake(std::string& text, CommandStatus& status, Error& error, bool closeComm);
    void GetSpeedParams(std::string& text, CommandStatus& status, Error& error, bool closeComm);
    void GetLineEnd(std::string& text, CommandStatus& status, Error& error, bool closeComm);

    // --- Network module ---
    void GetNetworkParams(CommandStatus& status, Error& error, bool closeComm);
    // Four decimal parts of one to three digits, each at most 255, and nothing else.
    static bool IsDottedIPv4(const std::string& text);
    void SetNetworkParams(const std::string& ipAddress, const std::string& subnetMask,
                          const std::string& gateway, int32_t dhcp, CommandStatus& status, Error& error);
    void getSilexFwVersion(CommandStatus& status, Error& error, bool checkOpenFlag);
    void UpgradeEthernetFirmware(const uint8_t* image, int32_t length, CommandStatus& status, Error& error);
    void parseHttpMacResponse(const std::string& reply, Error& error);
    void parseHttpFWVerResponse(const std::string& reply, Error& error);
    void parseUsbNetworkResponse(const std::string& reply, Error& error);
    void parseHttpNetworkResponse(const std::string& reply, Error& error);
    // The request texts, for the operations above and their tests.
    std::string BuildHttpGetRequest(const std::string& page);
    static std::string BuildNetworkSettingsForm(const std::string& ipAddress, const std::string& subnetMask,
                                                const std::string& gateway, int32_t dhcp);

    // --- Printer firmware ---
    // With closeComm false a network printer's data connection stays open after an image
    // that went out whole, for ReadFirmwareVerdict; a download that failed closes it, as the
    // printer may still be counting image bytes on it.
    void UpgradeFirmware(const uint8_t* image, int32_t length, CommandStatus& status, Error& error,
                         bool closeComm);
    // What the printer sent after the image, read without writing or waiting: a NAK is its
    // refusal, in error; nothing at all is no error (the printer may be restarting).
    void ReadFirmwareVerdict(CommandStatus& status, Error& error, bool closeComm);
    void sendFirmwareData(const uint8_t* image, int32_t length, CommandStatus& status, Error& error);
    static std::string FirmwareFrameHeader(uint32_t length);

private:
    friend class HelpersWiring;

    // What a feature operation hands its command wrapper besides the wrapper's own leading
    // arguments; checkOpen is false where the caller has made the open check itself.
    struct FeatureCall {
        CommandStatus& status;
        Error& error;
        bool closeComm;
        bool checkOpen = true;
    };
    // The shape the feature operations share: a fresh error, the open check, one command
    // wrapper (or printer-model read) given its leading arguments and then the call's status,
    // error and closeComm. True when it succeeded, so that the caller keeps its reply only then.
    template <typename Wrapper, typename... Leading>
    bool runFeature(const FeatureCall& call, Wrapper wrapper, Leading&&... leading) {
        call.error.reset();
        if (call.checkOpen && !checkOpen(call.error, __LINE__)) return false;
        (this->*wrapper)(std::forward<Leading>(leading)..., call.status, call.error, call.closeComm);
        return call.error.isClear();
    }
    bool checkOpen(Error& error, int line);
    void networkCheck(bool closeComm);
    void reopenDataConnection(Error& error);
    void extendedExchange(const char* command, std::size_t blockSize, std::vector<uint8_t>& block,
                          CommandStatus& status, Error& error);
    int32_t mapPrinterNumber(int32_t number);
    std::string deviceFileKeyForClose();

    ConfigurationVariables* mConfig = nullptr;
    Helpers* mHelpers = nullptr;
    ProcessJob* mProcessJob = nullptr;
    CommandStatus mOwnStatus{};
    std::string mPrinter;
    std::map<std::string, std::string> mDeviceMap;
    XMLBuilder* mXMLBuilder = nullptr;
    bool mOpenFlag = false;
    std::vector<std::vector<std::string>> mDeviceList;
    uint32_t mInputBufferFullSleep = 0;
    uint32_t mInputBufferZeroRetry = 0;
    bool mSupportsExtCmds = false;
    bool mDeviceFileWritten = false;
    JobRegistry mRegistry;
    std::shared_ptr<SymbolicName> mSymbolicName = std::make_shared<SymbolicName>();
};

}  // namespace tyxo
