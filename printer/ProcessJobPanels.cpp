// Panel printing: the panel sequence of each ribbon, the panel header, the panel bytes in
// 4096-byte pieces and the closing print command with the ribbon's intensity.
#include <algorithm>
#include <cstring>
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

bool IsColourRibbon(const std::string& ribbon) {
    return ribbon == "YMCKO" || ribbon == "YMCKOK" || ribbon == "HALF";
}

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
    try {
        std::string frame;
        frame.reserve(text.size() + 2);
        frame += TyxoBase::ESC;
        frame += text;
        if (withCR) frame += TyxoBase::CR;
        mPrn->writeData(frame.data(), static_cast<uint32_t>(frame.size()), error);
    } catch (...) {
        CatchInto(error, "ProcessJob::sendCommand");
    }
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

void ProcessJob::printYMCKO(int32_t side, Error& error) {
    DebugTrace("ProcessJob::printYMCKO - side:%d", side);
    const bool dual = mCurrentJob.jobVarsInfo.dualSided != 0;
    // Under an overlay, or on a card that goes through twice, the black is printed lighter.
    const int32_t black = (dual || HoldsData(mCurrentJob.Panel(side, OverlayKind))) ? 10 : 30;
    const int32_t overlay = (side == 0 && dual) ? 10 : 30;
    printYPanel(side, error);
    if (stopPrinting(error)) return;
    printMPanel(side, error);
    if (stopPrinting(error)) return;
    printCPanel(side, error);
    if (stopPrinting(error)) return;
    printKPanel(side, black, error);
    if (stopPrinting(error)) return;
    printOPanel(side, overlay, error);
}

void ProcessJob::printYMCOK(Error& error) {
    DebugTrace("ProcessJob::printYMCOK");
    printYPanel(0, error);
    if (stopPrinting(error)) return;
    printMPanel(0, error);
    if (stopPrinting(error)) return;
    printCPanel(0, error);
    if (stopPrinting(error)) return;
    flipCard(error);
    if (stopPrinting(error)) return;
    printKPanel(1, 10, error);
    if (stopPrinting(error)) return;
    flipCard(error);
    if (stopPrinting(error)) return;
    printOPanel(0, 30, error);
}

void ProcessJob::printCard(Error& error) {
    const std::string ribbon = mCurrentJob.jobVarsInfo.ribbonText;
    const bool dual = mCurrentJob.jobVarsInfo.dualSided != 0;
    DebugTrace("ProcessJob::printCard - ribbon:%s, dualSided:%d", ribbon.c_str(), dual ? 1 : 0);
    try {
        if (IsColourRibbon(ribbon)) {
            sendCommand("$F", error, true);
            if (error.isClear()) readCmdResponse(error);
            if (stopPrinting(error)) return;
            if (isColorFrontMonoBack()) {
                printYMCOK(error);
                return;
            }
            printYMCKO(0, error);
            if (stopPrinting(error) || !dual) return;
            flipCard(error);
            if (stopPrinting(error)) return;
            printYMCKO(1, error);
        } else if (ribbon == "MONO") {
            if (HoldsData(mCurrentJob.Panel(0, BlackKind)))
                printKPanel(0, dual ? 10 : 30, error);
            else
                DebugTrace("ProcessJob::printCard - MONO job without a front black panel");
            if (stopPrinting(error)) return;
            if (!HoldsData(mCurrentJob.Panel(1, BlackKind)) || !dual) return;
            flipCard(error);
            if (stopPrinting(error)) return;
            printKPanel(1, 30, error);
        } else if (ribbon == "KRO" || ribbon == "KDO") {
            const bool resin = ribbon.find("KRO") != std::string::npos;
            if (HoldsData(mCurrentJob.Panel(0, BlackKind))) {
                if (resin)
                    printKPanel(0, 20, error);
                else
                    printKdPanel(0, error);
                if (error.isClear() && HoldsData(mCurrentJob.Panel(0, OverlayKind)))
                    printOPanel(0, dual ? 10 : 30, error);
            }
            if (stopPrinting(error)) return;
            if (!HoldsData(mCurrentJob.Panel(1, BlackKind)) || !dual) return;
            flipCard(error);
            if (stopPrinting(error)) return;
            if (resin)
                printKPanel(1, 20, error);
            else
                printKdPanel(1, error);
            if (error.isSet()) return;
            if (HoldsData(mCurrentJob.Panel(1, OverlayKind))) printOPanel(1, 30, error);
        } else {
            DebugTrace("ProcessJob::printCard - ribbon %s prints nothing", ribbon.c_str());
        }
    } catch (...) {
        CatchInto(error, "ProcessJob::printCard");
    }
}

}  // namespace tyxo
