// The JobControl object: the settings of the Job's next job, in the job record its Job
// lends it. Members not built yet answer E_NOTIMPL.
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

    // Runs a member in the method frame. A member not in its table takes the JobControl mutex.
    template <class Body>
    HRESULT run(const char* reportName, Body&& body) {
        return RunFrame(*this, &mMethodName, RowOf(kFrameRows, reportName, Lock::JobControl, false),
                        std::forward<Body>(body));
    }
    // The members that depart from the usual row; filled as they are built.
    static constexpr FrameRow kFrameRows[] = {{"", Lock::JobControl, false}};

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
};

}  // namespace tyxo::com
