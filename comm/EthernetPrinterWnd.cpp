// The Ethernet stream's device object.
#include "comm/EthernetPrinterWnd.h"

#include "core/DebugTrace.h"

namespace tyxo {

EthernetPrinterWnd::~EthernetPrinterWnd() { DebugTrace("EthernetPrinterWnd::~EthernetPrinterWnd"); }

}  // namespace tyxo
