// The Job's jobs without graphics against the simulated printer over TCP: tracks encoded,
// tracks read back and the read's wait (its outcomes, its time-out, and the calls its
// message pump lets in), the smart-card job's checks, and a card positioned.
// ctest: RESOURCE_LOCK registration;datafolder
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/FileIO.h"
#include "core/StringConversion.h"
#include "printer/T3Prn.h"
#include "simulator/engine/CardMechanism.h"
#include "simulator/engine/PrinterState.h"
#include "simulator/engine/SimulatedPrinter.h"
#include "tests/support/DataFolder.h"
#include "tests/support/SimulatedJob.h"
#include "tests/support/StatusText.h"

namespace tyxo::test {
namespace {

using Microsoft::WRL::ComPtr;
using sim::CannedReply;
using sim::Condition;

// openWith puts this into the simulated printer's state before the Job opens, so the tests here
// run with a ribbon that takes a MonoK layer.
constexpr uint8_t kRibbonMono = 0;
// Numbers from WM_APP up are left to applications, so no system message can be mistaken for a
// posted call.
constexpr UINT kCallMessage = WM_APP + 7;

// A window of the test's thread whose message runs a call: what a client's window does
// while the read's message pump keeps its messages flowing.
class CallWindow {
public:
    // The class is not unregistered, so a later CallWindow in the same process finds the name
    // taken and is created from the class already there. That is why the registration's result is
    // not checked.
    CallWindow() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &CallWindow::Procedure;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TyxoTestCallWindow";
        ::RegisterClassA(&windowClass);
        // A message-only window is never shown and gets no broadcasts. It belongs to the thread
        // that creates it, so its procedure runs only while that thread dispatches messages, as
        // the read does while it waits.
        mWindow = ::CreateWindowA("TyxoTestCallWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    }
    // The stored call is static and may hold references to a test's locals, so it is dropped here
    // rather than left for the next window.
    ~CallWindow() {
        if (mWindow) ::DestroyWindow(mWindow);
        sCall = nullptr;
    }
    CallWindow(const CallWindow&) = delete;
    CallWindow& operator=(const CallWindow&) = delete;

    // Posts the call; it runs when the thread's messages are next dispatched.
    bool post(std::function<void()> call) {
        // There is one slot for the call: a second post before the first is dispatched replaces
        // it, and the message left over finds the slot empty. The slot must be filled before the
        // message is queued.
        sCall = std::move(call);
        sRan = false;
        return mWindow != nullptr && ::PostMessageA(mWindow, kCallMessage, 0, 0);
    }
    static bool ran() { return sRan; }

private:
    // A window procedure must be a plain function with no object behind it, hence the static
    // members it works on.
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == kCallMessage && sCall) {
            sRan = true;
            // The call is moved out before it runs, because it may itself dispatch messages or
            // post another call. The local copy keeps the captures alive until it returns, and the
            // emptied slot stops a second run.
            std::function<void()> call = std::move(sCall);
            sCall = nullptr;
            call();
            return 0;
        }
        return ::DefWindowProcA(window, message, w, l);
    }
    static inline std::function<void()> sCall;
    static inline bool sRan = false;
    HWND mWindow = nullptr;
};

// The starting values are ones a successful read does not give, so an output the call left alone
// shows up in the checks.
struct ReadResult {
    HRESULT result = E_FAIL;
    std::string text;
    std::string tracks[3];
    long actionID = -1;
    short alarm = -1;
};

class JobMagSmartCardTest : public SimulatedJobTest {
protected:
    JobMagSmartCardTest() : SimulatedJobTest("127.0.0.82", 82) {}
    void TearDown() override {
        SimulatedJobTest::TearDown();
        // The time-out is set on the class and not on one printer object, so a short one from a
        // test would otherwise last into the next test.
        T3Prn::SetReadMagDataTimeout(70000);
    }

