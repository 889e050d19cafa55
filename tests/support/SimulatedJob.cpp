// The Job on a simulated network printer, and the helpers of its tests.
#include "tests/support/SimulatedJob.h"

#include <cstring>

#include "comserver/InProcessObject.h"
#include "core/StringConversion.h"
#include "printer/T3Prn.h"
#include "tests/support/TestBitmap.h"

namespace tyxo::test {

namespace {
// Drives a COM Job against a simulated printer inside the test process. SetUp() brings up COM, the
// class objects and the simulator; openJob() then creates the Job and opens it by address, and
// build(), status() and the waits work on that Job, so they need openJob() to have succeeded. The
// waits poll status() until a word, a failed call or the deadline ends them. TearDown() undoes the
// setup in reverse.
constexpr uint32_t kCardWidth = 1024;
constexpr uint32_t kCardHeight = 640;
constexpr DWORD kPollMs = 20;

// Only reads the BSTR; freeing it stays with the caller.
std::string Text(BSTR text) { return NarrowString(BstrText(text)); }

// The words that end polling; a new final word must be added here, or waits for such a job run to
// their timeout.
bool IsFinal(const std::string& word) {
    return word == "done_ok" || word == "done_error" || word == "cancelled_by_user" || word == "cancelled_by_error";
}
}  // namespace

std::string LastErrorText() {
    Microsoft::WRL::ComPtr<IErrorInfo> info;
    // GetErrorInfo also takes the error object off the thread, so a second call without a new
    // failure gives an empty text.
    if (::GetErrorInfo(0, &info) != S_OK || !info) return {};
    BSTR description = nullptr;
    info->GetDescription(&description);
    std::string text = Text(description);
    ::SysFreeString(description);
    return text;
}

// Returns void because the ASSERT macros need it. Earlier contents are cleared first, and the
// variant takes over the array at the end, so its destructor frees it.
void ToByteArray(const std::vector<unsigned char>& bytes, OwnedVariant& array) {
    ::VariantClear(&array.value);
    SAFEARRAY* data = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    ASSERT_NE(data, nullptr);
    void* target = nullptr;
    ASSERT_EQ(::SafeArrayAccessData(data, &target), S_OK);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
    ::SafeArrayUnaccessData(data);
    array.value.vt = VT_ARRAY | VT_UI1;
    array.value.parray = data;
}

std::vector<unsigned char> ColourCard(uint8_t r, uint8_t g, uint8_t b) {
    return MakeBmp24(kCardWidth, kCardHeight, [=](uint32_t, uint32_t) { return Rgb{r, g, b}; });
}

std::vector<unsigned char> MonoCard() {
    // The bar covers x 0 to 599 and y 100 to 159, that is 600 by 60 pixels.
    return MakeBmp1(kCardWidth, kCardHeight, [](uint32_t x, uint32_t y) { return y >= 100 && y < 160 && x < 600; });
}

void SimulatedJobTest::SetUp() {
    DataFolderTest::SetUp();
    // S_FALSE, from a thread that already has COM initialised, fails the test too.
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    mServer = std::make_unique<InProcessServer>();
    ASSERT_TRUE(mServer->registered()) << std::hex << mServer->result();
    sim::SimulatorOptions options;
    options.address = mAddress;
    options.index = mIndex;
    mSimulator = std::make_unique<sim::PrinterSimulator>(options);
    std::string error;
    ASSERT_TRUE(mSimulator->start(&error)) << error;
}

void SimulatedJobTest::TearDown() {
    if (mJob) mJob->Close();
    // The Job must be released before its server goes and before CoUninitialize; left to the
    // member's destructor, the release would come after both.
    mJob.Reset();
    mSimulator.reset();
    mServer.reset();
    ::CoUninitialize();
    DataFolderTest::TearDown();
}

bool SimulatedJobTest::openJob() {
    if (mJob) mJob->Close();
    mJob.Reset();
    if (::CoCreateInstance(CLSID_Job, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mJob)) != S_OK) {
        ADD_FAILURE() << "no Job";
        return false;
    }
    short alarm = -1;
    BSTR name = ::SysAllocString(WidenString(mAddress).c_str());
    const HRESULT opened = mJob->Open(name, &alarm);
    ::SysFreeString(name);
    if (opened != S_OK) {
        ADD_FAILURE() << "Open failed: 0x" << std::hex << opened << " " << LastErrorText();
        return false;
    }
    return true;
}

// Reaches the C++ object behind the interface, which works because the Job lives in this process.
com::CJob& SimulatedJobTest::object() { return *comserver::InProcessClassObject<com::CJob>(mJob.Get()); }

HRESULT SimulatedJobTest::build(SideEnum side, PrintTypeEnum type, const std::vector<unsigned char>& image) {
    OwnedVariant array;
    ToByteArray(image, array);
    return mJob->BuildGraphicsLayers(side, type, BMP, array.value);
}

JobStatusRead SimulatedJobTest::status(long actionID) {
    JobStatusRead read;
    // Null from the start, so strings the call leaves unset can still be passed to SysFreeString.
    BSTR word = nullptr, magnetic = nullptr, contact = nullptr, contactless = nullptr;
    read.result = mJob->GetJobStatus(actionID, &word, &read.errorCode, &read.completed, &read.requested, &magnetic,
                                     &contact, &contactless, &read.alarmCode);
    read.word = Text(word);
    read.magnetic = Text(magnetic);
    read.contact = Text(contact);
    read.contactless = Text(contactless);
    for (BSTR text : {word, magnetic, contact, contactless}) ::SysFreeString(text);
    return read;
}

// Reads at least once, even with a timeout of 0, and returns the last read whether it is final,
// failed or timed out, so the caller must check the word.
JobStatusRead SimulatedJobTest::waitForFinal(long actionID, uint32_t timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    JobStatusRead read = status(actionID);
    while (read.result == S_OK && !IsFinal(read.word) && ::GetTickCount64() < end) {
        ::Sleep(kPollMs);
        read = status(actionID);
    }
    return read;
}

bool SimulatedJobTest::waitForWord(long actionID, const std::string& word, uint32_t timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const JobStatusRead read = status(actionID);
        // Tested before IsFinal so that a final word can itself be awaited. Waiting for "done_ok"
        // on a job that reads "done_error" returns false at once instead of using up the timeout.
        if (read.word == word) return true;
        if (read.result != S_OK || IsFinal(read.word) || ::GetTickCount64() >= end) return false;
        ::Sleep(kPollMs);
    }
}

long SimulatedJobTest::layerCount() {
    // Asks the Job's own printer object for its graphics object count, bypassing the COM
    // interface.
    return static_cast<long>(object().ethernetPrinterForTest().Registry().GetGraphicsObjectCount());
}

}  // namespace tyxo::test
