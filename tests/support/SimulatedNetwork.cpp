// Simulated network printers and the stream that lists them.
#include "tests/support/SimulatedNetwork.h"

#include "comm/TyxoBase.h"

namespace tyxo::test {

// Sets up numbered printer simulators and points network streams at them. The constructor only
// configures the simulators; start must succeed before aim or listAll, because both hand out data
// ports that are settled when a simulator starts listening. Those two fill a stream's printer
// list, and enumPrinters later turns that list into the device table and the returned names in the
// same order.
uint32_t ListedEthernetStream::enumPrinters(std::vector<std::string>& names) {
    names.clear();
    mDeviceTable.clear();
    for (const auto& [address, port] : printers) {
        EthernetPrinterRecord record{};
        CopyRecordText(record.address, address);
        CopyRecordText(record.port, port);
        mDeviceTable.push_back(record);
        names.push_back(address);
    }
    return static_cast<uint32_t>(names.size());
}

SimulatedNetwork::SimulatedNetwork(int count) {
    for (int i = 1; i <= count; ++i) {
        sim::SimulatorOptions options;
        options.address = "127.0.0." + std::to_string(i);
        // Port 0 asks the system for any free port, so the real number comes from the simulator's
        // dataPort(), not from these options.
        options.dataPort = 0;
        options.httpPort = kHttpPort;
        options.index = static_cast<uint32_t>(i);
        mSimulators.push_back(std::make_unique<sim::PrinterSimulator>(options));
    }
}

bool SimulatedNetwork::start(std::string* error) {
    // The first failure ends the loop, with its reason left in error, and later simulators are not
    // started.
    for (auto& simulator : mSimulators)
        if (!simulator->start(error)) return false;
    return true;
}

void SimulatedNetwork::reset() {
    for (auto& simulator : mSimulators) {
        simulator->reset();
        // Each channel gets up to 2000 ms to drop its old connections.
        simulator->printer().waitForOpenConnections(sim::Channel::Data, 0, 2000);
        simulator->printer().waitForOpenConnections(sim::Channel::Web, 0, 2000);
    }
}

void SimulatedNetwork::aim(ListedEthernetStream& stream, int i) {
    stream.printers = {{address(i), port(i)}};
    stream.setBroadcastAddress(address(i));
    stream.setTyxoTcpPort(simulator(i).dataPort());
    stream.setReadTimeout(3);
    stream.setWriteTimeout(3);
    stream.setOpenTimeout(3.0f);
    TyxoBase::setHttpPort(kHttpPort);
}

void SimulatedNetwork::listAll(ListedEthernetStream& stream) {
    stream.printers.clear();
    // Counts from 1 because address() and port() take printer numbers, not vector indexes.
    for (size_t i = 1; i <= mSimulators.size(); ++i)
        stream.printers.emplace_back(address(static_cast<int>(i)), port(static_cast<int>(i)));
    stream.setReadTimeout(3);
    stream.setWriteTimeout(3);
    stream.setOpenTimeout(3.0f);
    TyxoBase::setHttpPort(kHttpPort);
}

}  // namespace tyxo::test