    // The state has to be complete before openJob. The change runs after the ribbon is set, so a
    // test can override that too.
    bool openWith(const std::function<void(sim::PrinterState&)>& change = {}) {
        sim::PrinterState state = printer().state();
        state.ribbonType = kRibbonMono;
        if (change) change(state);
        printer().setState(state);
        return openJob();
    }
    ReadResult read(DataSourceEnum source, bool withTrack2 = true) {
        ReadResult r;
        BSTR t[3] = {nullptr, nullptr, nullptr};
        // Without track 2 the call gets a null pointer in its place, which is an error only when
        // the source asks for that track.
        r.result = mJob->ReadMagData(source, &t[0], withTrack2 ? &t[1] : nullptr, &t[2], &r.actionID, &r.alarm);
        if (FAILED(r.result)) r.text = LastErrorText();
        for (int i = 0; i < 3; ++i) {
            // Each string is copied before it is freed. A track that was not returned stays null,
            // which SysFreeString accepts.
            r.tracks[i] = NarrowString(BstrText(t[i]));
            ::SysFreeString(t[i]);
        }
        return r;
    }
    ComPtr<IJobControl> control() {
        ComPtr<IJobControl> settings;
        EXPECT_EQ(mJob->get_JobControl(&settings), S_OK);
        return settings;
    }
};

TEST_F(JobMagSmartCardTest, TracksAreEncodedOnACardWithoutPrint) {
    ASSERT_TRUE(openWith());
    long id = 0;
    short alarm = -1;
    const _bstr_t one(L"TRACK ONE"), two(L"1234567890"), three(L"555");
    ASSERT_EQ(mJob->MagDataOnly(1, one, two, three, &id, &alarm), S_OK) << LastErrorText();
    EXPECT_EQ(alarm, 0);
    EXPECT_EQ(waitForFinal(id).word, "done_ok");
    ASSERT_TRUE(printer().cards().waitForEjectedCards(1, 10000));
    const sim::PrintedCard card = printer().cards().ejectedCards().at(0);
    // The checks search for the data instead of comparing whole tracks, so other characters
    // recorded around it do no harm.
    EXPECT_NE(card.tracks[0].find("TRACK ONE"), std::string::npos) << card.tracks[0];
    EXPECT_NE(card.tracks[1].find("1234567890"), std::string::npos) << card.tracks[1];
    EXPECT_NE(card.tracks[2].find("555"), std::string::npos) << card.tracks[2];
    EXPECT_TRUE(card.panels.empty()) << "nothing printed";
}

TEST_F(JobMagSmartCardTest, EachEndOfAReadGivesItsResult) {
    const struct {
        const char* name;
        // May be empty, as in "nothing read"; it is tested before it is called.
        std::function<void(sim::SimulatedPrinter&)> arrange;
        uint32_t timeoutMs;  // 0: the default
        HRESULT result;
        const char* text;  // with the action id after "ActionID "
        short alarm;
        const char* track1;
        // Null skips the wait for the job's final word.
        const char* finalWord;
    } cases[] = {
        {"read", [](sim::SimulatedPrinter& p) { p.setReply("&L 1", CannedReply::data("HELLO")); }, 0, S_OK, "", 0,
         "HELLO", "done_ok"},
        {"nothing read", {}, 0, S_OK, "", 9105, "", "done_ok"},
        {"the job failed", [](sim::SimulatedPrinter& p) { p.setReply("&L 1", CannedReply::nak(40)); }, 0, HrOf(65015),
         "ActionID %ld: ", -1, "", nullptr},
        {"never done", [](sim::SimulatedPrinter& p) { p.cards().raise(Condition::DoorOpen); }, 1500, HrOf(65026),
         "Timeout during magnetic data read operation.", -1, "", "cancelled_by_user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh simulator and data folder, so its read gets action id 1.
        // The expected text and waitForFinal(1) below rely on that.
        mSimulator->reset();
        ResetDataFolders();
        if (c.timeoutMs != 0) {
            FileIO().GetFilePath(true);
            // Written before the open, so that the Job opened next works with the short time-out:
            // 1500 ms for "never done".
            WriteRawFile(DataFolderPath() + "\\TyxoConfiguration.txt",
                         "ReadMagDataTimeout: " + std::to_string(c.timeoutMs) + "\r\n");
        }
        ASSERT_TRUE(openWith());
        // Arranged only once the Job is open, so that an open door or a refused command meets the
        // read and not the opening.
        if (c.arrange) c.arrange(printer());
        const ULONGLONG start = ::GetTickCount64();
        const ReadResult r = read(Track1Data);
        EXPECT_EQ(r.result, c.result) << r.text;
        char expected[128];
        // The table's text is the format: "ActionID %ld: " becomes "ActionID 1: ", and a text
        // without a conversion ignores the extra argument. An empty text is found in any string,
        // so the successful cases pass this check.
        std::snprintf(expected, sizeof expected, c.text, 1L);
        EXPECT_NE(r.text.find(expected), std::string::npos) << r.text;
        if (c.result == S_OK) {
            EXPECT_EQ(r.alarm, c.alarm);
            EXPECT_EQ(r.tracks[0], c.track1);
            EXPECT_GE(r.actionID, 1);
        } else if (c.result == HrOf(65015)) {
            // The limit lies well under the 70000 ms time-out, so a read that merely waited until
            // its time ran out would fail here.
            EXPECT_LT(::GetTickCount64() - start, 30000u) << "a failed job ends the wait at once";
        }
        if (c.finalWord) {
            const JobStatusRead final = waitForFinal(1);
            EXPECT_EQ(final.word, c.finalWord);
        }
        // The next case must not inherit the open door or the short time-out; TearDown runs only
        // after the last case.
        printer().cards().clear(Condition::DoorOpen);
        T3Prn::SetReadMagDataTimeout(70000);
    }
}

TEST_F(JobMagSmartCardTest, TheReadsArgumentsAndTheEncoder) {
    ASSERT_TRUE(openWith());
    // Zero selects no track at all.
    ReadResult r = read(static_cast<DataSourceEnum>(0));
    EXPECT_EQ(r.result, HrOf(65008));
    EXPECT_NE(r.text.find("Invalid DataSource."), std::string::npos) << r.text;
    // The sources combine as flags. Track 2 is asked for here, but its pointer is null, and the
    // error names that argument.
    r = read(static_cast<DataSourceEnum>(Track1Data | Track2Data), false);
    EXPECT_EQ(r.result, HrOf(65008));
    EXPECT_NE(r.text.find("Argument 'track2Data' is NULL."), std::string::npos) << r.text;

    printer().setReply("&L 1", CannedReply::data("ONE"));
    printer().setReply("&L 3", CannedReply::data("333"));
    r = read(static_cast<DataSourceEnum>(Track1Data | Track3Data), false);
    EXPECT_EQ(r.result, S_OK) << "track 2 was not asked for: " << r.text;
    EXPECT_EQ(r.tracks[0], "ONE");
    EXPECT_EQ(r.tracks[2], "333");
    EXPECT_EQ(r.alarm, 0);

    ASSERT_TRUE(openWith([](sim::PrinterState& s) { s.magEncoder = false; }));
    r = read(Track1Data);
    EXPECT_EQ(r.result, HrOf(1013)) << Says(1013);
    long id = 0;
    short alarm = 0;
    // Even with all three tracks null the result is 1013: the missing encoder is reported, not the
    // missing data.
    EXPECT_EQ(mJob->MagDataOnly(1, nullptr, nullptr, nullptr, &id, &alarm), HrOf(1013));
}

// Calls of the client's thread arrive through the read's message pump.
TEST_F(JobMagSmartCardTest, CallsDuringTheReadsWait) {
    ASSERT_TRUE(openWith());
    CallWindow window;
    printer().setReply("&L 1", CannedReply::data("LATE"));

    // Building, submitting and closing are refused; the read goes on to its end.
    printer().cards().raise(Condition::DoorOpen);
    // E_FAIL is none of the expected results, so a call that never ran cannot pass for a refused
    // one.
    HRESULT built = E_FAIL, printed = E_FAIL, closed = E_FAIL;
    // Capturing by reference works because the call runs inside read() below, while these locals
    // still exist.
    ASSERT_TRUE(window.post([&] {
        OwnedVariant image;
        ToByteArray(MonoCard(), image);
        built = mJob->BuildGraphicsLayers(Front, MonoK, BMP, image.value);
        long id = 0;
        short alarm = 0;
        printed = mJob->PrintGraphicsLayers(1, &id, &alarm);
        closed = mJob->Close();
        printer().cards().clear(Condition::DoorOpen);
    }));
    // The posted call runs in here. Its last step closes the door, which lets the waiting job
    // finish with "LATE".
    ReadResult r = read(Track1Data);
    EXPECT_TRUE(CallWindow::ran());
    EXPECT_EQ(built, HrOf(65017)) << Says(65017);
    EXPECT_EQ(printed, HrOf(65017)) << Says(65017);
    EXPECT_EQ(closed, HrOf(65029)) << Says(65029);
    EXPECT_EQ(r.result, S_OK) << r.text;
    EXPECT_EQ(r.tracks[0], "LATE");
    VARIANT_BOOL open = VARIANT_FALSE;
    EXPECT_EQ(mJob->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_TRUE);

    // A cancel, which takes no lock, ends the read's job.
    printer().cards().raise(Condition::DoorOpen);
    // The door stays open this time, so the cancel is what ends the wait. Id 0 names no single
    // job.
    ASSERT_TRUE(window.post([&] {
        short alarm = -1;
        EXPECT_EQ(mJob->JobCancel(0, &alarm), S_OK);
    }));
    r = read(Track1Data);
    EXPECT_EQ(r.result, HrOf(65015)) << Says(65015);
    // The report carries the read's name, though the cancel's own frame ran meanwhile.
    const std::string expected =
        "ReadMagData Failed (65015) - ActionID " + std::to_string(r.actionID) + ": cancelled_by_user";
    EXPECT_NE(r.text.find(expected), std::string::npos) << r.text;
}

// A window closed during the read ends the client's own loop once the read has returned.
TEST_F(JobMagSmartCardTest, AQuitTakenDuringTheReadIsPostedAgainAsItReturns) {
    ASSERT_TRUE(openWith());
    CallWindow window;
    printer().setReply("&L 1", CannedReply::data("LATE"));
    printer().cards().raise(Condition::DoorOpen);
    ASSERT_TRUE(window.post([&] {
        ::PostQuitMessage(5);
        printer().cards().clear(Condition::DoorOpen);
    }));
    const ReadResult r = read(Track1Data);
    EXPECT_TRUE(CallWindow::ran());
    EXPECT_EQ(r.result, S_OK) << r.text;
    EXPECT_EQ(r.tracks[0], "LATE");
    EXPECT_EQ(r.alarm, 0);
    MSG message;
    bool quit = false;
    // The loop uses PeekMessage so that a lost WM_QUIT ends it with an empty queue and a failed
    // check; GetMessage would block. The window filter is null because WM_QUIT belongs to the
    // thread and to no window.
    while (!quit && ::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        quit = message.message == WM_QUIT;
        if (!quit) ::DispatchMessageA(&message);
    }
    ASSERT_TRUE(quit) << "the WM_QUIT was lost";
    // PostQuitMessage's exit code travels in wParam, so the quit posted again must still carry the
    // 5.
    EXPECT_EQ(message.wParam, WPARAM(5));
}

TEST_F(JobMagSmartCardTest, SmartCardJobChecks) {
    ASSERT_TRUE(openWith());
    long id = 0;
    short alarm = -1;
    EXPECT_EQ(mJob->SmartCardDataOnly(1, &id, &alarm), HrOf(65013)) << Says(65013);

    // With an encoder present the job passes the check that gave 65013 and fails on the smart card
    // type, which the test has not set in the JobControl.
    ASSERT_TRUE(openWith([](sim::PrinterState& s) { s.contactlessEncoder = true; }));
    ComPtr<IJobControl> settings = control();
    ASSERT_EQ(settings->put_FeederSource(ATMSlot), S_OK);
    EXPECT_EQ(mJob->SmartCardDataOnly(1, &id, &alarm), HrOf(65008));
    EXPECT_NE(LastErrorText().find("Invalid JobControl smartcard type."), std::string::npos) << LastErrorText();
    // Starts at the value set above, so a getter that wrote nothing would fail the check.
    FeederSourceEnum feeder = ATMSlot;
    EXPECT_EQ(settings->get_FeederSource(&feeder), S_OK);
    EXPECT_EQ(feeder, CardFeeder) << "the job settings are reset";
}

TEST_F(JobMagSmartCardTest, PositionCardKeepsTheLayers) {
    ASSERT_TRUE(openWith());
    ASSERT_EQ(build(Front, MonoK, MonoCard()), S_OK);
    long id = 0;
    short alarm = -1;
    ASSERT_EQ(mJob->PositionCard(&id, &alarm), S_OK) << LastErrorText();
    EXPECT_EQ(alarm, 0);
    EXPECT_EQ(waitForFinal(id).word, "done_ok");
    EXPECT_EQ(layerCount(), 1);
    long printedID = 0;
    ASSERT_EQ(mJob->PrintGraphicsLayers(1, &printedID, &alarm), S_OK) << LastErrorText();
    // PositionCard took an id of its own from the same counter, so the print gets the very next
    // one.
    EXPECT_EQ(printedID, id + 1);
    EXPECT_EQ(waitForFinal(printedID).word, "done_ok");
}

}  // namespace
}  // namespace tyxo::test
