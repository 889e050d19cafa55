// The Tyxo USB stream's own buffer over the same device, with a write that answers 0 or 1.
#pragma once

#include <cstdint>

#include "comm/USBStreambuf.h"

namespace tyxo {

class TyxoUSBStreambuf : public USBStreambuf {
public:
    static constexpr size_t kBufferSize = 512;

    explicit TyxoUSBStreambuf(USBPrinterWnd* device);
    ~TyxoUSBStreambuf() override;

    // The same write as write(); 1 when it succeeded, 0 otherwise.
    int writeResult(const void* buffer, uint32_t length, uint32_t& written);
};

}  // namespace tyxo
