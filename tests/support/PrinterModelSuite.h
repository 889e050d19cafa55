// A test suite around one printer model wired as a Job wires it, over a network of
// simulated printers on 127.0.0.1 and up, with fresh data folders for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/CommandStatus.h"
#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "printer/Helpers.h"
#include "printer/HelpersWiring.h"
#include "printer/T3Prn.h"
#include "printer/XMLBuilder.h"
#include "tests/support/DataFolder.h"
#include "tests/support/SimulatedNetwork.h"

namespace tyxo::test {

template <int Printers>
class PrinterModelSuite : public DataFolderTest {
protected:
    static void SetUpTestSuite() {
        network = new SimulatedNetwork(Printers);
        std::string error;
        ASSERT_TRUE(network->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete network;
        network = nullptr;
    }

    void SetUp() override {
        DataFolderTest::SetUp();
        network->reset();
        builder.setConfigVars(&config);
        printer.SetXMLBuilder(&builder);
    }
    void TearDown() override {
        printer.Close();
        DataFolderTest::TearDown();
    }

    // Opens simulated printer i by its address, as Job.Open does; gives the name used.
    std::string openByAddress(int i) {
        network->aim(stream, i);
        std::string name = network->address(i);
        EXPECT_EQ(printer.Open(name), 0);
        stream.setOpenedAddress();
        return name;
    }

    static inline SimulatedNetwork* network = nullptr;
    ListedEthernetStream stream;
    ConfigurationVariables config;
    Helpers helpers;
    XMLBuilder builder;
    T3Prn printer{&stream};
    HelpersWiring wiring{helpers, {.config = &config}, {&printer}};
    CommandStatus status;
    Error error;
};

}  // namespace tyxo::test
