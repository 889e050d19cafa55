// Direct device transfers of the Ethernet stream buffer.
#include "comm/EthernetStreambuf.h"

#include "core/DebugTrace.h"

namespace tyxo {

// The device is borrowed and must outlive this object, since the destructor still uses it. The
// buffer is only allocated; read and write do not touch it.
EthernetStreambuf::EthernetStreambuf(EthernetPrinter* device, size_t bufferSize)
    : mDevice(device), mBuffer(bufferSize) {
    DebugTrace("EthernetStreambuf::EthernetStreambuf - buffer:%u", static_cast<unsigned>(bufferSize));
}

EthernetStreambuf::~EthernetStreambuf() {
    DebugTrace("EthernetStreambuf::~EthernetStreambuf");
    // Closing only an open device makes an earlier explicit close harmless.
    if (mDevice != nullptr && mDevice->isOpen()) mDevice->close();
}

// Requires a device; unlike the destructor, it does not test for null.
bool EthernetStreambuf::read(void* buffer, uint32_t length, uint32_t& count) {
    DebugTrace("EthernetStreambuf::read - length:%u", length);
    return mDevice->read(buffer, length, count, false, false);
}

bool EthernetStreambuf::write(const void* buffer, uint32_t length, uint32_t& count) {
    DebugTrace("EthernetStreambuf::write - length:%u", length);
    return mDevice->write(buffer, length, count);
}

}  // namespace tyxo
