// The Device object: the printer's status, identity, settings and card movement, through
// the printer model its Job lends it. Members not built yet answer E_NOTIMPL.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "TyxoPrinter.h"
#include "com/CallLock.h"
#include "com/JobContext.h"
#include "comm/CommandStatus.h"
#include "com/MethodFrame.h"
#include "comserver/ComObject.h"
#include "comserver/Dispatch.h"
#include "core/ErrorReporting.h"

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

    // Runs a member in the method frame. A member not in its table takes the device pair and the open check.
    template <class Body>
    HRESULT run(const char* reportName, Body&& body) {
        return RunFrame(*this, &mMethodName, RowOf(kFrameRows, reportName, Lock::DevicePair, true),
                        std::forward<Body>(body));
    }
    // The members that depart from the usual row; filled as they are built.
    static constexpr FrameRow kFrameRows[] = {{"", Lock::DevicePair, true}};

    // --- What the method frame asks of the object ---
    std::string frameSymbolicName() const;
    std::string frameDeviceName() const;
    bool frameIsOpen() const;
    CallLock* frameCallLock() const { return mCallLock.get(); }

    // The call lock of the Job that created this object, given once at its creation.
    void setCallLock(SharedCallLock lock) { mCallLock = std::move(lock); }

private:
    JobContext mContext;
    SharedCallLock mCallLock;
    CommandStatus mCommandStatus{};
};

}  // namespace tyxo::com
