// Simulated network printers for the printer-model tests: each on a loopback address of
// its own, with its data port on any free port and its network module on port 80 (the
// SDK's HTTP port is process-wide, so every module shares it), and a network stream whose
// device table the test fills in place of discovery.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/TyxoEthernetStream.h"
#include "simulator/engine/PrinterSimulator.h"

namespace tyxo::test {

class ListedEthernetStream : public TyxoEthernetStream {
public:
    // Address and port text of each record that the next listing finds.
    std::vector<std::pair<std::string, std::string>> printers;

    uint32_t enumPrinters(std::vector<std::string>& names) override;
};

class SimulatedNetwork {
public:
    static constexpr uint16_t kHttpPort = 80;

    // Printer i (from 1) listens on 127.0.0.i.
    explicit SimulatedNetwork(int count);
    bool start(std::string* error);
    void reset();

    sim::PrinterSimulator& simulator(int i) { return *mSimulators.at(static_cast<size_t>(i - 1)); }
    sim::SimulatedPrinter& printer(int i) { return simulator(i).printer(); }
    std::string address(int i) const { return "127.0.0." + std::to_string(i); }
    std::string port(int i) { return std::to_string(simulator(i).dataPort()); }
    // Points the stream at printer i for the next open: its record, address and data port,
    // the process-wide HTTP port and short time-outs.
    void aim(ListedEthernetStream& stream, int i);
    // The record of every printer, as discovery would list them.
    void listAll(ListedEthernetStream& stream);

private:
    std::vector<std::unique_ptr<sim::PrinterSimulator>> mSimulators;
};

}  // namespace tyxo::test
