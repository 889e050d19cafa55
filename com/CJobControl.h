// The JobControl object: the settings of the Job's next job, in the job record its Job
// lends it while it holds a printer. Every member runs one frame over one table.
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
#include "core/ErrorReporting.h"

namespace tyxo {
struct JobVarsInfoStruct;
}

namespace tyxo::com {

class CJobControl : public comserver::SupportErrorInfo<IJobControl>,
                    public comserver::DualDispatch<IJobControl>,
                    public ErrorReporting,
                    public comserver::ObjectRoot {
public:
    using Interfaces = comserver::DualInterfaceTable<CJobControl, IJobControl>;
    static const CLSID& classId() { return CLSID_JobControl; }
    static constexpr const char* kSourceFile = ".\\JobControl";

    explicit CJobControl(HRESULT& result);
    ~CJobControl() override;

    STDMETHODIMP get_MagVerification(VARIANT_BOOL* verify) override;
    STDMETHODIMP put_MagVerification(VARIANT_BOOL a) override;
    STDMETHODIMP get_MagEncodingType(MagEncodingTypeEnum* pVal) override;
    STDMETHODIMP put_MagEncodingType(MagEncodingTypeEnum a) override;
    STDMETHODIMP get_MagCoercivity(MagCoercivityEnum* pVal) override;
    STDMETHODIMP put_MagCoercivity(MagCoercivityEnum a) override;
    STDMETHODIMP get_FeederSource(FeederSourceEnum* pVal) override;
    STDMETHODIMP put_FeederSource(FeederSourceEnum a) override;
    STDMETHODIMP get_Destination(DestinationTypeEnum* pVal) override;
    STDMETHODIMP put_Destination(DestinationTypeEnum a) override;
    STDMETHODIMP SetYellowIntensity(SideEnum side, short value) override;
    STDMETHODIMP GetYellowIntensity(SideEnum side, short* value) override;
    STDMETHODIMP GetMagentaIntensity(SideEnum side, short* value) override;
    STDMETHODIMP SetMagentaIntensity(SideEnum side, short value) override;
    STDMETHODIMP GetCyanIntensity(SideEnum side, short* value) override;
    STDMETHODIMP SetCyanIntensity(SideEnum side, short value) override;
    STDMETHODIMP GetBlackIntensity(SideEnum side, short* value) override;
    STDMETHODIMP SetBlackIntensity(SideEnum side, short value) override;
    STDMETHODIMP get_DataSource(DataSourceEnum* pVal) override;
    STDMETHODIMP put_DataSource(DataSourceEnum a) override;
    STDMETHODIMP SetMonoConvType(SideEnum side, MonoConvTypeEnum convType) override;
    STDMETHODIMP GetMonoConvType(SideEnum side, MonoConvTypeEnum* convType) override;
    STDMETHODIMP get_DeleteAfter(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_DeleteAfter(VARIANT_BOOL a) override;
    STDMETHODIMP SmartCardConfiguration(SideEnum side, SmartCardTypeEnum smartCardType) override;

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

    // The members in the order of the interface's slots.
    enum Member : uint8_t {
        GetMagVerification, SetMagVerification, GetMagEncodingType, SetMagEncodingType,
        GetMagCoercivity, SetMagCoercivity, GetFeederSource, SetFeederSource, GetDestination,
        SetDestination, SetYellow, GetYellow, GetMagenta, SetMagenta, GetCyan, SetCyan, GetBlack,
        SetBlack, GetDataSource, SetDataSource, SetMonoConv, GetMonoConv, GetDeleteAfter,
        SetDeleteAfter, SmartCard, MemberCount
    };

private:
    // The frame of every member: the JobControl mutex, the open check, the member's encoder
    // and argument checks from its row, then the body on the job record. argument is the
    // value a check looks at, out the output pointer one looks at.
    template <class Body>
    HRESULT run(Member member, int32_t argument, const void* out, Body&& body);

    JobContext mContext;
    SharedCallLock mCallLock;
};

}  // namespace tyxo::com
