// Framing and answering of the simulated printer's data channel.
#include "simulator/engine/ProtocolSession.h"

#include <algorithm>

#include "simulator/engine/ReplyShaper.h"

namespace tyxo::sim {

namespace {
const char kStatusQuery[] = "E 2";
// A frame's closing CR followed by the whole status query.
const char kEndBeforeQuery[] = "\r\x1b" "E 2\r";
constexpr size_t kEndBeforeQueryLength = sizeof kEndBeforeQuery - 1;
}  // namespace

ProtocolSession::ProtocolSession(SimulatedPrinter& printer, uint32_t connection)
    : mPrinter(printer), mConnection(connection) {}

bool ProtocolSession::takesInput() const { return !mPrinter.faults(Channel::Data).stallReading; }

size_t ProtocolSession::awaitedBytes() const {
    if (!mInFrame || mRawRule < 0 || mRawLength <= static_cast<int64_t>(mBuffer.size())) return 0;
    return static_cast<size_t>(mRawLength - static_cast<int64_t>(mBuffer.size()));
}

std::vector<SessionOutput> ProtocolSession::feed(const char* bytes, size_t count) {
    std::vector<SessionOutput> outputs;
    if (mDropped) return outputs;
    const Faults faults = mPrinter.faults(Channel::Data);
    mRules = mPrinter.rawFrameRules();
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        ++mReceived;
        if (faults.dropAfterReceivedBytes >= 0 && mReceived > faults.dropAfterReceivedBytes) {
            mDropped = true;
            outputs.push_back({0, {}, true, true});
            return outputs;
        }
        if (!mInFrame) {
            if (c == kEsc) {
                flushJunk();
                mInFrame = true;
                mBuffer.clear();
                mRawRule = -1;
                mRawLength = 0;
                continue;
            }
            mJunk += c;
            if (c == kCr || mJunk.size() >= kMaxTextFrame) flushJunk();
            continue;
        }
        if (mRawRule >= 0) {
            const size_t before = mBuffer.size();
            mBuffer += c;
            if (mRawLength == 0) {
                mRawLength = mRules[static_cast<size_t>(mRawRule)].frameLength(mBuffer);
                if (mRawLength > 0 && mRawLength <= static_cast<int64_t>(kMaxRawFrame))
                    mBuffer.reserve(static_cast<size_t>(mRawLength));
            } else if (static_cast<int64_t>(mBuffer.size()) < mRawLength) {
                // The frame's length is known: take the rest of it that is here in one step
                // (a panel is 655,361 bytes), never past a byte count that drops the link.
                int64_t take = std::min<int64_t>(static_cast<int64_t>(count - i - 1),
                                                 mRawLength - static_cast<int64_t>(mBuffer.size()));
                if (faults.dropAfterReceivedBytes >= 0)
                    take = std::min<int64_t>(take, std::max<int64_t>(0, faults.dropAfterReceivedBytes - mReceived));
                if (take > 0) {
                    mBuffer.append(bytes + i + 1, static_cast<size_t>(take));
                    i += static_cast<size_t>(take);
                    mReceived += take;
                }
            }
            if (mRawLength > 0 && endsBeforeStatusQuery(before, faults, outputs)) {
                // The bytes after the query came with this piece: they are read again.
                const size_t after = mBuffer.size();
                mBuffer.clear();
                mInFrame = false;
                i -= after;
                mReceived -= static_cast<int64_t>(after);
                if (mDropped) return outputs;
                continue;
            }
            if (mRawLength < 0 || mRawLength > static_cast<int64_t>(kMaxRawFrame)) {
                malformed(std::string(1, kEsc) + mBuffer);
                mInFrame = false;
            } else if (mRawLength > 0 && static_cast<int64_t>(mBuffer.size()) >= mRawLength) {
                completeRaw(faults, outputs);
                mInFrame = false;
            }
            continue;
        }
        if (c == kCr) {
            completeText(faults, outputs);
            mInFrame = false;
            if (mDropped) return outputs;
            continue;
        }
        if (c == kEsc) {
            // A new frame began before the last one ended: that one is malformed.
            malformed(std::string(1, kEsc) + mBuffer);
            mBuffer.clear();
            continue;
        }
        mBuffer += c;
        for (size_t r = 0; r < mRules.size(); ++r) {
            if (mBuffer == mRules[r].prefix) {
                mRawRule = static_cast<int>(r);
                mRawLength = mRules[r].frameLength(mBuffer);
                break;
            }
        }
        if (mRawRule < 0 && mBuffer.size() > kMaxTextFrame) {
            malformed(std::string(1, kEsc) + mBuffer);
            mInFrame = false;
        }
    }
    return outputs;
}

