// Panel printing: the panel sequence of each ribbon as a table of steps, the panel header,
// the panel bytes in 4096-byte pieces and the closing print command with the ribbon's intensity.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/PanelFormat.h"
#include "printer/ProcessJob.h"
#include "printer/T3Prn.h"

namespace tyxo {

namespace {

enum class BeforeHeader { Nothing, FlushNoReply, FlushWithReply };
enum class Closing { SelectPanel, Intensity, OverlayIntensity };

// One line per panel kind: the job buffer it prints, what goes before its header and how
// the buffered panel is printed ("IS <panel>", "I <intensity>" or "IV <intensity>").
struct PanelSpec {
    ProcessJob::Panel panel;
    PanelKind buffer;
    BeforeHeader before;
    Closing closing;
};

constexpr PanelSpec kPanelSpecs[] = {
    {ProcessJob::Panel::Yellow, YellowKind, BeforeHeader::Nothing, Closing::SelectPanel},
    {ProcessJob::Panel::Magenta, MagentaKind, BeforeHeader::Nothing, Closing::SelectPanel},
    {ProcessJob::Panel::Cyan, CyanKind, BeforeHeader::Nothing, Closing::SelectPanel},
    {ProcessJob::Panel::DyeBlack, BlackKind, BeforeHeader::FlushNoReply, Closing::SelectPanel},
    {ProcessJob::Panel::ResinBlack, BlackKind, BeforeHeader::FlushWithReply, Closing::Intensity},
    {ProcessJob::Panel::Overlay, OverlayKind, BeforeHeader::Nothing, Closing::OverlayIntensity},
};

const PanelSpec& SpecOf(ProcessJob::Panel panel) { return kPanelSpecs[static_cast<int>(panel)]; }

bool HoldsData(const JobImageDataStruct& buffer) { return buffer.length >= 1 && !buffer.data.empty(); }

// What ends a card before a step: nothing, an error, or an error or the job's cancellation.
enum class Gate { None, Error, Stop };
enum class Action {
    Flush,                // "$F" and its reply
    Print,                // one panel
    Flip,                 // the card turned over
    ColourSide,           // a colour side (printYMCKO)
    ColourFrontMonoBack,  // a colour front and a black back (printYMCOK)
    EndUnlessDual,        // the card ends here unless it is two-sided
    EndUnlessBackBlack,   // ... unless it is two-sided and its back has a black panel
};
// A panel's intensity. Under an overlay, or on a card that goes through twice, black is
// printed lighter; so is the front overlay of a two-sided card.
enum class Intensity { None, Ten, Twenty, Thirty, TenWhenDual, TenUnderOverlay };
// A panel printed only over the black of its side (the overlay of the black ribbons).
enum class Needs { Nothing, SideBlack };

}  // namespace

struct ProcessJob::CardStep {
    Gate gate;
    Action action;
    Panel panel = Panel::Yellow;
    int32_t side = 0;
    Intensity intensity = Intensity::None;
    Needs needs = Needs::Nothing;
};

namespace {

using P = ProcessJob::Panel;
using Step = ProcessJob::CardStep;

constexpr Step kColourFront[] = {
    {Gate::None, Action::Print, P::Yellow, 0},
    {Gate::Stop, Action::Print, P::Magenta, 0},
    {Gate::Stop, Action::Print, P::Cyan, 0},
    {Gate::Stop, Action::Print, P::ResinBlack, 0, Intensity::TenUnderOverlay},
    {Gate::Stop, Action::Print, P::Overlay, 0, Intensity::TenWhenDual},
};
constexpr Step kColourBack[] = {
    {Gate::None, Action::Print, P::Yellow, 1},
    {Gate::Stop, Action::Print, P::Magenta, 1},
    {Gate::Stop, Action::Print, P::Cyan, 1},
    {Gate::Stop, Action::Print, P::ResinBlack, 1, Intensity::TenUnderOverlay},
    {Gate::Stop, Action::Print, P::Overlay, 1, Intensity::Thirty},
};
// The back's black goes between two flips, so that the front's overlay is printed last.
constexpr Step kColourFrontMonoBack[] = {
    {Gate::None, Action::Print, P::Yellow, 0},
    {Gate::Stop, Action::Print, P::Magenta, 0},
    {Gate::Stop, Action::Print, P::Cyan, 0},
    {Gate::Stop, Action::Flip},
    {Gate::Stop, Action::Print, P::ResinBlack, 1, Intensity::Ten},
    {Gate::Stop, Action::Flip},
    {Gate::Stop, Action::Print, P::Overlay, 0, Intensity::Thirty},
};

// The cards, one table per ribbon.
constexpr Step kColourCard[] = {
    {Gate::None, Action::Flush},
    {Gate::Stop, Action::ColourSide, P::Yellow, 0},
    {Gate::Stop, Action::EndUnlessDual},
    {Gate::None, Action::Flip},
    {Gate::Stop, Action::ColourSide, P::Yellow, 1},
};
constexpr Step kColourFrontMonoBackCard[] = {
    {Gate::None, Action::Flush},
    {Gate::Stop, Action::ColourFrontMonoBack},
};
constexpr Step kMonoCard[] = {
    {Gate::None, Action::Print, P::ResinBlack, 0, Intensity::TenWhenDual},
    {Gate::Stop, Action::EndUnlessBackBlack},
    {Gate::None, Action::Flip},
    {Gate::Stop, Action::Print, P::ResinBlack, 1, Intensity::Thirty},
};
constexpr Step kResinCard[] = {
    {Gate::None, Action::Print, P::ResinBlack, 0, Intensity::Twenty},
    {Gate::Error, Action::Print, P::Overlay, 0, Intensity::TenWhenDual, Needs::SideBlack},
    {Gate::Stop, Action::EndUnlessBackBlack},
    {Gate::None, Action::Flip},
    {Gate::Stop, Action::Print, P::ResinBlack, 1, Intensity::Twenty},
    {Gate::Error, Action::Print, P::Overlay, 1, Intensity::Thirty},
};
constexpr Step kDyeCard[] = {
    {Gate::None, Action::Print, P::DyeBlack, 0},
    {Gate::Error, Action::Print, P::Overlay, 0, Intensity::TenWhenDual, Needs::SideBlack},
    {Gate::Stop, Action::EndUnlessBackBlack},
    {Gate::None, Action::Flip},
    {Gate::Stop, Action::Print, P::DyeBlack, 1},
    {Gate::Error, Action::Print, P::Overlay, 1, Intensity::Thirty},
};

struct RibbonCard {
    std::string_view ribbon;
    std::span<const Step> steps;
};
constexpr RibbonCard kRibbonCards[] = {
    {"YMCKO", kColourCard}, {"YMCKOK", kColourCard}, {"HALF", kColourCard},
    {"MONO", kMonoCard},    {"KRO", kResinCard},     {"KDO", kDyeCard},
};

}  // namespace

std::string ProcessJob::panelHeader(Panel panel, int32_t start, int32_t end) {
    // Only the resin black panel is cut to the columns that carry black.
    const bool cut = panel == Panel::ResinBlack;
    const int32_t x = cut ? start : 0;
    const int32_t width = cut ? end - start : static_cast<int32_t>(panel::kCardWidth);
    return "GS " + std::to_string(static_cast<int>(panel)) + " " + std::to_string(panel::kHeaderBitsField) + " " +
           std::to_string(x) + " 0 " + std::to_string(width) + " " + std::to_string(panel::kCardHeight) + " ";
}

bool ProcessJob::isColorFrontMonoBack(const JobVariables& job) {
    return job.jobVarsInfo.ribbonText == "YMCKO" && !HoldsData(job.Panel(0, BlackKind)) &&
           HoldsData(job.Panel(0, OverlayKind)) && !HoldsData(job.Panel(1, YellowKind)) &&
           !HoldsData(job.Panel(1, MagentaKind)) && !HoldsData(job.Panel(1, CyanKind)) &&
           HoldsData(job.Panel(1, BlackKind));
}

// --- Low-level senders ---

void ProcessJob::sendCommand(const std::string& text, Error& error, bool withCR) {
    DebugTrace("ProcessJob::sendCommand - command:%s, withCR:%d", text.c_str(), withCR ? 1 : 0);
    if (error.isSet()) return;
    // Without CR the command is a panel header, and the panel's bytes follow it.
    mPrn->sendUnansweredCmd(text, std::string(), withCR ? TyxoBase::CommandEnd::CR : TyxoBase::CommandEnd::DataFollows,
                            error);
}

void ProcessJob::sendImageData(const std::vector<unsigned char>& bytes, uint32_t length, Error& error) {
    // The panel bytes and one CR, in pieces of kPieceBytes; never past the buffer's end.
    const size_t panelBytes = std::min<size_t>(length, bytes.size());
    const size_t total = panelBytes + 1;
    DebugTrace("ProcessJob::sendImageData - bytes:%lu", static_cast<unsigned long>(total));
    try {
        std::vector<unsigned char> piece(kPieceBytes, 0);
        size_t sent = 0;
        while (sent < total) {
            const size_t count = std::min<size_t>(kPieceBytes, total - sent);
            const size_t fromPanel = sent < panelBytes ? std::min(count, panelBytes - sent) : 0;
            if (fromPanel) std::memcpy(piece.data(), bytes.data() + sent, fromPanel);
            if (fromPanel < count) piece[fromPanel] = static_cast<unsigned char>(TyxoBase::CR);
            mPrn->writeData(piece.data(), static_cast<uint32_t>(count), error);
            if (error.isSet()) {
                DebugTrace("ProcessJob::sendImageData - write failed with %d after %lu bytes", error.getId(),
                           static_cast<unsigned long>(sent));
                return;
            }
            sent += count;
        }
    } catch (...) {
        CatchInto(error, "ProcessJob::sendImageData");
    }
}

void ProcessJob::readCmdResponse(Error& error) {
    DebugTrace("ProcessJob::readCmdResponse");
    try {
        mPrn->sendE2(mCmdStatus, error, false);
        // Only a printer's alarm is waited out here. After a failure of the link the panel
        // may be lost on the way, and a wait that ends once the printer answers again
        // would go on printing the card without it.
        if (error.isSet() && !isTransportError(error.getId())) pollErrorStatus(error, {}, {}, {});
    } catch (...) {
        CatchInto(error, "ProcessJob::readCmdResponse");
    }
}

bool ProcessJob::readCmdResponseEx(Error& error) {
    DebugTrace("ProcessJob::readCmdResponseEx");
    mPrn->sendE2(mCmdStatus, error, false);
    return error.isClear();
}

bool ProcessJob::stopPrinting(const Error& error) {
    return error.isSet() || isJobCancelled(mCurrentJob.jobVarsInfo.actionID);
}

// --- One panel ---

void ProcessJob::printPanel(Panel panel, int32_t side, int32_t intensity, Error& error) {
    const PanelSpec& layout = SpecOf(panel);
    DebugTrace("ProcessJob::printPanel - panel:%d, side:%d, intensity:%d", static_cast<int>(panel), side,
               intensity);
    try {
        const JobImageDataStruct& buffer = mCurrentJob.Panel(side, layout.buffer);
        if (buffer.length == 0 || buffer.data.empty()) {
            DebugTrace("ProcessJob::printPanel - panel:%d of side %d is empty", static_cast<int>(panel), side);
            return;
        }
        if (layout.before != BeforeHeader::Nothing) {
            sendCommand("F", error, true);
            if (layout.before == BeforeHeader::FlushWithReply && error.isClear()) readCmdResponse(error);
        }
        const bool front = side == 0;
        const int32_t start = front ? mCurrentJob.monoStartFront : mCurrentJob.monoStartBack;
        const int32_t end = front ? mCurrentJob.monoEndFront : mCurrentJob.monoEndBack;
        sendCommand(panelHeader(panel, start, end), error, false);
        if (error.isClear()) sendImageData(buffer.data, buffer.length, error);

        const int32_t actionID = mCurrentJob.jobVarsInfo.actionID;
        if (isJobCancelled(actionID) || error.isSet()) return;
        readCmdResponse(error);
        if (isJobCancelled(actionID)) return;
        switch (layout.closing) {
            case Closing::SelectPanel: sendCommand("IS " + std::to_string(static_cast<int>(panel)), error, true); break;
            case Closing::Intensity: sendCommand("I " + std::to_string(intensity), error, true); break;
            case Closing::OverlayIntensity: sendCommand("IV " + std::to_string(intensity), error, true); break;
        }
    } catch (...) {
        CatchInto(error, "ProcessJob::printPanel");
    }
}

void ProcessJob::printYPanel(int32_t side, Error& error) { printPanel(Panel::Yellow, side, 0, error); }
void ProcessJob::printMPanel(int32_t side, Error& error) { printPanel(Panel::Magenta, side, 0, error); }
void ProcessJob::printCPanel(int32_t side, Error& error) { printPanel(Panel::Cyan, side, 0, error); }
void ProcessJob::printKdPanel(int32_t side, Error& error) { printPanel(Panel::DyeBlack, side, 0, error); }
void ProcessJob::printKPanel(int32_t side, int32_t intensity, Error& error) {
    printPanel(Panel::ResinBlack, side, intensity, error);
}
void ProcessJob::printOPanel(int32_t side, int32_t intensity, Error& error) {
    printPanel(Panel::Overlay, side, intensity, error);
}

// --- Sides and cards ---

void ProcessJob::printSteps(std::span<const CardStep> steps, Error& error) {
    const bool dual = mCurrentJob.jobVarsInfo.dualSided != 0;
    for (const CardStep& step : steps) {
        if (step.gate == Gate::Stop && stopPrinting(error)) return;
        if (step.gate == Gate::Error && error.isSet()) return;
        switch (step.action) {
            case Action::Flush:
                sendCommand("$F", error, true);
                if (error.isClear()) readCmdResponse(error);
                break;
            case Action::Print: {
                if (step.needs == Needs::SideBlack && !HoldsData(mCurrentJob.Panel(step.side, BlackKind))) break;
                int32_t intensity = 0;
                switch (step.intensity) {
                    case Intensity::None: intensity = 0; break;
                    case Intensity::Ten: intensity = 10; break;
                    case Intensity::Twenty: intensity = 20; break;
                    case Intensity::Thirty: intensity = 30; break;
                    case Intensity::TenWhenDual: intensity = dual ? 10 : 30; break;
                    case Intensity::TenUnderOverlay:
                        intensity = (dual || HoldsData(mCurrentJob.Panel(step.side, OverlayKind))) ? 10 : 30;
                        break;
                }
                printPanel(step.panel, step.side, intensity, error);
                break;
            }
            case Action::Flip: flipCard(error); break;
            case Action::ColourSide: printYMCKO(step.side, error); break;
            case Action::ColourFrontMonoBack: printYMCOK(error); break;
            case Action::EndUnlessDual:
                if (!dual) return;
                break;
            case Action::EndUnlessBackBlack:
                if (!dual || !HoldsData(mCurrentJob.Panel(1, BlackKind))) return;
                break;
        }
    }
}

void ProcessJob::printYMCKO(int32_t side, Error& error) {
    DebugTrace("ProcessJob::printYMCKO - side:%d", side);
    printSteps(side == 0 ? std::span<const CardStep>(kColourFront) : std::span<const CardStep>(kColourBack), error);
}

void ProcessJob::printYMCOK(Error& error) {
    DebugTrace("ProcessJob::printYMCOK");
    printSteps(kColourFrontMonoBack, error);
}

void ProcessJob::printCard(Error& error) {
    const std::string ribbon = mCurrentJob.jobVarsInfo.ribbonText;
    const bool dual = mCurrentJob.jobVarsInfo.dualSided != 0;
    DebugTrace("ProcessJob::printCard - ribbon:%s, dualSided:%d", ribbon.c_str(), dual ? 1 : 0);
    try {
        const auto card = std::find_if(std::begin(kRibbonCards), std::end(kRibbonCards),
                                       [&](const RibbonCard& row) { return row.ribbon == ribbon; });
        if (card == std::end(kRibbonCards)) {
            DebugTrace("ProcessJob::printCard - ribbon %s prints nothing", ribbon.c_str());
            return;
        }
        // Only a "YMCKO" job can be a colour front with a black back.
        printSteps(isColorFrontMonoBack() ? std::span<const CardStep>(kColourFrontMonoBackCard) : card->steps, error);
    } catch (...) {
        CatchInto(error, "ProcessJob::printCard");
    }
}

}  // namespace tyxo
