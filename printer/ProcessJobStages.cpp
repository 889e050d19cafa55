// The card stages of one copy: printer check, card source, smart-card station, magnetic
// stripe, panels, eject or hold; the alarm handling they fall back on; clearing after a job.
#include <string>

#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "printer/ProcessJob.h"
#include "printer/T3Prn.h"

namespace tyxo {

bool ProcessJob::hasPrintData() const {
    for (const JobImageDataStruct& buffer : mCurrentJob.imageData)
        if (buffer.length >= 1) return true;
    return false;
}

bool ProcessJob::hasMagData() const {
    const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
    return !info.track1.empty() || !info.track2.empty() || !info.track3.empty();
}

// --- One copy ---

ProcessJob::CopyResult ProcessJob::runCopy(Error& error, bool& deviceError) {
    const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
    const int32_t id = info.actionID;
    DebugTrace("ProcessJob::runCopy - actionID:%d, copy:%d of %d", id, info.copiesCompleted + 1, info.copies);
    auto cancelled = [&] { return isJobCancelled(id); };

    error.reset();
    if (cancelled()) return CopyResult::Cancelled;
    reportCurrent(JobStatusWords::InProgress, 0);

    checkDeviceStatus(error);
    if (cancelled()) return CopyResult::Cancelled;
    if (error.isSet()) return CopyResult::DeviceError;

    if (hasPrintData() && !info.magDataOnly && !info.smartCardDataOnly) {
        openDevice(error);
        if (cancelled()) return CopyResult::Cancelled;
        if (error.isSet()) return stageFailure(error);
    }

    sendMonoSizeCommand(error);
    if (cancelled()) return CopyResult::Cancelled;
    if (error.isSet()) return stageFailure(error);

    // A stage that could not bring the card leaves the sequence as its marks say.
    auto leftStage = [&] { return cancelled() ? CopyResult::Cancelled : CopyResult::DeviceError; };
    const bool smartCard = info.smartCardType != 0;
    if (info.feederSource == 2) {
        sendMasterCommand(error);
        if (error.isSet()) return CopyResult::DeviceError;
        if (smartCard && !startSmartCardStage(error, deviceError)) return leftStage();
        sendJobInitCommands(error);
        sendHalfPanelCommand(error);
    } else {
        syncCardSource(error);
        if (error.isSet()) {
            pollErrorStatus(error, {}, {}, {});
            if (cancelled()) return CopyResult::Cancelled;
            if (error.isSet()) return CopyResult::DeviceError;
        }
        sendMasterCommand(error);
        if (error.isSet()) return CopyResult::DeviceError;
        if (smartCard) {
            if (!startLoadCardStage(error, deviceError)) return leftStage();
            if (!startSmartCardStage(error, deviceError)) return leftStage();
            sendJobInitCommands(error);
            sendHalfPanelCommand(error);
        } else {
            sendJobInitCommands(error);
            sendHalfPanelCommand(error);
            // The load command's exchange would clear a job-command error unseen.
            if (error.isClear() && !startLoadCardStage(error, deviceError)) return leftStage();
        }
    }
    if (cancelled()) return CopyResult::Cancelled;
    if (error.isSet()) return stageFailure(error);

    if (hasMagData() || (info.magDataOnly && info.dataSource != 0)) {
        if (hasMagData())
            processMag(error);
        else
            processMagRead(error);
        if (cancelled()) return CopyResult::Cancelled;
        if (error.isSet()) return CopyResult::DeviceError;
    }

    if (hasPrintData()) {
        printCard(error);
        if (cancelled()) return CopyResult::Cancelled;
        if (error.isSet()) return CopyResult::DeviceError;
    }
    if (cancelled()) return CopyResult::Cancelled;
    if (error.isSet()) return stageFailure(error);

    return ejectOrHold(error, deviceError);
}

ProcessJob::CopyResult ProcessJob::stageFailure(const Error& error) {
    // Whatever the printer did with the commands that were lost, it may have done it to
    // this card: the card cannot be trusted any more, as after a device alarm.
    return isTransportError(error.getId()) ? CopyResult::DeviceError : CopyResult::StageError;
}

ProcessJob::CopyResult ProcessJob::ejectOrHold(Error& error, bool& deviceError) {
    const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
    const int32_t id = info.actionID;
    DebugTrace("ProcessJob::ejectOrHold - actionID:%d, destination:%d", id, info.destination);
    if (info.destination == 0) {
        ejectCard(error);
        const int32_t code = error.getId();
        // The printer can no longer be reached: the card's fate is unknown, so the copy
        // cannot count as done.
        if (isTransportError(code)) return CopyResult::DeviceError;
        if (code != status::PrintPathCardJam && code != status::PrintExitBlocked) {
            // The printer answered; any other eject complaint leaves the card out.
            error.reset();
            reportCurrent(JobStatusWords::InProgress, 0);
            return CopyResult::Done;
        }
        pollErrorStatus(error, {}, {}, {});
    } else {
        mPrn->synchCard(mCmdStatus, error, false);
        if (error.isClear()) {
            reportCurrent(JobStatusWords::InProgress, 0);
            return CopyResult::Done;
        }
        pollErrorStatus(error, {}, {}, {});
    }
    // A wait that a cancel ended leaves the card where it is: the copy is not done.
    if (isJobCancelled(id)) return CopyResult::Cancelled;
    if (isTransportError(error.getId())) return CopyResult::DeviceError;
    if (error.isSet()) deviceError = true;
    return CopyResult::Done;
}

// --- Checks and start of a copy ---

void ProcessJob::checkDeviceStatus(Error& error) {
    DebugTrace("ProcessJob::checkDeviceStatus");
    try {
        std::string statusWord;
        mPrn->GetDeviceStatus(statusWord, mCmdStatus, error, false);
        if (error.isSet()) pollErrorStatus(error, {}, {}, {});
    } catch (...) {
        CatchInto(error, "ProcessJob::checkDeviceStatus");
    }
}

void ProcessJob::openDevice(Error& error) {
    DebugTrace("ProcessJob::openDevice");
    try {
        if (mPrn->GetDeviceType() != "ENET") return;
        std::string address;
        uint16_t port = 9100;
        mPrn->open(address, port, error, false);
    } catch (...) {
        CatchInto(error, "ProcessJob::openDevice");
    }
}

void ProcessJob::sendMonoSizeCommand(Error& error) {
    DebugTrace("ProcessJob::sendMonoSizeCommand");
    try {
        if (!hasPrintData() || mCurrentJob.jobVarsInfo.ribbonText != "MONO" || !mPrn->SupportsExtCmds()) return;
        const int32_t type = mCurrentJob.jobVarsInfo.monoPrintType;
        // Print types 7 and 8 are the high-capacity mono modes.
        mPrn->SetMonoSize(type == 7 || type == 8 ? "1" : "0", mCmdStatus, error, false);
    } catch (...) {
        CatchInto(error, "ProcessJob::sendMonoSizeCommand");
    }
}

void ProcessJob::syncCardSource(Error& error) {
    DebugTrace("ProcessJob::syncCardSource - feederSource:%d", mCurrentJob.jobVarsInfo.feederSource);
    try {
        int32_t wanted = -1;
        switch (mCurrentJob.jobVarsInfo.feederSource) {
            case 0: wanted = 1; break;  // ATM slot
            case 1: wanted = 0; break;  // card feeder
            case 3: wanted = 2; break;  // auto-detect
            default: return;
        }
        if (mConfigVars && mConfigVars->devInfo.atmMode == wanted) return;
        mPrn->SetATMMode(wanted, mCmdStatus, error, false);
        // The printer model keeps its own record up to date; the engine's may be another.
        if (error.isClear() && mConfigVars) mConfigVars->devInfo.atmMode = static_cast<uint8_t>(wanted);
    } catch (...) {
        CatchInto(error, "ProcessJob::syncCardSource");
    }
}

void ProcessJob::sendMasterCommand(Error& error) { sendCommand("MASTER", error, true); }

bool ProcessJob::startLoadCardStage(Error& error, bool& deviceError) {
    loadCard(error);
    if (isJobCancelled(mCurrentJob.jobVarsInfo.actionID)) return false;
    if (error.isClear()) return true;
    deviceError = true;
    return false;
}

bool ProcessJob::startSmartCardStage(Error& error, bool& deviceError) {
    processSmartCard(error);
    if (isJobCancelled(mCurrentJob.jobVarsInfo.actionID)) return false;
    if (error.isClear()) return true;
    deviceError = true;
    return false;
}

std::string ProcessJob::buildJobCommand() {
    if (!mCurrentJob.jobVarsInfo.dualSided) return "JOB 0";
    return isColorFrontMonoBack() ? "JOB 2" : "JOB 1";
}

void ProcessJob::sendJobInitCommands(Error& error) {
    DebugTrace("ProcessJob::sendJobInitCommands");
    sendCommand(buildJobCommand(), error, true);
    if (error.isClear()) sendCommand("SXY 1", error, true);
}

void ProcessJob::sendHalfPanelCommand(Error& error) {
    DebugTrace("ProcessJob::sendHalfPanelCommand");
    // The offsets' exchange starts with a clear Error: it would wipe a failed job command.
    if (error.isSet()) return;
    try {
        const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
        const bool partPanel = info.ribbonText.find("HALF") != std::string::npos ||
                               info.ribbonText.find("THIRD") != std::string::npos;
        if (!hasPrintData() || !partPanel) return;
        mPrn->SetHalfPanelOffset(std::to_string(info.halfPanelOffsetFront), std::to_string(info.halfPanelOffsetBack),
                                 mCmdStatus, error, false);
    } catch (...) {
        CatchInto(error, "ProcessJob::sendHalfPanelCommand");
    }
}

// --- Smart card ---

void ProcessJob::processSmartCard(Error& error) {
    const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
    const int32_t id = info.actionID;
    DebugTrace("ProcessJob::processSmartCard - type:%d, side:%d", info.smartCardType, info.smartCardSide);
    try {
        std::string contact;
        std::string contactless;
        if (info.smartCardType == 1) {
            if (info.smartCardSide == 1) flipCard(error);
            if (!isJobCancelled(id) && error.isClear()) loadContactCard(error);
            if (!isJobCancelled(id) && error.isClear()) contact = JobStatusWords::AtStation;
        } else if (info.smartCardType == 2) {
            loadContactlessCard(error);
            if (!isJobCancelled(id) && error.isClear()) contactless = JobStatusWords::AtStation;
        }
        // A card that did not reach the station is not waited for.
        if (isJobCancelled(id) || error.isSet()) return;
        reportCurrent(JobStatusWords::InProgress, error.getId(), {}, contact, contactless);

        // The client works on the card and says when it is done; no time limit.
        while (!mSmartCardDone.load()) {
            pause(kSmartCardPollMs);
            if (isJobCancelled(id)) mSmartCardDone.exchange(true);
        }
        mSmartCardDone.exchange(false);
        if (isJobCancelled(id)) return;

        contact.clear();
        contactless.clear();
        reportCurrent(JobStatusWords::InProgress, 0);
        endSmartCard(error, contact, contactless);
        if (!isJobCancelled(id) && error.isClear() && info.smartCardType == 1 &&
            !(info.smartCardDataOnly && info.destination == 0))
            flipCard(error);
    } catch (...) {
        CatchInto(error, "ProcessJob::processSmartCard");
    }
}

void ProcessJob::endSmartCard(Error& error, const std::string& contact, const std::string& contactless) {
    DebugTrace("ProcessJob::endSmartCard");
    if (mCurrentJob.jobVarsInfo.smartCardType == 1)
        unloadContactCard(error, contact);
    else if (mCurrentJob.jobVarsInfo.smartCardType == 2 && (hasMagData() || hasPrintData()))
        synchCard(error, contactless);
}

// --- Magnetic stripe ---

void ProcessJob::processMag(Error& error) {
    const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
    const int32_t id = info.actionID;
    DebugTrace("ProcessJob::processMag - actionID:%d", id);
    try {
        reportCurrent(JobStatusWords::InProgress, 0, JobStatusWords::Encoding);
        flushMagRWBuffers(error);
        if (!isJobCancelled(id) && error.isClear()) setMagVerify(error, JobStatusWords::Encoding);
        if (!isJobCancelled(id) && error.isClear()) setMagCoercivity(error, JobStatusWords::Encoding);
        if (!isJobCancelled(id) && error.isClear()) setMagEncodeType(error, JobStatusWords::Encoding);
        if (isJobCancelled(id) || error.isSet()) return;

        bool buffered = false;
        const std::string* tracks[] = {&info.track1, &info.track2, &info.track3};
        for (int32_t track = 1; track <= 3; ++track) {
            if (bufferMagData(track, *tracks[track - 1], error)) {
                buffered = true;
            } else if (error.isSet()) {
                // The next track's command would wipe this failure, and the card would be
                // encoded without the track.
                DebugTrace("ProcessJob::processMag - track %d failed with %d", track, error.getId());
                return;
            }
        }
        if (!buffered) return;
        encodeMag(error, JobStatusWords::Encoding);
        if (!isJobCancelled(id)) reportCurrent(JobStatusWords::InProgress, error.getId());
    } catch (...) {
        CatchInto(error, "ProcessJob::processMag");
    }
}

void ProcessJob::processMagRead(Error& error) {
    const JobVarsInfoStruct& info = mCurrentJob.jobVarsInfo;
    const int32_t id = info.actionID;
    DebugTrace("ProcessJob::processMagRead - actionID:%d, dataSource:%d", id, info.dataSource);
    try {
        reportCurrent(JobStatusWords::InProgress, 0, JobStatusWords::Reading);
        flushMagRWBuffers(error);
        if (!isJobCancelled(id) && error.isClear()) setEjectOnReadError(0, error, JobStatusWords::Reading);
        if (isJobCancelled(id) || error.isSet()) return;

        std::string texts[3];
        bool fatal = false;
        for (int32_t track = 1; track <= 3 && !fatal; ++track) {
            const int32_t bit = track == 3 ? 4 : track;
            if (!(info.dataSource & bit)) continue;
            texts[track - 1] = readMagTrack(track, error);
            fatal = isMagReadFatal(error);
            if (fatal) texts[track - 1].clear();
        }
        mPrn->Registry().SetMagReadResults(id, texts[0], texts[1], texts[2]);
    } catch (...) {
        CatchInto(error, "ProcessJob::processMagRead");
    }
}

bool ProcessJob::isMagReadFatal(Error& error) {
    if (error.isClear()) return false;
    if (error.getId() == status::NoMagneticDataRead) {
        // A blank track is an answer, not a failure.
        error.reset();
        return false;
    }
    return true;
}

// --- Alarm handling ---

bool ProcessJob::pollErrorStatus(Error& error, const std::string& magnetic, const std::string& contact,
                                 const std::string& contactless) {
    const int32_t id = mCurrentJob.jobVarsInfo.actionID;
    DebugTrace("ProcessJob::pollErrorStatus - actionID:%d, error:%d", id, error.getId());
    // A lost reply or write is no alarm: what became of the command is unknown, and a wait
    // that ends once the printer answers again would go on with a card in an unknown state.
    if (isTransportError(error.getId())) {
        mPrn->CloseEthernetStream();
        return false;
    }
    bool answeredAtOnce = false;
    mAlarmHandling.exchange(true);
    try {
        // Until the printer answers the status query again, or the job is cancelled or the
        // thread stopped; a cancel, retry or stop ends the pause at once.
        for (bool first = true;; first = false) {
            if (readCmdResponseEx(error)) {
                answeredAtOnce = first;
                reportCurrent(JobStatusWords::InProgress, 0, magnetic, contact, contactless);
                break;
            }
            reportCurrent(JobStatusWords::AlarmHandling, error.getId(), magnetic, contact, contactless);
            if (isTransportError(error.getId())) {
                // The next connection would meet a printer in an unknown state.
                mPrn->CloseEthernetStream();
                break;
            }
            pause(mAlarmPollMs.load());
            if (isJobCancelled(id)) break;
        }
    } catch (...) {
        CatchInto(error, "ProcessJob::pollErrorStatus");
    }
    mAlarmHandling.exchange(false);
    return answeredAtOnce;
}

void ProcessJob::pollRefusedStep(Error& error, const std::string& magnetic, const std::string& contact,
                                 const std::string& contactless) {
    const Error refusal = error;
    // A printer with a lasting alarm repeats it at every status query until it is cleared,
    // and then carries the step out. One that answers the first query has refused the step
    // itself: a stripe that did not verify, a card that could not be staged.
    if (pollErrorStatus(error, magnetic, contact, contactless) && !isJobCancelled(mCurrentJob.jobVarsInfo.actionID)) {
        DebugTrace("ProcessJob::pollRefusedStep - the printer refused the step with %d", refusal.getId());
        error = refusal;
    }
}

// --- Clearing the printer after a failed or cancelled job ---

void ProcessJob::cancelActiveJob(Error& error) {
    DebugTrace("ProcessJob::cancelActiveJob");
    try {
        // The clean-up goes over a fresh network connection: the job may have ended because
        // the last one failed.
        mPrn->CloseEthernetStream();
        flushImageBuffers(error);
        error.reset();
        flushMagRWBuffers(error);
        error.reset();
        ejectCard(error);
    } catch (...) {
        // The clean-up's own failures are not the job's: the error is cleared below.
        CaughtStatusCode("ProcessJob::cancelActiveJob");
    }
    error.reset();
}

void ProcessJob::flushImageBuffers(Error& error) {
    for (const char* command : {"$F", "F"}) {
        Error flushError;
        mPrn->flushImageBuffer(command, mCmdStatus, flushError, false);
        if (flushError.isSet())
            DebugTrace("ProcessJob::flushImageBuffers - %s failed with %d", command, flushError.getId());
    }
    error.reset();
}

// --- One printer call each ---

void ProcessJob::loadCard(Error& error) {
    mPrn->loadCard(mCmdStatus, error, false);
    if (error.isSet()) pollErrorStatus(error, {}, {}, {});
}

void ProcessJob::ejectCard(Error& error) {
    mPrn->ejectCard(mCmdStatus, error, false);
    if (error.isSet()) DebugTrace("ProcessJob::ejectCard - failed with %d", error.getId());
}

void ProcessJob::flipCard(Error& error) {
    mPrn->flipCard(mCmdStatus, error, false);
    if (error.isSet()) pollErrorStatus(error, {}, {}, {});
}

void ProcessJob::loadContactCard(Error& error) {
    mPrn->loadContactSmartcard(mCmdStatus, error, false);
    if (error.isSet()) pollRefusedStep(error, {}, {}, {});
}

void ProcessJob::loadContactlessCard(Error& error) {
    mPrn->loadContactlessSmartcard(mCmdStatus, error, false);
    if (error.isSet()) pollRefusedStep(error, {}, {}, {});
}

void ProcessJob::unloadContactCard(Error& error, const std::string& contact) {
    mPrn->unloadContactSmartcard(mCmdStatus, error, false);
    if (error.isSet()) pollRefusedStep(error, {}, contact, {});
}

void ProcessJob::synchCard(Error& error, const std::string& contactless) {
    mPrn->synchCard(mCmdStatus, error, false);
    if (error.isSet()) pollRefusedStep(error, {}, {}, contactless);
}

void ProcessJob::flushMagRWBuffers(Error& error) {
    if (!mPrn->SupportsExtCmds()) return;
    mPrn->flushMagRWBuffers(mCmdStatus, error, false);
    if (error.isSet()) pollErrorStatus(error, {}, {}, {});
}

void ProcessJob::setEjectOnReadError(int32_t value, Error& error, const std::string& magnetic) {
    mPrn->setMagEreMode(std::to_string(value), mCmdStatus, error, false);
    if (error.isSet()) pollErrorStatus(error, magnetic, {}, {});
}

void ProcessJob::setMagVerify(Error& error, const std::string& magnetic) {
    mPrn->setMagVerify(mCurrentJob.jobVarsInfo.magVerification ? "1" : "0", mCmdStatus, error, false);
    if (error.isSet()) pollErrorStatus(error, magnetic, {}, {});
}

void ProcessJob::setMagCoercivity(Error& error, const std::string& magnetic) {
    mPrn->setMagCoercivity(mCurrentJob.jobVarsInfo.magCoercivity == 0 ? "0" : "1", mCmdStatus, error, false);
    if (error.isSet()) pollErrorStatus(error, magnetic, {}, {});
}

void ProcessJob::setMagEncodeType(Error& error, const std::string& magnetic) {
    // The printer's "&N" takes 0 for JIS and 1 for ISO.
    mPrn->setMagEncodeType(mCurrentJob.jobVarsInfo.magEncodingType == 1 ? "0" : "1", mCmdStatus, error, false);
    if (error.isSet()) pollErrorStatus(error, magnetic, {}, {});
}

bool ProcessJob::bufferMagData(int32_t track, const std::string& text, Error& error) {
    if (text.empty()) return false;
    mPrn->loadMagTrackBuffer(std::to_string(track) + " " + text, mCmdStatus, error, false);
    return error.isClear();
}

void ProcessJob::encodeMag(Error& error, const std::string& magnetic) {
    mPrn->encodeMag(mCmdStatus, error, false);
    if (error.isSet()) pollRefusedStep(error, magnetic, {}, {});
}

std::string ProcessJob::readMagTrack(int32_t track, Error& error) {
    std::string reply;
    mPrn->readMagTrack(std::to_string(track), reply, mCmdStatus, error, false);
    return error.isClear() ? reply : std::string();
}

}  // namespace tyxo
