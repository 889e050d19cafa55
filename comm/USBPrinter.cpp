// The USB printer transport: overlapped transfers on one exclusive device handle.
#include "comm/USBPrinter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "comm/SetupApiInterfaceList.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"
#include "core/UniqueHandle.h"

namespace tyxo {

namespace {

constexpr DWORD kEmptyReadPause = 10;       // ms between reads that complete with nothing
constexpr DWORD kCloseGrace = 200;          // ms other users get to let go on close
constexpr DWORD kPipeBusyWait = 1000;       // ms a routed pipe may take to listen again
constexpr int kIoctlAttempts = 5;
constexpr int kDeviceIdQueries = 6;         // the first query and five retries
constexpr uint32_t kDiscardRounds = 256;    // 1 MiB at most per discard
// Unreadable interfaces count too, so a listing that keeps answering Failed still comes to an end.
constexpr uint32_t kListingBound = 4096;    // interfaces looked at per listing

// Sets the code as the last act before the caller returns, so calls made earlier in the method,
// tracing included, cannot leave a different last-error value behind.
bool Fail(DWORD code) {
    ::SetLastError(code);
    return false;
}

// The test comes before the subtraction because an unsigned difference past the deadline would
// wrap to a huge wait. With a deadline of 5000, a clock of 4990 gives 10 and a clock of 5003 gives
// 0.
DWORD Remaining(ULONGLONG deadline) {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// One overlapped operation's record and its manual-reset event.
struct Transfer {
    OVERLAPPED ov{};
    UniqueKernelHandle event{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};

    bool valid() const { return event.valid(); }
    // May run only after the previous operation has ended, since the system writes into ov while
    // one is pending. Clearing the record also keeps an old byte count from being taken for the
    // new one.
    void rearm() {
        ::ResetEvent(event.get());
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
    }
};

// Cancels one pending operation and waits until it has ended: its buffer and record must
// outlive it. Returns the bytes it moved before the cancel took hold.
DWORD CancelAndFinish(HANDLE device, OVERLAPPED& ov) {
    ::CancelIoEx(device, &ov);
    DWORD moved = 0;
    ::GetOverlappedResult(device, &ov, &moved, TRUE);
    // An operation that finished before the cancel reached it reports its full count here, so a
    // caller can add the result to its total without losing data.
    return moved;
}

// Cuts text to fit and terminates it; a null or zero-sized out is left alone. "PrinterModel" into
// size 8 gives the 7 characters "Printer" and a NUL, and size 1 gives just the NUL.
void CopyCut(char* out, uint32_t size, const char* text) {
    if (out == nullptr || size == 0) return;
    const size_t count = std::min<size_t>(strnlen(text, USBPrinter::kIdentityFieldSize), size - 1);
    std::memcpy(out, text, count);
    out[count] = '\0';
}

// Takes the size N from the array itself. In "MFG:ACME;MDL:T100;" the key "MDL:" is found at 9,
// the value starts at 13 and "T100" is stored. Without the key the field keeps its content.
template <size_t N>
void StoreField(char (&field)[N], std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return;
    std::string_view value = text.substr(at + key.size());
    // With no ';' find gives npos, and min then picks N - 1: 63 characters for a 64-byte field,
    // which leaves room for the NUL.
    value = value.substr(0, std::min(value.find(';'), N - 1));
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
}

// Reads the hex digits (four at most) that follow key; false when key or digits are missing.
bool HexAfter(const char* text, const char* key, uint32_t& value) {
    const char* at = std::strstr(text, key);
    if (at == nullptr) return false;
    at += std::strlen(key);
    uint32_t result = 0;
    int digits = 0;
    // The cast keeps negative char values out of isxdigit, where they are undefined. A NUL is no
    // hex digit, so a number at the end of the text stops the loop.
    for (; digits < 4 && std::isxdigit(static_cast<unsigned char>(at[digits])); ++digits) {
        const char c = at[digits];
        // The letter branch fits capitals only, which is why getVidPid raises the text to upper
        // case first. "1A2B" goes 1, 26, 418, 6699, and 6699 is 0x1A2B.
        result = result * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    if (digits == 0) return false;
    value = result;
    return true;
}

}  // namespace

// The open handle, shared by every operation in progress: a removal takes the device away
// from the printer at once, but the handle itself closes only when the last user lets go.
struct USBPrinter::OpenDevice {
    // After Pending the caller must wait for the operation or cancel it before its record and
    // buffer go out of scope. Refused means cancelAll came first: nothing was issued and error is
    // 0.
    enum class Start { Completed, Failed, Pending, Refused };

    UniqueFile handle;
    // Set when a route supplies its own way to ask for the id. When empty, getDeviceIDString sends
    // the control code to the driver instead.
    USBDeviceRoute::DeviceIdQuery idQuery;
    // Guards cancelled and is held while an operation is issued, but not while it is waited for,
    // so cancelAll can get in during a long transfer.
    std::mutex issueLock;
    // Never cleared again: reopening the printer makes a new OpenDevice.
    bool cancelled = false;
    // Writes take turns on one event kept while the device is open: a panel goes out in
    // hundreds of pieces, and an event made for each would cost more than the write.
    std::mutex writeLock;
    // Made by the first write, under writeLock.
    UniqueKernelHandle writeEvent;

    HANDLE get() const { return handle.get(); }

    // Starts one overlapped operation. Starting and cancelling exclude each other, so no
    // operation can begin after the cancel that should have ended it.
    template <typename Issue>
    Start start(Issue issue, OVERLAPPED& ov, DWORD& moved, DWORD& error) {
        std::lock_guard<std::mutex> guard(issueLock);
        moved = 0;
        error = 0;
        if (cancelled) return Start::Refused;
        // The issuing calls pass no byte-count pointer, so even an operation that completes at
        // once has its count fetched from the record.
        if (issue()) {
            ::GetOverlappedResult(get(), &ov, &moved, FALSE);
            return Start::Completed;
        }
        error = ::GetLastError();
        if (error == ERROR_IO_PENDING) return Start::Pending;
        // The buffer was filled but the message is longer, as on a message-mode pipe. The bytes
        // are valid, so their count is kept and the caller decides whether this is a failure.
        if (error == ERROR_MORE_DATA) moved = static_cast<DWORD>(ov.InternalHigh);
        return Start::Failed;
    }

    // An operation issued before the lock is taken gets cancelled here, and one that comes later
    // finds the flag and is refused. The null record makes the cancel cover the operations of all
    // threads on this handle.
    void cancelAll() {
        std::lock_guard<std::mutex> guard(issueLock);
        cancelled = true;
        ::CancelIoEx(get(), nullptr);
    }
};

// The top bit of GetVersion is clear on the NT family, giving 1. enumPrinters passes the answer on
// to the SetupAPI listing.
USBPrinter::USBPrinter() : mNtFlag((::GetVersion() & 0x80000000u) == 0 ? 1 : 0) {
    DebugTrace("USBPrinter::USBPrinter");
}

USBPrinter::~USBPrinter() {
    DebugTrace("USBPrinter::~USBPrinter");
    connectedFlag.exchange(0);
    close();
}

uint32_t USBPrinter::reservedOption8(uint8_t /*value*/) { return 0; }
uint32_t USBPrinter::reservedOption16(uint16_t /*value*/) { return 0; }

// Copies the pointer under the lock, and that copy keeps the handle open even if another thread
// closes the printer. An operation should take it once and work with it to the end; null means
// closed.
std::shared_ptr<USBPrinter::OpenDevice> USBPrinter::use() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mDevice;
}

// True only for the moment of asking, since another thread may close right afterwards. Code that
// goes on to use the device still has to check what use() returns.
bool USBPrinter::isOpen() const { return use() != nullptr; }

// The path outlives close(), which is how the notification thread recognises the device when it is
// plugged in again.
std::string USBPrinter::getDevicePath() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mDevicePath;
}

bool USBPrinter::open(const std::string& path, bool exclusive) {
    return open(path.c_str(), exclusive);
}

bool USBPrinter::open(const char* path, bool exclusive) {
    DebugTrace("USBPrinter::open - path:%s, exclusive:%d", path ? path : "", exclusive ? 1 : 0);
    // Refused before close(), so an empty path leaves the present device open.
    if (path == nullptr || *path == '\0') return false;
    // The old handle has to go first: if it was opened exclusively, opening the same path again
    // would meet a sharing violation. A failed open therefore leaves the printer closed.
    close();

    USBDeviceRoute route;
    const bool routed = USBDeviceSeam::findRoute(path, route);
    // Points into route.pipeName, so route must live as long as target and create are used.
    const char* target = routed ? route.pipeName.c_str() : path;
    const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    auto create = [&] {
        return ::CreateFileA(target, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    };
    UniqueFile handle(create());
    if (!handle.valid() && routed && ::GetLastError() == ERROR_PIPE_BUSY) {
        // A pipe takes a moment to listen again after its last client left; a device
        // that was just closed is ready at once.
        if (::WaitNamedPipeA(target, kPipeBusyWait)) handle.reset(create());
        // Reports the pipe as busy whether the wait ran out or another client took the pipe before
        // the second attempt. There is no third one.
        if (!handle.valid()) ::SetLastError(ERROR_PIPE_BUSY);
    }
    if (!handle.valid()) {
        DebugTrace("USBPrinter::open - CreateFile failed: %lu", ::GetLastError());
        return false;
    }
    // Runs before the handle is published in mDevice, so no other thread can have a transfer on it
    // yet.
    if (routed && route.afterOpen) route.afterOpen(handle.get());

    auto device = std::make_shared<OpenDevice>();
    device->handle = std::move(handle);
    device->idQuery = std::move(route.deviceIdQuery);
    // The flag changes outside mLock and before mDevice is set, so for a moment it can read 1
    // while isOpen() is still false.
    connectedFlag.exchange(1);
    ::SwitchToThread();
    std::lock_guard<std::mutex> guard(mLock);
    mDevice = std::move(device);
    // Keeps the caller's path even when a pipe was opened, because device notifications are
    // compared with this path.
    mDevicePath = path;
    mIdentity = Identity{};
    mIdentityRead = false;
    return true;
}

void USBPrinter::close() {
    std::shared_ptr<OpenDevice> device;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // When two threads close at once, one takes the device and the other finds mDevice empty
        // and returns here.
        if (!mDevice) return;
        device = std::move(mDevice);
        mIdentity = Identity{};
        mIdentityRead = false;
    }
    DebugTrace("USBPrinter::close");
    // Runs after mLock is released, so other threads already see the printer as closed and are not
    // held up while the transfers end.
    device->cancelAll();
    // Transfers of other threads end with the cancel; give them a moment to let go so that
    // the handle usually closes here, and otherwise with the last of them.
    for (DWORD waited = 0; device.use_count() > 1 && waited < kCloseGrace; waited += 5) ::Sleep(5);
    device.reset();
    connectedFlag.exchange(0);
    ::SwitchToThread();
}

bool USBPrinter::write(const void* buffer, uint32_t length, uint32_t& written) {
    DebugTrace("USBPrinter::write - length:%u", length);
    ::SetLastError(0);
    written = 0;
    auto device = use();
    if (!device) return Fail(status::DeviceNotOpen);
    std::lock_guard<std::mutex> turn(device->writeLock);
    if (!device->writeEvent) device->writeEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!device->writeEvent) return Fail(status::DeviceNotResponding);
    // The write itself clears the event as it begins.
    OVERLAPPED ov{};
    ov.hEvent = device->writeEvent.get();

