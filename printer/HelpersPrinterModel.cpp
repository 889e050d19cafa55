// The Helpers members that ask the printer model or the network layer, kept with the
// printer model so that core/ includes nothing above it.
#include "core/Helpers.h"

#include "printer/T3Prn.h"

namespace tyxo {

bool Helpers::printerSupportsExtCmds() const { return mPrinter != nullptr && mPrinter->SupportsExtCmds(); }

}  // namespace tyxo
