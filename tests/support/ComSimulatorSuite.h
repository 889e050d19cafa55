// A COM test suite on one in-process simulated printer that serves the network module's pages
// on port 80, where the SDK asks them: the suite names a loopback address of its own
// (Suite::kAddress) so that the port is free; each test runs in a single-threaded apartment
// between fresh data folders.
#pragma once

#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/DataFolder.h"
#include "tests/support/SimulatorSuite.h"

namespace tyxo::test {

template <typename Suite>
class ComSimulatorSuite : public SimulatorSuite<Suite> {
public:
    static sim::SimulatorOptions SimulatorSetup() {
        sim::SimulatorOptions options = SimulatorSuite<Suite>::EphemeralPorts(true, Suite::kAddress);
        options.httpPort = 80;
        return options;
    }

protected:
    using SimulatorSuite<Suite>::simulator;

    void SetUp() override {
        SimulatorSuite<Suite>::SetUp();
        ResetDataFolders();
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override {
        ::CoUninitialize();
        ResetDataFolders();
    }
    // The printer's name as a client gives it: the suite's address and the data port.
    static std::string Address() { return std::string(Suite::kAddress) + ":" + std::to_string(simulator->dataPort()); }
};

}  // namespace tyxo::test
