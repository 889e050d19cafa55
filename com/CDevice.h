// The Device object: the printer's status, identity, settings, card movement, operator
// panel, raw commands, network settings and firmware, through the printer model its Job
// lends it. Every member runs the one Device frame; what differs per member is a row of
// its table (com/CDevice.cpp).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "TyxoPrinter.h"
#include "com/CallLock.h"
#include "com/JobContext.h"
#include "com/MethodFrame.h"
#include "comserver/ComObject.h"
#include "comserver/Dispatch.h"
#include "core/CommandStatus.h"
#include "core/Error.h"
#include "core/ErrorReporting.h"

namespace tyxo {
class ConfigurationVariables;
class Helpers;
class T3Prn;
}  // namespace tyxo

namespace tyxo::com {

class CDevice : public comserver::SupportErrorInfo<IDevice>,
                public comserver::DualDispatch<IDevice>,
                public ErrorReporting,
                public comserver::ObjectRoot {
public:
    using Interfaces = comserver::DualInterfaceTable<CDevice, IDevice>;
    static const CLSID& classId() { return CLSID_Device; }
    static constexpr const char* kSourceFile = ".\\Device";

    explicit CDevice(HRESULT& result);
    ~CDevice() override;

    STDMETHODIMP get_HeadResistance(LONG* resistance) override;
    STDMETHODIMP put_HeadResistance(LONG a) override;
    STDMETHODIMP GetNetworkParams(BSTR* MAC, BSTR* ipAddress, BSTR* submask, BSTR* gateway, VARIANT_BOOL* dhcpEnabled,
                                  short* alarmCode) override;
    STDMETHODIMP SetNetworkParams(BSTR ipAddress, BSTR submask, BSTR gateway, BoolTypeEnum dhcpEnabled,
                                  short* alarmCode) override;
    STDMETHODIMP GetDeviceInfo(BSTR* vendor, BSTR* model, BSTR* serialNumber, BSTR* MAC, BSTR* headSerialNumber,
                               BSTR* oemCode, BSTR* firmwareVersion, short* alarmCode) override;
    STDMETHODIMP GetMagneticEncoderConfiguration(BSTR* headType, BSTR* stripeLocation, short* alarmCode) override;
    STDMETHODIMP GetTotalCardCount(LONG* cardCount, short* alarmCode) override;
    STDMETHODIMP GetStatusMessageString(LONG statusCode, BSTR* message) override;
    STDMETHODIMP GetPrinterStatus(BSTR* status, LONG* errorCode, LONG* jobsPending, LONG* jobsActive,
                                  LONG* jobsComplete, LONG* jobErrors, LONG* jobsTotal, LONG* nextActionID,
                                  short* alarmCode) override;
    STDMETHODIMP GetRibbonParams(LONG* type, BSTR* description, BSTR* oem, LONG* initialSize, LONG* panelsRemaining,
                                 short* alarmCode) override;
    STDMETHODIMP GetSensorStates(VARIANT* sensorStates, short* alarmCode) override;
    STDMETHODIMP GetSensorValues(VARIANT* sensorValues, short* alarmCode) override;
    STDMETHODIMP GetSmartCardConfiguration(BSTR* encoderType, short* alarmCode) override;
    STDMETHODIMP UpgradeFirmware(BSTR firmwareFile, short* alarmCode) override;
    STDMETHODIMP SetXOffset(SideEnum side, short xOffset, short* alarmCode) override;
    STDMETHODIMP GetXOffset(SideEnum side, short* xOffset, short* alarmCode) override;
    STDMETHODIMP MoveCard(CardDirectionEnum direction, LONG steps, short* alarmCode) override;
    STDMETHODIMP GetYOffset(SideEnum side, short* yOffset, short* alarmCode) override;
    STDMETHODIMP SetYOffset(SideEnum side, short yOffset, short* alarmCode) override;
    STDMETHODIMP BuildOCPMessage(BSTR message, OCPDisplayModeEnum dispMode) override;
    STDMETHODIMP DisplayOCPMessage(short* alarmCode) override;
    STDMETHODIMP ClearOCPMessage(short* alarmCode) override;
    STDMETHODIMP GetConfiguration(BSTR* xmlConfig, short* alarmCode) override;
    STDMETHODIMP get_CardPreFeed(VARIANT_BOOL* enabled) override;
    STDMETHODIMP put_CardPreFeed(VARIANT_BOOL a) override;
    STDMETHODIMP get_SmartCardOffset(LONG* offset) override;
    STDMETHODIMP put_SmartCardOffset(LONG a) override;
    STDMETHODIMP get_ATMMode(ATMModeEnum* mode) override;
    STDMETHODIMP put_ATMMode(ATMModeEnum a) override;
    STDMETHODIMP get_PrintCapability(TransferTypeEnum* pVal) override;
    STDMETHODIMP GetDisplayedOCPMessage(BSTR* message, short* alarmCode) override;
    STDMETHODIMP UpgradeEthernetFirmware(BSTR firmwareFile, short* alarmCode) override;
    STDMETHODIMP get_EndOfPrint(short* pVal) override;
    STDMETHODIMP put_EndOfPrint(short a) override;
    STDMETHODIMP get_MonoBias(short* pVal) override;
    STDMETHODIMP put_MonoBias(short a) override;
    STDMETHODIMP SendCommand(BSTR command, BSTR* cmdResponse, short* alarmCode) override;
    STDMETHODIMP GetErrorCount(LONG* errorCount, short* alarmCode) override;
    STDMETHODIMP get_PrintOptimizationMode(PrintOptimizationModeEnum* pVal) override;
    STDMETHODIMP put_PrintOptimizationMode(PrintOptimizationModeEnum a) override;

    // Set and cleared by the Job that created this object; empty for any other.
    void attach(const JobContext& context);
    void detach();
    const JobContext& context() const { return mContext; }

    // --- What the method frame asks of the object ---
    std::string frameSymbolicName() const;
    std::string frameDeviceName() const;
    bool frameIsOpen() const;
    CallLock* frameCallLock() const { return mCallLock.get(); }

    // The call lock of the Job that created this object, given once at its creation.
    void setCallLock(SharedCallLock lock) { mCallLock = std::move(lock); }

    // The status record every member hands the printer model.
    const CommandStatus& commandStatus() const { return mCommandStatus; }

    // How a member reads and reports its alarm code.
    enum class Alarm : uint8_t {
        None,       // no alarm code, or the member writes it itself
        StartEnd,   // status query, record zeroed, checked; the call's alarm at the end
        EndOnly,    // no query: 0, then the call's alarm at the end
        QueryEnd,   // the status query's code, unchecked; the call's alarm at the end
        Record,     // record zeroed, no query; the call's alarm (0 included) at the end
        Raised,     // no alarm code to carry one: a recoverable alarm fails the member
    };
    // The members in the order of the interface's slots.
    enum class Member : uint8_t {
        GetHeadResistance, SetHeadResistance, GetNetworkParams, SetNetworkParams, GetDeviceInfo,
        GetMagneticEncoderConfiguration, GetTotalCardCount, GetStatusMessageString, GetPrinterStatus,
        GetRibbonParams, GetSensorStates, GetSensorValues, GetSmartCardConfiguration, UpgradeFirmware,
        SetXOffset, GetXOffset, MoveCard, GetYOffset, SetYOffset, BuildOCPMessage, DisplayOCPMessage,
        ClearOCPMessage, GetConfiguration, GetCardPreFeed, SetCardPreFeed, GetSmartCardOffset,
        SetSmartCardOffset, GetATMMode, SetATMMode, GetPrintCapability, GetDisplayedOCPMessage,
        UpgradeEthernetFirmware, GetEndOfPrint, SetEndOfPrint, GetMonoBias, SetMonoBias, SendCommand,
        GetErrorCount, GetPrintOptimizationMode, SetPrintOptimizationMode, Count
    };
    struct Row {
        Member member;  // the slot the row sits in
        const char* reportName;
        Alarm alarm;
        bool locked;  // the device pair and the open check
    };
    class Call;

private:
    template <class Checks, class Body>
    HRESULT run(Member member, short* alarmCode, Checks&& checks, Body&& body);

    JobContext mContext;
    SharedCallLock mCallLock;
    CommandStatus mCommandStatus{};
};

// One member's call: its Error, the object's record and the first recoverable alarm the
// call met. Every exchange clears the record it is given, so an alarm that one printer
// operation left there is gone after the next; the call keeps it for the alarm end.
class CDevice::Call {
public:
    Call(CDevice& device, const char* reportName, Alarm alarm)
        : mDevice(device), mReportName(reportName), mAlarm(alarm) {}

