// A USB interface listing read from a table, plugged into the USB seam while in scope.
#pragma once

#include <cstdint>
#include <vector>

#include "comm/USBInterfaceList.h"

namespace tyxo::test {

class ScriptedInterfaceList : public USBInterfaceList {
public:
    struct Step {
        Next next = Next::Listed;
        Interface found;
        uint32_t error = 0;
    };
    explicit ScriptedInterfaceList(std::vector<Step> steps) : mSteps(std::move(steps)) {}
    Next at(uint32_t index, Interface& out, uint32_t& error) override;

    static Step listed(Interface found) { return {Next::Listed, std::move(found), 0}; }
    static Step failed(uint32_t error) { return {Next::Failed, {}, error}; }

private:
    std::vector<Step> mSteps;
};

// Every listing made while this lives walks the table (from its start each time).
class ScopedListing {
public:
    explicit ScopedListing(std::vector<ScriptedInterfaceList::Step> steps);
    ~ScopedListing();
    ScopedListing(const ScopedListing&) = delete;
    ScopedListing& operator=(const ScopedListing&) = delete;
};

}  // namespace tyxo::test
