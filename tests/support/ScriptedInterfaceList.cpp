// The scripted USB listing.
#include "tests/support/ScriptedInterfaceList.h"

#include <memory>

#include "comm/USBDeviceSeam.h"

namespace tyxo::test {

// Plays a fixed table as a USB listing: each step's error is passed on, its interface only when
// the step is Listed, and any index past the table gives End.
USBInterfaceList::Next ScriptedInterfaceList::at(uint32_t index, Interface& out, uint32_t& error) {
    error = 0;
    if (index >= mSteps.size()) return Next::End;
    const Step& step = mSteps[index];
    error = step.error;
    if (step.next == Next::Listed) out = step.found;
    return step.next;
}

ScopedListing::ScopedListing(std::vector<ScriptedInterfaceList::Step> steps) {
    // The lambda holds its own copy of the steps, so listings do not depend on the constructor's
    // argument.
    USBDeviceSeam::setListing([steps] { return std::make_unique<ScriptedInterfaceList>(steps); });
}

ScopedListing::~ScopedListing() { USBDeviceSeam::setListing(nullptr); }

}  // namespace tyxo::test