    DWORD moved = 0;
    DWORD error = 0;
    const HANDLE handle = device->get();
    const auto started = device->start([&] { return ::WriteFile(handle, buffer, length, nullptr, &ov); }, ov,
                                       moved, error);
    switch (started) {
        case OpenDevice::Start::Refused:
        case OpenDevice::Start::Failed:
            DebugTrace("USBPrinter::write - failed: %lu", error);
            return Fail(status::DeviceNotResponding);
        case OpenDevice::Start::Completed:
            // Done at once: nothing to wait for.
            break;
        case OpenDevice::Start::Pending: {
            const DWORD result = ::WaitForSingleObject(ov.hEvent, mWriteTimeout.load());
            if (result != WAIT_OBJECT_0) {
                written = CancelAndFinish(handle, ov);
                DebugTrace("USBPrinter::write - Timeout occurred, mWriteTimeout %d, dwResult: %ld",
                           static_cast<int>(mWriteTimeout.load()), static_cast<long>(result));
                return Fail(status::DeviceNotResponding);
            }
            if (!::GetOverlappedResult(handle, &ov, &moved, TRUE)) {
                DebugTrace("USBPrinter::write - failed: %lu", ::GetLastError());
                return Fail(status::DeviceNotResponding);
            }
            break;
        }
    }
    written = moved;
    // The device took part of the data only: the rest is not on its way.
    if (moved < length) {
        DebugTrace("USBPrinter::write - short write, %lu of %u bytes", moved, length);
        return Fail(status::DeviceNotResponding);
    }
    return true;
}

