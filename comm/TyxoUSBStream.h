// The USB stream a Job owns: its own 512-byte buffer, and time-outs of 10000 ms for reads
// and 5000 ms for writes until the configuration says otherwise.
#pragma once

#include "comm/TyxoUSBStreambuf.h"
#include "comm/USBStream.h"

namespace tyxo {

class TyxoUSBStream : public USBStream {
public:
    static constexpr uint32_t kDefaultReadTimeout = 10000;
    static constexpr uint32_t kDefaultWriteTimeout = 5000;

    TyxoUSBStream();
    ~TyxoUSBStream() override;

    TyxoUSBStreambuf& tyxoBuffer() { return mTyxoBuffer; }

private:
    TyxoUSBStreambuf mTyxoBuffer;
};

}  // namespace tyxo