    T3Prn& printer() const { return *mDevice.mContext.printer; }
    Helpers& helpers() const { return *mDevice.mContext.helpers; }
    ConfigurationVariables& config() const { return *mDevice.mContext.config; }
    CommandStatus& status() const { return mDevice.mCommandStatus; }
    Error error;

    // After every printer operation: a recoverable alarm into the record, any other error
    // thrown; in a member without an alarm code every error is thrown.
    void check();
    // Error 65008 (Retry) with the detail, under the member's name.
    [[noreturn]] void refuse(const char* detail) const;
    [[noreturn]] void refuse(int32_t code, ErrorType type, const char* detail) const;
    template <class... Pointers>
    void requireOut(const char* detail, Pointers*... pointers) const {
        if (((pointers == nullptr) || ...)) refuse(detail);
    }
    void start(Alarm alarm, short* alarmCode);
    void end(Alarm alarm, short* alarmCode);
    // The call's alarm word: the first recoverable alarm it met, else what the record holds.
    uint32_t alarmWord() const { return mKept != 0 ? mKept : status().alarmCode; }
    const char* reportName() const { return mReportName; }

private:
    void keep();

    CDevice& mDevice;
    const char* mReportName;
    Alarm mAlarm;
    uint32_t mKept = 0;
};

}  // namespace tyxo::com