bool USBPrinter::read(void* buffer, uint32_t length, uint32_t& bytesRead) {
    DebugTrace("USBPrinter::read - length:%u", length);
    return readFor(buffer, length, bytesRead, mReadTimeout.load());
}

bool USBPrinter::readWithin(void* buffer, uint32_t length, uint32_t& bytesRead,
                            uint32_t waitMilliseconds) {
    DebugTrace("USBPrinter::readWithin - length:%u, wait:%u", length, waitMilliseconds);
    return readFor(buffer, length, bytesRead, waitMilliseconds);
}

bool USBPrinter::readFor(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t timeout) {
    ::SetLastError(0);
    bytesRead = 0;
    auto device = use();
    if (!device) return Fail(status::DeviceNotOpen);
    if (length == 0) return true;
    Transfer transfer;
    if (!transfer.valid()) return Fail(status::DeviceNotResponding);

    auto* bytes = static_cast<char*>(buffer);
    const HANDLE handle = device->get();
    const ULONGLONG deadline = ::GetTickCount64() + timeout;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        transfer.rearm();
        const DWORD asked = length - bytesRead;
        DWORD moved = 0;
        DWORD error = 0;
        const auto started = device->start(
            [&] { return ::ReadFile(handle, bytes + bytesRead, asked, nullptr, &transfer.ov); },
            transfer.ov, moved, error);
        if (started == OpenDevice::Start::Refused) return Fail(status::DeviceNotResponding);
        if (started == OpenDevice::Start::Pending) {
            result = ::WaitForSingleObject(transfer.event.get(), Remaining(deadline));
            if (result != WAIT_OBJECT_0) {
                // Bytes that arrived while the cancel was on its way are still the caller's.
                bytesRead += CancelAndFinish(handle, transfer.ov);
                if (bytesRead > 0) return true;
                break;
            }
            if (!::GetOverlappedResult(handle, &transfer.ov, &moved, FALSE)) {
                DebugTrace("USBPrinter::read - failed: %lu", ::GetLastError());
                return Fail(status::DeviceNotResponding);
            }
        } else if (started == OpenDevice::Start::Failed && moved < asked) {
            DebugTrace("USBPrinter::read - failed: %lu", error);
            return Fail(status::DeviceNotResponding);
        }
        bytesRead += moved;
        if (bytesRead > 0) return true;
        // A device may answer every read at once with nothing. Keep asking only within the
        // time-out and pause in between: the caller holds both device mutexes meanwhile.
        const DWORD left = Remaining(deadline);
        if (left == 0) break;
        ::Sleep(std::min(kEmptyReadPause, left));
    }
    DebugTrace("USBPrinter::read - Timeout occurred, mReadTimeout:%d, dwResult:%ld",
               static_cast<int>(timeout), static_cast<long>(result));
    return Fail(bytesRead > 0 && bytesRead < length ? status::InsufficientData : status::DeviceNotResponding);
}

