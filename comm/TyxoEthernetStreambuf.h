// The 512-byte stream buffer that the Tyxo Ethernet stream binds to, with a second write
// entry whose result is 0 or 1.
#pragma once

#include <cstdint>

#include "comm/EthernetStreambuf.h"

namespace tyxo {

class TyxoEthernetStreambuf : public EthernetStreambuf {
public:
    static constexpr size_t kBufferSize = 512;

    explicit TyxoEthernetStreambuf(EthernetPrinter* device);
    virtual int writeChecked(const void* buffer, uint32_t length, uint32_t& count);
};

}  // namespace tyxo
