// The USB stream buffer's transfers go straight to the device.
#include "comm/USBStreambuf.h"

#include "core/DebugTrace.h"

namespace tyxo {

// Forwards each transfer unchanged to the device it was given, without passing the data through
// mBuffer. It does not own the device but closes it on destruction, so the device has to outlive
// this object.
USBStreambuf::USBStreambuf(USBPrinterWnd* device, size_t bufferSize)
    : mDevice(device), mBuffer(bufferSize) {
    DebugTrace("USBStreambuf::USBStreambuf - buffer:%u", static_cast<unsigned>(bufferSize));
}

USBStreambuf::~USBStreambuf() {
    DebugTrace("USBStreambuf::~USBStreambuf");
    if (mDevice != nullptr && mDevice->isOpen()) mDevice->close();
}

// Needs a non-null device, as do the other transfers; only the destructor tests for null.
bool USBStreambuf::read(void* buffer, uint32_t length, uint32_t& bytesRead) {
    return mDevice->read(buffer, length, bytesRead);
}

bool USBStreambuf::write(const void* buffer, uint32_t length, uint32_t& written) {
    return mDevice->write(buffer, length, written);
}

bool USBStreambuf::readWithin(void* buffer, uint32_t length, uint32_t& bytesRead,
                              uint32_t waitMilliseconds) {
    return mDevice->readWithin(buffer, length, bytesRead, waitMilliseconds);
}

uint32_t USBStreambuf::discardPending() { return mDevice->discardPending(); }

}  // namespace tyxo