// Reads into a scratch buffer until a read has to wait, brings nothing or fails. If 5000 bytes are
// waiting in a stream, the rounds take 4096 and 904, the third read is cancelled and 5000 is
// returned.
uint32_t USBPrinter::discardPending() {
    auto device = use();
    if (!device) return 0;
    Transfer transfer;
    if (!transfer.valid()) return 0;
    char scratch[4096];
    const HANDLE handle = device->get();
    uint32_t dropped = 0;
    for (uint32_t round = 0; round < kDiscardRounds; ++round) {
        transfer.rearm();
        DWORD moved = 0;
        DWORD error = 0;
        const auto started = device->start(
            [&] { return ::ReadFile(handle, scratch, sizeof(scratch), nullptr, &transfer.ov); },
            transfer.ov, moved, error);
        if (started == OpenDevice::Start::Pending) {
            if (::WaitForSingleObject(transfer.event.get(), 0) == WAIT_OBJECT_0) {
                ::GetOverlappedResult(handle, &transfer.ov, &moved, FALSE);
            } else {
                // Bytes that slip in between the poll and the cancel have left the device as well,
                // so they are counted.
                dropped += CancelAndFinish(handle, transfer.ov);
                break;
            }
        }
        dropped += moved;
        // ERROR_MORE_DATA does not end the loop: the rest of the message is taken in the next
        // round.
        if (started == OpenDevice::Start::Refused || moved == 0 ||
            (started == OpenDevice::Start::Failed && error != ERROR_MORE_DATA)) {
            break;
        }
    }
    DebugTrace("USBPrinter::discardPending - dropped:%u", dropped);
    return dropped;
}

