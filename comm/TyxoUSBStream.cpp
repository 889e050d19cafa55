// The Job's USB stream.
#include "comm/TyxoUSBStream.h"

#include "core/DebugTrace.h"

namespace tyxo {

// Binds the stream to its own buffer over mDevice and sets the default time-outs twice, in the
// stream's fields and in the device's.
TyxoUSBStream::TyxoUSBStream() : mTyxoBuffer(&mDevice) {
    DebugTrace("TyxoUSBStream::TyxoUSBStream");
    rdbuf(&mTyxoBuffer);
    readTimeout = kDefaultReadTimeout;
    writeTimeout = kDefaultWriteTimeout;
    mDevice.mReadTimeout = kDefaultReadTimeout;
    mDevice.mWriteTimeout = kDefaultWriteTimeout;
}

TyxoUSBStream::~TyxoUSBStream() { DebugTrace("TyxoUSBStream::~TyxoUSBStream"); }

}  // namespace tyxo
