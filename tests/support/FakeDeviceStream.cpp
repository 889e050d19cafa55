// The in-process printer link of the protocol tests.
#include "tests/support/FakeDeviceStream.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "comm/TyxoBase.h"
#include "core/StatusCodes.h"

namespace tyxo::test {

// Plays a printer link in memory. Transfers queue in mWaiting, and read and readWithin both take
// bytes from its front through deliver. Answers scripted in mAnswers move into that queue when a
// status query is written, so a test arms them, like failures and exceptions, before the exchange
// it wants to check.
FakeDeviceStream::FakeDeviceStream(std::string type) : mType(std::move(type)) {
    readTimeout = mType == "ENET" ? 10 : 10000;
    writeTimeout = mType == "ENET" ? 5 : 5000;
}

void FakeDeviceStream::arrive(const Reply& transfers) {
    mWaiting.insert(mWaiting.end(), transfers.begin(), transfers.end());
}

void FakeDeviceStream::answerNextStatusQuery(const Reply& transfers) { mAnswers.push_back(transfers); }

// Turns an index counted from now into an absolute attempt number: after three attempts (0 to 2),
// index 1 marks attempt 4. Attempt numbers do not repeat, so a mark takes effect at most once.
void FakeDeviceStream::failWrite(size_t index) { mFailingWrites.insert(writeAttempts + index); }

void FakeDeviceStream::failNextReadWith(uint32_t lastError) { mReadFailure = lastError; }

void FakeDeviceStream::setReadTimeout(uint32_t timeout) {
    readTimeoutsSet.push_back(timeout);
    readTimeout = timeout;
}

bool FakeDeviceStream::open(const std::string& name) {
    opens.push_back(name);
    mOpen = mOpenSucceeds;
    return mOpen;
}

void FakeDeviceStream::close() {
    ++closes;
    mOpen = false;
    clear();
}

bool FakeDeviceStream::write(const void* buffer, uint32_t length, uint32_t& written) {
    written = 0;
    const size_t attempt = writeAttempts++;
    if (!mOpen) {
        ::SetLastError(status::DeviceNotOpen);
        return false;
    }
    if (mFailingWrites.count(attempt) != 0) {
        ::SetLastError(status::DeviceNotResponding);
        return false;
    }
    writes.emplace_back(static_cast<const char*>(buffer), length);
    written = length;
    if (writes.back() == TyxoBase::StatusQuery && !mAnswers.empty()) {
        arrive(mAnswers.front());
        mAnswers.pop_front();
    }
    return true;
}

uint32_t FakeDeviceStream::deliver(void* buffer, uint32_t length) {
    // Needs a non-empty mWaiting. One call stays within one transfer: of 10 bytes waiting, a read
    // of 4 takes 4 and leaves 6 for the next read.
    Transfer& front = mWaiting.front();
    const auto count = static_cast<uint32_t>(std::min<size_t>(length, front.bytes.size()));
    std::memcpy(buffer, front.bytes.data(), count);
    front.bytes.erase(0, count);
    if (front.bytes.empty()) mWaiting.pop_front();
    return count;
}

void FakeDeviceStream::throwIfAsked(Throw& what) {
    const Throw now = what;
    // Disarmed before the throw, so the call after it works normally again.
    what = Throw::Nothing;
    if (now == Throw::BadAlloc) throw std::bad_alloc();
    if (now == Throw::Other) throw std::runtime_error("link failure");
}

bool FakeDeviceStream::read(void* buffer, uint32_t length, uint32_t& bytesRead,
                            bool /*headerMode*/, bool /*exactMode*/) {
    ++reads;
    throwIfAsked(mThrowOnRead);
    readTimeoutAtRead.push_back(readTimeout);
    bytesRead = 0;
    if (!mOpen) {
        ::SetLastError(status::DeviceNotOpen);
        return false;
    }
    if (mWaiting.empty()) {
        ::SetLastError(mReadFailure);
        mReadFailure = status::DeviceNotResponding;
        return false;
    }
    // A full read time-out is long enough for a late transfer to arrive.
    bytesRead = deliver(buffer, length);
    return true;
}

bool FakeDeviceStream::readWithin(void* buffer, uint32_t length, uint32_t& bytesRead,
                                  uint32_t waitMilliseconds) {
    gapWaits.push_back(waitMilliseconds);
    throwIfAsked(mThrowOnGapRead);
    bytesRead = 0;
    if (!mOpen) {
        ::SetLastError(status::DeviceNotOpen);
        return false;
    }
    if (mWaiting.empty() || mWaiting.front().late) {
        // The gap has passed; a late transfer is in the link from now on.
        if (!mWaiting.empty()) mWaiting.front().late = false;
        ::SetLastError(status::DeviceNotResponding);
        return false;
    }
    bytesRead = deliver(buffer, length);
    return true;
}

uint32_t FakeDeviceStream::discardPending() {
    uint32_t count = 0;
    for (const Transfer& transfer : mWaiting) count += static_cast<uint32_t>(transfer.bytes.size());
    mWaiting.clear();
    discardedBytes += count;
    return count;
}

void FakeDeviceStream::setTyxoTcpPort(uint16_t port) {
    portsSet.push_back(port);
    currentPort = port;
}

}  // namespace tyxo::test