bool USBPrinter::deviceIoControl(DWORD code, const void* input, uint32_t inputLength,
                                 void* output, uint32_t outputLength, uint32_t& returned) {
    DebugTrace("USBPrinter::deviceIoControl - code:0x%08lx", code);
    returned = 0;
    for (int attempt = 1; attempt <= kIoctlAttempts; ++attempt) {
        if (!isOpen()) return Fail(status::DeviceNotOpen);
        ::Sleep(100);
        auto device = use();
        if (!device) return Fail(status::DeviceNotOpen);
        Transfer transfer;
        if (!transfer.valid()) return false;
        transfer.rearm();
        const HANDLE handle = device->get();
        DWORD moved = 0;
        DWORD error = 0;
        const auto started = device->start(
            [&] {
                return ::DeviceIoControl(handle, code, const_cast<void*>(input), inputLength,
                                         output, outputLength, nullptr, &transfer.ov);
            },
            transfer.ov, moved, error);
        switch (started) {
            case OpenDevice::Start::Refused:
                return Fail(ERROR_OPERATION_ABORTED);
            case OpenDevice::Start::Completed:
                returned = moved;
                return true;
            case OpenDevice::Start::Pending: {
                const DWORD result = ::WaitForSingleObject(transfer.event.get(), ioctlTimeout.load());
                if (result != WAIT_OBJECT_0) {
                    CancelAndFinish(handle, transfer.ov);
                    DebugTrace("USBPrinter::deviceIoControl - Timeout occurred, ioctlTimeout %u",
                               ioctlTimeout.load());
                    return Fail(ERROR_TIMEOUT);
                }
                const BOOL done = ::GetOverlappedResult(handle, &transfer.ov, &moved, TRUE);
                returned = moved;
                return done != FALSE;
            }
            case OpenDevice::Start::Failed:
                DebugTrace("USBPrinter::deviceIoControl - attempt %d failed: %lu", attempt, error);
                if (attempt == kIoctlAttempts) return Fail(error);
                ::Sleep(500);
                break;
        }
    }
    return false;
}

std::string_view USBPrinter::deviceIdText(const char* reply, uint32_t returned) {
    std::string_view text(reply, std::min(returned, kDeviceIdSize));
    // The 2-byte length comes first; a text id starts with a key's letters, and no length
    // within the reply's size has two printable bytes.
    if (text.size() >= 2 && (static_cast<unsigned char>(text[0]) < 0x20 ||
                             static_cast<unsigned char>(text[1]) < 0x20)) {
        // A length of 60 arrives as the bytes 00 3C, and the 00 marks it as a prefix. A text that
        // starts with "MF" has 4D 46 and is kept whole.
        text.remove_prefix(2);
    }
    // The result is a view into reply, so it is valid only as long as that buffer.
    return text.substr(0, text.find('\0'));
}

