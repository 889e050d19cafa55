// The Device object's life and its borrowed context; its members follow.
#include "com/CDevice.h"

#include "com/Library.h"

#include "core/StringConversion.h"
#include "printer/T3Prn.h"

namespace tyxo::com {

CDevice::CDevice(HRESULT& /*result*/) : ErrorReporting(kEventSourceName, &CLSID_Device, &IID_IDevice) {}

CDevice::~CDevice() = default;

void CDevice::attach(const JobContext& context) { mContext = context; }

void CDevice::detach() { mContext = JobContext(); }

std::string CDevice::frameSymbolicName() const {
    return mContext.printer ? mContext.printer->GetSymbolicName() : std::string();
}

std::string CDevice::frameDeviceName() const { return NarrowString(mContext.deviceName); }

// A Device its Job has not opened, or one a client made itself, has no printer.
bool CDevice::frameIsOpen() const { return mContext.printer != nullptr && mContext.printer->IsOpen(); }

STDMETHODIMP CDevice::get_HeadResistance(LONG* resistance) { return E_NOTIMPL; }

STDMETHODIMP CDevice::put_HeadResistance(LONG a) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetNetworkParams(BSTR* MAC, BSTR* ipAddress, BSTR* submask, BSTR* gateway,
                                       VARIANT_BOOL* dhcpEnabled, short* alarmCode) {
    return E_NOTIMPL;
}

STDMETHODIMP CDevice::SetNetworkParams(BSTR ipAddress, BSTR submask, BSTR gateway, BoolTypeEnum dhcpEnabled,
                                       short* alarmCode) {
    return E_NOTIMPL;
}

STDMETHODIMP CDevice::GetDeviceInfo(BSTR* vendor, BSTR* model, BSTR* serialNumber, BSTR* MAC, BSTR* headSerialNumber,
                                    BSTR* oemCode, BSTR* firmwareVersion, short* alarmCode) {
    return E_NOTIMPL;
}

STDMETHODIMP CDevice::GetMagneticEncoderConfiguration(BSTR* headType, BSTR* stripeLocation, short* alarmCode) {
    return E_NOTIMPL;
}

STDMETHODIMP CDevice::GetTotalCardCount(LONG* cardCount, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetStatusMessageString(LONG statusCode, BSTR* message) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetPrinterStatus(BSTR* status, LONG* errorCode, LONG* jobsPending, LONG* jobsActive,
                                       LONG* jobsComplete, LONG* jobErrors, LONG* jobsTotal, LONG* nextActionID,
                                       short* alarmCode) {
    return E_NOTIMPL;
}

STDMETHODIMP CDevice::GetRibbonParams(LONG* type, BSTR* description, BSTR* oem, LONG* initialSize,
                                      LONG* panelsRemaining, short* alarmCode) {
    return E_NOTIMPL;
}

STDMETHODIMP CDevice::GetSensorStates(VARIANT* sensorStates, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetSensorValues(VARIANT* sensorValues, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetSmartCardConfiguration(BSTR* encoderType, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::UpgradeFirmware(BSTR firmwareFile, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::SetXOffset(SideEnum side, short xOffset, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetXOffset(SideEnum side, short* xOffset, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::MoveCard(CardDirectionEnum direction, LONG steps, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetYOffset(SideEnum side, short* yOffset, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::SetYOffset(SideEnum side, short yOffset, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::BuildOCPMessage(BSTR message, OCPDisplayModeEnum dispMode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::DisplayOCPMessage(short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::ClearOCPMessage(short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetConfiguration(BSTR* xmlConfig, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::get_CardPreFeed(VARIANT_BOOL* enabled) { return E_NOTIMPL; }

STDMETHODIMP CDevice::put_CardPreFeed(VARIANT_BOOL a) { return E_NOTIMPL; }

STDMETHODIMP CDevice::get_SmartCardOffset(LONG* offset) { return E_NOTIMPL; }

STDMETHODIMP CDevice::put_SmartCardOffset(LONG a) { return E_NOTIMPL; }

STDMETHODIMP CDevice::get_ATMMode(ATMModeEnum* mode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::put_ATMMode(ATMModeEnum a) { return E_NOTIMPL; }

STDMETHODIMP CDevice::get_PrintCapability(TransferTypeEnum* pVal) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetDisplayedOCPMessage(BSTR* message, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::UpgradeEthernetFirmware(BSTR firmwareFile, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::get_EndOfPrint(short* pVal) { return E_NOTIMPL; }

STDMETHODIMP CDevice::put_EndOfPrint(short a) { return E_NOTIMPL; }

STDMETHODIMP CDevice::get_MonoBias(short* pVal) { return E_NOTIMPL; }

STDMETHODIMP CDevice::put_MonoBias(short a) { return E_NOTIMPL; }

STDMETHODIMP CDevice::SendCommand(BSTR command, BSTR* cmdResponse, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::GetErrorCount(LONG* errorCount, short* alarmCode) { return E_NOTIMPL; }

STDMETHODIMP CDevice::get_PrintOptimizationMode(PrintOptimizationModeEnum* pVal) { return E_NOTIMPL; }

STDMETHODIMP CDevice::put_PrintOptimizationMode(PrintOptimizationModeEnum a) { return E_NOTIMPL; }

}  // namespace tyxo::com