void ProtocolSession::completeText(const Faults& faults, std::vector<SessionOutput>& outputs) {
    Frame frame;
    frame.connection = mConnection;
    frame.text = mBuffer;
    if (mBuffer == kStatusQuery) {
        frame.kind = Frame::Kind::StatusQuery;
        mPrinter.record(frame);
        answer(faults, outputs);
        return;
    }
    frame.kind = Frame::Kind::Command;
    mPrinter.record(frame);
    if (!faults.dropOnCommand.empty() && mBuffer == faults.dropOnCommand) {
        // The printer leaves the link as the command arrives, without carrying it out.
        mDropped = true;
        outputs.push_back({0, {}, true, true});
        return;
    }
    setPending(mPrinter.replyFor(frame));
}

bool ProtocolSession::endsBeforeStatusQuery(size_t scannedUpTo, const Faults& faults,
                                            std::vector<SessionOutput>& outputs) {
    if (!mRules[static_cast<size_t>(mRawRule)].endsBeforeStatusQuery) return false;
    // A frame of its full length ends there; only a shorter one can end at the query. The
    // query may have begun in the bytes already looked at.
    const size_t from = scannedUpTo >= kEndBeforeQueryLength ? scannedUpTo - (kEndBeforeQueryLength - 1) : 0;
    const size_t found = mBuffer.find(kEndBeforeQuery, from, kEndBeforeQueryLength);
    if (found == std::string::npos || static_cast<int64_t>(found) + 1 >= mRawLength) return false;
    const size_t queryEnd = found + kEndBeforeQueryLength;
    std::string rest = mBuffer.substr(queryEnd);
    mBuffer.resize(found + 1);  // the frame up to its CR
    completeRaw(faults, outputs);
    mBuffer = kStatusQuery;
    completeText(faults, outputs);
    mBuffer = std::move(rest);
    return true;
}

void ProtocolSession::completeRaw(const Faults& faults, std::vector<SessionOutput>& outputs) {
    const RawFrameRule& rule = mRules[static_cast<size_t>(mRawRule)];
    Frame frame;
    frame.kind = Frame::Kind::Raw;
    frame.connection = mConnection;
    CannedReply reply = rule.complete ? rule.complete(mBuffer, frame) : CannedReply::ack();
    if (frame.text.empty()) frame.text = rule.prefix;
    mPrinter.record(frame);
    if (!rule.answersAtOnce) {
        setPending(reply);
        return;
    }
    for (SessionOutput& output : ReplyShaper::shape(reply.encode(), faults, mSent)) outputs.push_back(std::move(output));
}

void ProtocolSession::malformed(std::string bytes) {
    Frame frame;
    frame.kind = Frame::Kind::Malformed;
    frame.connection = mConnection;
    // Enough of the bytes to recognise them; a flood of garbage must not fill the log.
    if (bytes.size() > kMaxLoggedMalformed) bytes.resize(kMaxLoggedMalformed);
    frame.data = std::move(bytes);
    mPrinter.record(frame);
    setPending(CannedReply::nak(kUnknownCommandNak));
}

void ProtocolSession::flushJunk() {
    if (mJunk.empty()) return;
    std::string junk;
    junk.swap(mJunk);
    malformed(std::move(junk));
}

void ProtocolSession::setPending(const CannedReply& reply) {
    // The first error since the last status query is the one the printer reports.
    if (mHasPending && mPending.kind == CannedReply::Kind::Nak) return;
    mPending = reply;
    mHasPending = true;
}

void ProtocolSession::answer(const Faults& faults, std::vector<SessionOutput>& outputs) {
    CannedReply reply = mHasPending ? mPending : CannedReply::ack();
    mHasPending = false;
    mPending = CannedReply::ack();
    // A held error answers every query, except the one a reset leaves unanswered.
    // A condition of the card mechanism holds the same way until it is cleared.
    const int held = faults.heldNak != 0 ? faults.heldNak : mPrinter.cards().heldNak();
    if (held != 0 && reply.kind != CannedReply::Kind::Silence) reply = CannedReply::nak(held);
    for (SessionOutput& output : ReplyShaper::shape(reply.encode(), faults, mSent)) {
        outputs.push_back(std::move(output));
    }
}

}  // namespace tyxo::sim