// Keys that are absent leave empty texts, as Identity starts zeroed. "MFG:ACME;MDL:T100;" fills
// manufacturer and model and leaves the other two empty.
USBPrinter::Identity USBPrinter::parseDeviceId(std::string_view text) {
    Identity identity;
    StoreField(identity.model, text, "MDL:");
    StoreField(identity.manufacturer, text, "MFG:");
    StoreField(identity.commandSet, text, "CMD:");
    StoreField(identity.serialNumber, text, "SN:");
    return identity;
}

bool USBPrinter::getDeviceIDString(char* buffer, uint32_t size, uint32_t* returnedOut) {
    DebugTrace("USBPrinter::getDeviceIDString - size:%u", size);
    if (returnedOut) *returnedOut = 0;
    if (buffer == nullptr || size == 0) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t returned = 0;
    for (int query = 1; query <= kDeviceIdQueries; ++query) {
        auto device = use();
        if (!device) return Fail(kIdentityClosedError);
        // Cleared for each query, so a shorter answer cannot keep the tail of the one before.
        std::memset(buffer, 0, size);
        returned = 0;
        const bool answered =
            device->idQuery ? device->idQuery(device->get(), buffer, size, returned)
                            : deviceIoControl(kQueryDeviceIdControl, nullptr, 0, buffer, size, returned);
        // deviceIdText limits the count to 1024 only, but the caller's buffer may be smaller. A
        // count of 300 for a 100-byte buffer becomes 100.
        returned = std::min(returned, size);
        {
            std::lock_guard<std::mutex> guard(mLock);
            mIdentity = Identity{};
        }
        if (!answered) {
            DebugTrace("USBPrinter::getDeviceIDString - query failed: %lu", ::GetLastError());
            return false;
        }
        // Complete when the text ends in ";", whether or not the count takes in a NUL.
        const std::string_view text = deviceIdText(buffer, returned);
        if (returned >= 2 && !text.empty() && text.back() == ';') break;
        DebugTrace("USBPrinter::getDeviceIDString - incomplete id, query %d", query);
        // After the sixth query the loop ends without a complete id, and whatever text came is
        // still parsed and reported as success.
        if (query < kDeviceIdQueries) ::Sleep(100);
    }
    const Identity identity = parseDeviceId(deviceIdText(buffer, returned));
    if (returnedOut) *returnedOut = returned;
    std::lock_guard<std::mutex> guard(mLock);
    // A removal in the meantime has emptied the fields for good.
    if (mDevice) {
        mIdentity = identity;
        // Set even if some fields are empty, so a device without a serial number is not queried
        // again on each request.
        mIdentityRead = true;
    }
    return true;
}

// The useful result is mIdentity. The getters ignore the return value and judge by the stored
// fields.
bool USBPrinter::readIdentity() {
    char buffer[kDeviceIdSize];
    return getDeviceIDString(buffer, sizeof(buffer));
}

// The answer depends on the stored field, not on the copy, so it is right even when out is null or
// too short.
bool USBPrinter::copyIdentity(IdentityField field, char* out, uint32_t size) {
    std::lock_guard<std::mutex> guard(mLock);
    CopyCut(out, size, mIdentity.*field);
    return (mIdentity.*field)[0] != '\0';
}

bool USBPrinter::getMfgModel(char* model, uint32_t modelSize, char* manufacturer,
                             uint32_t manufacturerSize) {
    DebugTrace("USBPrinter::getMfgModel");
    if (!isOpen()) return Fail(kIdentityClosedError);
    bool missing = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        missing = !mIdentityRead && (mIdentity.model[0] == '\0' || mIdentity.manufacturer[0] == '\0');
    }
    // Called with mLock released: the query locks it again, which a std::mutex does not allow on
    // the same thread, and it can take seconds.
    if (missing) readIdentity();
    // Both copies are made before the results are combined, so a missing model does not keep the
    // manufacturer from being filled in.
    const bool haveModel = copyIdentity(&Identity::model, model, modelSize);
    const bool haveManufacturer = copyIdentity(&Identity::manufacturer, manufacturer, manufacturerSize);
    return haveModel && haveManufacturer;
}

