// An in-process printer link for protocol tests: records every write and replays scripted
// replies, each split into the transfers a test asks for. Nothing in it waits.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "comm/DeviceIOStream.h"
#include "core/StatusCodes.h"

namespace tyxo::test {

class FakeDeviceStream : public DeviceIOStream {
public:
    // One piece of a reply as the link delivers it. A late transfer arrives only after the
    // protocol layer's gap read has given up: that read gets nothing, and from then on the
    // transfer waits in the link like any stale byte.
    struct Transfer {
        std::string bytes;
        bool late = false;
    };
    using Reply = std::vector<Transfer>;

    explicit FakeDeviceStream(std::string type = "USB");

    // Bytes that have already arrived and wait to be read.
    void arrive(const Reply& transfers);
    // The printer's answer to the next status query written; it arrives with that write.
    void answerNextStatusQuery(const Reply& transfers);
    // The write with this index (0 = the first write from now on) fails.
    void failWrite(size_t index);
    // The next read with nothing to deliver leaves this last-error value (default 65004).
    void failNextReadWith(uint32_t lastError);
    // What a link may throw from inside an exchange: memory exhausted, or anything else.
    enum class Throw { Nothing, BadAlloc, Other };
    // The next read, or the next readWithin, throws instead of reading.
    void throwOnNextRead(Throw what) { mThrowOnRead = what; }
    void throwOnNextGapRead(Throw what) { mThrowOnGapRead = what; }
    void setOpen(bool open) { mOpen = open; }
    void setOpenSucceeds(bool succeeds) { mOpenSucceeds = succeeds; }
    void setBroadcast(const std::string& address) { mAddress = address; }

    // What the link saw.
    std::vector<std::string> writes;        // delivered writes, in order
    size_t writeAttempts = 0;
    size_t reads = 0;                       // read calls (not readWithin)
    std::vector<uint32_t> readTimeoutAtRead;  // the read time-out in force at each read
    std::vector<uint32_t> readTimeoutsSet;  // every setReadTimeout value
    std::vector<uint32_t> gapWaits;         // waitMilliseconds of every readWithin
    std::vector<uint16_t> portsSet;         // every setTyxoTcpPort value
    uint32_t discardedBytes = 0;
    size_t closes = 0;
    std::vector<std::string> opens;         // names given to open
    uint16_t currentPort = 9100;

    std::string getDeviceType() override { return mType; }
    void setReadTimeout(uint32_t timeout) override;
    uint32_t getReadTimeout() override { return readTimeout; }
    bool isOpen() override { return mOpen; }
    bool open(const std::string& name) override;
    void close() override;
    bool write(const void* buffer, uint32_t length, uint32_t& written) override;
    bool read(void* buffer, uint32_t length, uint32_t& bytesRead, bool headerMode,
              bool exactMode) override;
    bool readWithin(void* buffer, uint32_t length, uint32_t& bytesRead,
                    uint32_t waitMilliseconds) override;
    uint32_t discardPending() override;
    std::string getBroadcastAddress() override { return mAddress; }
    void setTyxoTcpPort(uint16_t port) override;
    uint16_t getCurrentTcpPort() override { return currentPort; }

    // Bytes still waiting in the link (arrived or scripted), for checks after an exchange.
    size_t waitingTransfers() const { return mWaiting.size(); }

private:
    uint32_t deliver(void* buffer, uint32_t length);

    std::string mType;
    bool mOpen = true;
    bool mOpenSucceeds = true;
    std::string mAddress = "127.0.0.1";
    std::deque<Transfer> mWaiting;
    std::deque<Reply> mAnswers;
    std::set<size_t> mFailingWrites;
    uint32_t mReadFailure = status::DeviceNotResponding;
    Throw mThrowOnRead = Throw::Nothing;
    Throw mThrowOnGapRead = Throw::Nothing;
    static void throwIfAsked(Throw& what);
};

}  // namespace tyxo::test
