// The Job object: everything that talks to one printer, built by value, the three
// companion objects it hands out, and the wiring that lends them its printer while it
// holds one. Its members are declared in their order of construction, so they are
// destroyed in the reverse order.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "TyxoPrinter.h"
#include "com/CallLock.h"
#include "com/JobContext.h"
#include "com/MethodFrame.h"
#include "comm/TyxoEthernetStream.h"
#include "comm/TyxoUSBStream.h"
#include "comserver/ComObject.h"
#include "comserver/Dispatch.h"
#include "core/CommandStatus.h"
#include "core/ConfigurationVariables.h"
#include "core/ErrorReporting.h"
#include "core/JobVariables.h"
#include "core/Mutex.h"
#include "core/UniqueHandle.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "printer/ProcessJob.h"
#include "printer/Raster.h"
#include "printer/T3Prn.h"
#include "printer/XMLBuilder.h"

namespace tyxo::com {

class CDevice;
class CJobControl;

class CJob : public comserver::SupportErrorInfo<IJob>,
             public comserver::DualDispatch<IJob>,
             public ErrorReporting,
             public comserver::ObjectRoot {
public:
    using Interfaces = comserver::DualInterfaceTable<CJob, IJob>;
    static const CLSID& classId() { return CLSID_Job; }
    static constexpr const char* kSourceFile = ".\\Job";

    // Creates Device, JobControl and Utilities by class id; a failure other than
    // E_NOINTERFACE is the result, and the Job is not created.
    explicit CJob(HRESULT& result);
    ~CJob() override;

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHODIMP GetBroadcastConfiguration(LONG* retries, float* timeout, LONG* maxDevices) override;
    STDMETHODIMP SetBroadcastConfiguration(LONG retries, float timeout, LONG maxDevices) override;
    STDMETHODIMP GetPrinters(ConnectionTypeEnum conType, VARIANT* printerList) override;
    STDMETHODIMP Open(BSTR deviceName, short* alarmCode) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP GetSDKProductVersion(BSTR* productVersion) override;
    STDMETHODIMP GetSDKVersion(unsigned char* major, unsigned char* minor, unsigned char* build,
                               unsigned char* revision) override;
    STDMETHODIMP get_IsOpen(VARIANT_BOOL* pVal) override;
    STDMETHODIMP get_EthernetOpenTimeout(float* seconds) override;
    STDMETHODIMP put_EthernetOpenTimeout(float a) override;
    STDMETHODIMP get_Utilities(IUtilities** pVal) override;
    STDMETHODIMP GetDriverName(BSTR deviceName, BSTR* driverName) override;
    STDMETHODIMP get_Device(IDevice** pVal) override;
    STDMETHODIMP get_JobControl(IJobControl** pVal) override;
    STDMETHODIMP EjectCard(short* alarmCode) override;
    STDMETHODIMP FlipCard(short* alarmCode) override;
    STDMETHODIMP PositionCard(LONG* actionID, short* alarmCode) override;
    STDMETHODIMP JobCancel(LONG actionID, short* alarmCode) override;
    STDMETHODIMP GetJobStatus(LONG actionID, BSTR* printingStatus, LONG* errorCode, LONG* copiesCompleted,
                              LONG* copiesRequested, BSTR* magStatus, BSTR* contactStatus, BSTR* contactlessStatus,
                              short* alarmCode) override;
    STDMETHODIMP BuildGraphicsLayers(SideEnum side, PrintTypeEnum printType, GraphicTypeEnum graphicType,
                                     VARIANT graphicData) override;
    STDMETHODIMP ClearGraphicsLayers() override;
    STDMETHODIMP PrintGraphicsLayers(LONG copies, LONG* actionID, short* alarmCode) override;
    STDMETHODIMP PrintGraphicsLayersWithMagData(LONG copies, BSTR track1, BSTR track2, BSTR track3, LONG* actionID,
                                                short* alarmCode) override;
    STDMETHODIMP MagDataOnly(LONG copies, BSTR track1, BSTR track2, BSTR track3, LONG* actionID,
                             short* alarmCode) override;
    STDMETHODIMP ReadMagData(DataSourceEnum tracksToRead, BSTR* Track1Data, BSTR* Track2Data, BSTR* Track3Data,
                             LONG* actionID, short* alarmCode) override;
    STDMETHODIMP JobResume(short* alarmCode) override;
    STDMETHODIMP SmartCardDataOnly(LONG copies, LONG* actionID, short* alarmCode) override;
    STDMETHODIMP JobReprint(LONG copies, short* alarmCode) override;
    STDMETHODIMP GetJobList(VARIANT* jobList, short* alarmCode) override;
    STDMETHODIMP JobRetry(short* alarmCode) override;
    STDMETHODIMP Reset(short* alarmCode) override;
    STDMETHODIMP GetJobCountInfo(LONG* jobsPending, LONG* jobsActive, LONG* jobsComplete, LONG* jobErrors,
                                 LONG* jobsTotal, short* alarmCode) override;

    // --- Lifetime and wiring ---
    void wsaStartup();
    bool isOpen();
    int32_t initInterfaces();
    int32_t clearInterfaces();

    // The atomic flags, each read and written by an atomic exchange.
    void setStopPrinterEventThreadFlag(int32_t value) { stopPrinterEventThreadFlag.exchange(value); }
    int32_t getStopPrinterEventThreadFlag() { return exchangeWithItself(stopPrinterEventThreadFlag); }
    void setStopBgThreadFlag(int32_t value) { stopBgThreadFlag.exchange(value); }
    int32_t getStopBgThreadFlag() { return exchangeWithItself(stopBgThreadFlag); }
    void setOpenFlag(int32_t value) { openFlag.exchange(value); }
    int32_t getOpenFlag() { return exchangeWithItself(openFlag); }
    void setReconnectingFlag(int32_t value) { reconnectingFlag.exchange(value); }
    int32_t getReconnectingFlag() { return exchangeWithItself(reconnectingFlag); }
    void setMutexLockedFlag(int32_t value) { mutexLocked.exchange(value); }
    int32_t getMutexLockedFlag() { return exchangeWithItself(mutexLocked); }
    void setSymMutexLockedFlag(int32_t value) { symMutexLocked.exchange(value); }
    int32_t getSymMutexLockedFlag() { return exchangeWithItself(symMutexLocked); }
    void setGraphicsClearedFlag(int32_t value) { mGraphicsDataCleared.exchange(value); }
    int32_t getGraphicsClearedFlag() { return exchangeWithItself(mGraphicsDataCleared); }

    // --- What the method frame asks of the object ---
    std::string frameSymbolicName() const { return mUsbT3Prn.GetSymbolicName(); }
    std::string frameDeviceName() const;
    bool frameIsOpen() { return isOpen(); }
    CallLock* frameCallLock() const { return mCallLock.get(); }

    // --- The connection-watching threads (CJobWatchers.cpp) ---
    void startPrinterEventThread();
    void stopPrinterEventThread();
    void startBackgroundThread();
    void stopBackgroundThread();
    bool printerEventThreadRuns() { return mPrinterEventThread && getStopPrinterEventThreadFlag() == 0; }
    bool backgroundThreadRuns() { return mBgThread && getStopBgThreadFlag() == 0; }

    // Test seam: what Open will do once the printer model is open on the named device
    // (usb: the USB model, else the network one): the device held, the job engine wired
    // and its thread started, the companions given the printer. 0 or the open's status code.
    int32_t openForTest(bool usb, const std::string& name);
    T3Prn& usbPrinterForTest() { return mUsbT3Prn; }
    T3Prn& ethernetPrinterForTest() { return mEthernetT3Prn; }
    TyxoUSBStream& usbStreamForTest() { return mUsbStream; }
    TyxoEthernetStream& ethernetStreamForTest() { return mEthernetStream; }
    ProcessJob& processJobForTest() { return mProcessJob; }
    CDevice* deviceForTest() const { return mDevice; }
    CJobControl* jobControlForTest() const { return mJobControl; }

    // A magnetic read of this Job is waiting for its job (its message pump may bring in
    // other calls of the client's thread meanwhile).
    bool waitUnderWay() const { return mWaitUnderWay; }

    // The members in the order of the interface's slots.
    enum class Member : uint8_t {
        GetBroadcastConfiguration, SetBroadcastConfiguration, GetPrinters, Open, Close, GetSDKProductVersion,
        GetSDKVersion, IsOpen, GetEthernetOpenTimeout, SetEthernetOpenTimeout, GetUtilities, GetDriverName,
        GetDevice, GetJobControl, EjectCard, FlipCard, PositionCard, JobCancel, GetJobStatus, BuildGraphicsLayers,
        ClearGraphicsLayers, PrintGraphicsLayers, PrintGraphicsLayersWithMagData, MagDataOnly, ReadMagData,
        JobResume, SmartCardDataOnly, JobReprint, GetJobList, JobRetry, Reset, GetJobCountInfo, Count
    };
    struct Row {
        Member member;  // the slot the row sits in
        const char* reportName;
        Lock lock;
        bool openCheck;
    };

private:
    static int32_t exchangeWithItself(std::atomic<int32_t>& flag) {
        int32_t value = flag.load();
        while (!flag.compare_exchange_weak(value, value)) {
        }
        return value;
    }
    // The lock and open-check row of an IJob member.
    static const Row& rowOf(Member member);
    // The report name of a member, for the Errors its body raises.
    static const char* reportNameOf(Member member) { return rowOf(member).reportName; }
    template <class Body>
    HRESULT run(Member member, Body&& body) {
        const Row& row = rowOf(member);
        return RunFrame(*this, &mMethodName, FrameRow{row.reportName, row.lock, row.openCheck},
                        std::forward<Body>(body));
    }
    // Open's printer open: the printer model opened on the device name held.
    int32_t openPrinter(T3Prn& printer);
    // The listing behind GetPrinters: USB names, then network entries.
    HRESULT getPrinters(ConnectionTypeEnum conType, VARIANT* printerList);
    // The broadcast settings as this Job's GetBroadcastConfiguration gives them, handed to
    // the network stream.
    void handOverBroadcastValues();
    // The version resource of the module that holds this code.
    std::vector<BYTE> readVersionInfo(const char* method);
    // The watching threads' bodies and entries.
    void getEvent();
    void backgroundTasks();
    static DWORD WINAPI eventThreadProc(LPVOID self);
    static DWORD WINAPI backgroundThreadProc(LPVOID self);
    // One pass of the background thread: a ribbon query under the call lock and the
    // device mutexes, each had within 10 ms, or none.
    void backgroundPass();
    // Takes the call lock by 10 ms tries until had (true) or the stop flag is set (false).
    bool takeCallLock(std::atomic<int32_t>& stopFlag);
    // Sleeps in slices, ending early when the stop flag is set; false when it was.
    bool pause(std::atomic<int32_t>& stopFlag, uint32_t milliseconds, uint32_t sliceMs);
    void reportConnection(bool lost, const std::string& deviceName);
    // After the reconnect's one re-open failed: the Job closed as the client's Close leaves it.
    void endAfterFailedReopen();
    // Open's wiring of the job engine to the open printer model (mActivePrinter).
    void wireEngine();

    // --- Graphics layers, printing and the jobs without graphics (CJobPrint.cpp,
    // CJobMagSmartCard.cpp) ---
    // Refuses the call, through the frame and before any lock, with this Error.
    HRESULT refuse(Member member, const Error& error);
    // The calls that cannot run while this Job waits for a read job: 65017 at once.
    HRESULT refuseDuringWait(Member member);
    void validatePrintTypes(int32_t side, int32_t printType, Error& error);
    void populateGraphicsDataStruct(int32_t side, int32_t printType, int32_t graphicType, const VARIANT& data,
                                    Error& error);
    void rasterizeImageData(Error& error);
    // The encoder type checked and the three tracks converted into the job being built; a
    // refusal is thrown, a recoverable alarm left in mCommandStatus.
    void takeMagTracks(const char* method, BSTR track1, BSTR track2, BSTR track3);
    bool isJobBufferFull();
    // Submission S1 to S6 with the "Job" lock held: the action id, the job record's id,
    // copies (Given) and ribbon text, the id stored, the record registered and queued.
    enum class CopyCount { Given, Kept };
    void submitJob(const char* method, int32_t copies, CopyCount copyCount, bool ribbonText, LONG* actionID,
                   short* alarmCode);
    // The common way out of a submitting method: the job settings back to their defaults,
    // the layers gone, the layers free to be built again.
    void endSubmission();

    // --- Job status and control (CJobStatus.cpp) ---
    bool pollJobStatus(int32_t actionID, Error& error);
    // The alarm protocol around one printer operation, which reports into the Error.
    template <class Operation>
    void alarmProtocol(short* alarmCode, Operation&& operation);

    // Shared with the Device and JobControl this Job creates; not one of the numbered
    // members, and built before them all.
    SharedCallLock mCallLock = std::make_shared<CallLock>();
    // Each stream owns its transport (USBStream::device(), EthernetStream::device()).
    TyxoUSBStream mUsbStream;                            // 1, 2
    TyxoEthernetStream mEthernetStream;                  // 3, 4
    T3Prn mUsbT3Prn{&mUsbStream};                        // 5
    T3Prn mEthernetT3Prn{&mEthernetStream};              // 6
    T3Prn* mActivePrinter = nullptr;                     // 7
    CDevice* mDevice = nullptr;                          // 8
    CJobControl* mJobControl = nullptr;                  // 9
    Microsoft::WRL::ComPtr<IDevice> mDevicePtr;          // 10
    Microsoft::WRL::ComPtr<IJobControl> mJobControlPtr;  // 11
    Microsoft::WRL::ComPtr<IUtilities> mUtilitiesPtr;    // 12
    Helpers mHelpers;                                    // 13
    ConfigurationVariables mConfigVars;                  // 14
    JobVariables mJobVars;                               // 15
    XMLBuilder mXmlBuilder;                              // 16
    ProcessJob mProcessJob;                              // 17
    Raster mRaster;                                      // 18
    UniqueKernelHandle mPrinterEventThread;              // 19
    std::atomic<int32_t> stopPrinterEventThreadFlag{0};  // 20
    UniqueKernelHandle mBgThread;                        // 21
    std::atomic<int32_t> stopBgThreadFlag{1};            // 22: 1 = not running
    std::atomic<int32_t> openFlag{0};                    // 23
    std::atomic<int32_t> reconnectingFlag{0};            // 24
    std::unique_ptr<Mutex> mutex;                        // 25
    std::unique_ptr<Mutex> symMutex;                     // 26
    std::atomic<int32_t> mutexLocked{0};                 // 27
    std::atomic<int32_t> symMutexLocked{0};              // 28
    std::wstring mDeviceName;                            // 29
    CommandStatus mCommandStatus{};                      // 30
    uint32_t mHttpPort = 80;                             // 31
    std::atomic<int32_t> mGraphicsDataCleared{1};        // 32
    WSADATA mWsaData{};                                  // 33
    bool mWaitUnderWay = false;                          // set by ReadMagData around its wait
    uint16_t mDataPort = 9100;                           // what a network name without a port opens
    // The companions as their classes, looked up once at construction: the reconnect's
    // Open runs on the printer-event thread, where a query through their interfaces would
    // change reference counts that only the client's apartment may change.
    CDevice* mDeviceObject = nullptr;
    CJobControl* mJobControlObject = nullptr;
    // isOpen()'s last answer, noted under the call lock: what IsOpen answers while another
    // thread holds the lock.
    std::atomic<bool> mKeptOpen{false};
    // The helpers, both printer models and the records wired to each other once, after all
    // of them are built; the USB model is the one in use until Open makes another so.
    HelpersWiring mWiring{mHelpers,
                          {.config = &mConfigVars,
                           .jobVars = &mJobVars,
                           .raster = &mRaster,
                           .usbStream = &mUsbStream,
                           .ethernetStream = &mEthernetStream,
                           .usbModel = &mUsbT3Prn},
                          {&mUsbT3Prn, &mEthernetT3Prn}};
};

}  // namespace tyxo::com