bool USBPrinter::getCMD(char* commandSet, uint32_t size) {
    DebugTrace("USBPrinter::getCMD");
    if (!isOpen()) return Fail(kIdentityClosedError);
    bool missing = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        missing = !mIdentityRead && mIdentity.commandSet[0] == '\0';
    }
    if (missing) readIdentity();
    return copyIdentity(&Identity::commandSet, commandSet, size);
}

// Unlike getCMD, this succeeds with an empty text when the device gives no serial number.
bool USBPrinter::getSerialNumber(char* serialNumber, uint32_t size) {
    DebugTrace("USBPrinter::getSerialNumber");
    if (!isOpen()) return Fail(kIdentityClosedError);
    bool missing = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        missing = !mIdentityRead && mIdentity.serialNumber[0] == '\0';
    }
    if (missing) readIdentity();
    copyIdentity(&Identity::serialNumber, serialNumber, size);
    // The query can take long enough for the device to be removed, and close() empties the fields.
    // This tells a closed device from one without a serial number.
    if (!isOpen()) return Fail(kIdentityClosedError);
    return true;
}

// Writes the ids only when both are found. "USB\VID_1A2B&PID_0C3D" gives vendor 0x1A2B and product
// 0x0C3D.
bool USBPrinter::getVidPid(const USBDeviceEntry& entry, uint32_t& vendorId, uint32_t& productId) {
    char text[64] = {};
    const size_t length = strnlen(entry.hardwareId, sizeof(entry.hardwareId));
    for (size_t i = 0; i < length && i < sizeof(text) - 1; ++i) {
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(entry.hardwareId[i])));
    }
    uint32_t vendor = 0;
    uint32_t product = 0;
    if (!HexAfter(text, "PID_", product) || !HexAfter(text, "VID_", vendor)) return false;
    vendorId = vendor;
    productId = product;
    return true;
}

bool USBPrinter::enumPrinters(uint32_t& count, USBDeviceEntry* entries) {
    DebugTrace("USBPrinter::enumPrinters - capacity:%u", count);
    ::SetLastError(0);
    // Without an array the capacity is 0: the listing is not walked, and the call fails with
    // ERROR_NO_MORE_ITEMS.
    const uint32_t capacity = entries != nullptr ? count : 0;
    count = 0;
    for (uint32_t i = 0; i < capacity; ++i) entries[i] = USBDeviceEntry{};

    std::unique_ptr<USBInterfaceList> listing = USBDeviceSeam::makeListing();
    if (!listing) listing = std::make_unique<SetupApiInterfaceList>(mNtFlag != 0);
    uint32_t firstError = 0;
    uint32_t filled = 0;
    // filled and index advance separately, so skipped interfaces leave no gaps. If 0 and 2 are
    // read and 1 fails, they land in entries 0 and 1 and count is 2.
    for (uint32_t index = 0; filled < capacity && index < kListingBound; ++index) {
        USBInterfaceList::Interface found;
        uint32_t error = 0;
        const auto next = listing->at(index, found, error);
        if (next == USBInterfaceList::Next::End) {
            if (firstError == 0) firstError = error;
            break;
        }
        if (next == USBInterfaceList::Next::Failed) {
            DebugTrace("USBPrinter::enumPrinters - interface %u skipped: %u", index, error);
            // Only the first error is kept, and a failure without a code gets a general one so
            // that it is not mistaken for an empty listing.
            if (firstError == 0) firstError = error != 0 ? error : ERROR_GEN_FAILURE;
            continue;
        }
        USBDeviceEntry& entry = entries[filled++];
        CopyRecordText(entry.devicePath, found.devicePath);
        CopyRecordText(entry.hardwareId, found.hardwareId);
        CopyRecordText(entry.location, found.location);
    }
    // Released before Fail sets the last-error value, so its cleanup cannot overwrite the code.
    listing.reset();
    count = filled;
    DebugTrace("USBPrinter::enumPrinters - found:%u", filled);
    if (filled == 0) return Fail(firstError != 0 ? firstError : ERROR_NO_MORE_ITEMS);
    return true;
}

}  // namespace tyxo
