// The device object that an Ethernet stream owns: the TCP transport as it is, with a
// destructor of its own.
#pragma once

#include "comm/EthernetPrinter.h"

namespace tyxo {

class EthernetPrinterWnd : public EthernetPrinter {
public:
    EthernetPrinterWnd() = default;
    ~EthernetPrinterWnd() override;
};

}  // namespace tyxo
