// A test suite with one in-process simulated printer on free loopback ports: started
// once per suite, reset before each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "simulator/engine/PrinterSimulator.h"

namespace tyxo::test {

// A suite chooses its printer by hiding SimulatorSetup() with one of its own.
template <typename Suite>
class SimulatorSuite : public ::testing::Test {
protected:
    static sim::SimulatorOptions EphemeralPorts(bool serveWeb = true,
                                                const std::string& address = "127.0.0.1") {
        sim::SimulatorOptions options;
        options.address = address;
        options.dataPort = 0;
        options.httpPort = 0;
        options.serveWeb = serveWeb;
        return options;
    }
    static sim::SimulatorOptions SimulatorSetup() { return EphemeralPorts(); }

    static void SetUpTestSuite() {
        simulator = new sim::PrinterSimulator(Suite::SimulatorSetup());
        std::string error;
        ASSERT_TRUE(simulator->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete simulator;
        simulator = nullptr;
    }
    // The previous test's connections must be gone, or their late bytes would meet this one.
    void SetUp() override {
        simulator->reset();
        ASSERT_TRUE(simulator->printer().waitForOpenConnections(sim::Channel::Data, 0, 2000));
        ASSERT_TRUE(simulator->printer().waitForOpenConnections(sim::Channel::Web, 0, 2000));
    }

    static inline sim::PrinterSimulator* simulator = nullptr;
};

}  // namespace tyxo::test
