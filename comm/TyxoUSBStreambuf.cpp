// The Tyxo USB stream buffer.
#include "comm/TyxoUSBStreambuf.h"

#include "core/DebugTrace.h"

namespace tyxo {

// Passes the device on with a fixed size of 512 bytes and maps the outcome of write to 1 or 0 for
// writeResult.
TyxoUSBStreambuf::TyxoUSBStreambuf(USBPrinterWnd* device) : USBStreambuf(device, kBufferSize) {
    DebugTrace("TyxoUSBStreambuf::TyxoUSBStreambuf");
}

TyxoUSBStreambuf::~TyxoUSBStreambuf() { DebugTrace("TyxoUSBStreambuf::~TyxoUSBStreambuf"); }

int TyxoUSBStreambuf::writeResult(const void* buffer, uint32_t length, uint32_t& written) {
    return write(buffer, length, written) ? 1 : 0;
}

}  // namespace tyxo
