// The Job's Ethernet stream.
#include "comm/TyxoEthernetStream.h"

#include "core/DebugTrace.h"

namespace tyxo {

// Puts the stream's own buffer and the start-up time-outs, set in both stream and device, in force
// for as long as the object lives.
TyxoEthernetStream::TyxoEthernetStream() : mTyxoStreambuf(&mDevice) {
    DebugTrace("TyxoEthernetStream::TyxoEthernetStream");
    rdbuf(&mTyxoStreambuf);
    readTimeout = kInitialReadTimeout;
    writeTimeout = kInitialWriteTimeout;
    mDevice.setReadTimeout(kInitialReadTimeout);
    mDevice.setWriteTimeout(kInitialWriteTimeout);
}

TyxoEthernetStream::~TyxoEthernetStream() {
    DebugTrace("TyxoEthernetStream::~TyxoEthernetStream");
    // mTyxoStreambuf is destroyed before the base class's destructor runs, so the stream must stop
    // pointing at it here.
    rdbuf(&mStreambuf);
}

}  // namespace tyxo
