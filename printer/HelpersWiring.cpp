// The one place where a Helpers and its printer models are given each other and their
// record.
#include "printer/HelpersWiring.h"

#include "printer/Helpers.h"
#include "printer/T3Prn.h"

namespace tyxo {

HelpersWiring::HelpersWiring(Helpers& helpers, const Parts& parts, std::initializer_list<T3Prn*> models)
    : mHelpers(helpers), mConfig(parts.config) {
    mHelpers.mConfigVars = parts.config;
    mHelpers.mJobVars = parts.jobVars;
    mHelpers.mRaster = parts.raster;
    mHelpers.mUsbPrinter = parts.usbModel;
    mHelpers.mUSBStream = parts.usbStream;
    mHelpers.mEthernetStream = parts.ethernetStream;
    for (T3Prn* model : models) lend(*model);
    if (models.size() != 0) mHelpers.mPrinter = *models.begin();
}

void HelpersWiring::use(T3Prn& model) {
    lend(model);
    mHelpers.mPrinter = &model;
}

void HelpersWiring::lend(T3Prn& model) {
    model.mConfig = mConfig;
    model.mHelpers = &mHelpers;
}

}  // namespace tyxo
