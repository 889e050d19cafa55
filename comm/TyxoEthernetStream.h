// The Ethernet stream a Job owns: bound to its own 512-byte stream buffer, with the
// start-up time-outs that the owner replaces by the configured seconds.
#pragma once

#include "comm/EthernetStream.h"
#include "comm/TyxoEthernetStreambuf.h"

namespace tyxo {

class TyxoEthernetStream : public EthernetStream {
public:
    static constexpr uint32_t kInitialReadTimeout = 10000;
    static constexpr uint32_t kInitialWriteTimeout = 5000;

    TyxoEthernetStream();
    ~TyxoEthernetStream() override;

protected:
    TyxoEthernetStreambuf mTyxoStreambuf;
};

}  // namespace tyxo
