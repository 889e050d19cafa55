// The Tyxo Ethernet stream buffer.
#include "comm/TyxoEthernetStreambuf.h"

#include "core/DebugTrace.h"

namespace tyxo {

// Fixes the buffer size at 512 bytes and turns the outcome of write into 1 or 0, with count filled
// by the same write call.
TyxoEthernetStreambuf::TyxoEthernetStreambuf(EthernetPrinter* device) : EthernetStreambuf(device, kBufferSize) {
    DebugTrace("TyxoEthernetStreambuf::TyxoEthernetStreambuf");
}

int TyxoEthernetStreambuf::writeChecked(const void* buffer, uint32_t length, uint32_t& count) {
    DebugTrace("TyxoEthernetStreambuf::writeChecked - length:%u", length);
    return write(buffer, length, count) ? 1 : 0;
}

}  // namespace tyxo
