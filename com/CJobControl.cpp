// The JobControl object's life and its borrowed context; its members follow.
#include "com/CJobControl.h"

#include "com/Library.h"

#include "core/StringConversion.h"
#include "printer/T3Prn.h"

namespace tyxo::com {

CJobControl::CJobControl(HRESULT& /*result*/) : ErrorReporting(kEventSourceName, &CLSID_JobControl, &IID_IJobControl) {}

CJobControl::~CJobControl() = default;

void CJobControl::attach(const JobContext& context) { mContext = context; }

void CJobControl::detach() { mContext = JobContext(); }

std::string CJobControl::frameSymbolicName() const {
    return mContext.printer ? mContext.printer->GetSymbolicName() : std::string();
}

std::string CJobControl::frameDeviceName() const { return NarrowString(mContext.deviceName); }

bool CJobControl::frameIsOpen() const { return mContext.printer != nullptr && mContext.printer->IsOpen(); }

STDMETHODIMP CJobControl::get_MagVerification(VARIANT_BOOL* verify) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::put_MagVerification(VARIANT_BOOL a) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::get_MagEncodingType(MagEncodingTypeEnum* pVal) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::put_MagEncodingType(MagEncodingTypeEnum a) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::get_MagCoercivity(MagCoercivityEnum* pVal) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::put_MagCoercivity(MagCoercivityEnum a) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::get_FeederSource(FeederSourceEnum* pVal) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::put_FeederSource(FeederSourceEnum a) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::get_Destination(DestinationTypeEnum* pVal) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::put_Destination(DestinationTypeEnum a) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::SetYellowIntensity(SideEnum side, short value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::GetYellowIntensity(SideEnum side, short* value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::GetMagentaIntensity(SideEnum side, short* value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::SetMagentaIntensity(SideEnum side, short value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::GetCyanIntensity(SideEnum side, short* value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::SetCyanIntensity(SideEnum side, short value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::GetBlackIntensity(SideEnum side, short* value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::SetBlackIntensity(SideEnum side, short value) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::get_DataSource(DataSourceEnum* pVal) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::put_DataSource(DataSourceEnum a) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::SetMonoConvType(SideEnum side, MonoConvTypeEnum convType) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::GetMonoConvType(SideEnum side, MonoConvTypeEnum* convType) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::get_DeleteAfter(VARIANT_BOOL* pVal) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::put_DeleteAfter(VARIANT_BOOL a) { return E_NOTIMPL; }

STDMETHODIMP CJobControl::SmartCardConfiguration(SideEnum side, SmartCardTypeEnum smartCardType) { return E_NOTIMPL; }

}  // namespace tyxo::com
