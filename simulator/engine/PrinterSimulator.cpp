// The in-process network printer.
#include "simulator/engine/PrinterSimulator.h"

#include "simulator/engine/ProtocolSession.h"
#include "simulator/engine/WebSession.h"

namespace tyxo::sim {

// Puts one simulated printer behind a data port, a web port and an SNMP agent. Each connection on
// the first two gets its own session, and these sessions all work on the same mPrinter, so they
// share its state. start brings the services up in turn and stop takes them down.
PrinterSimulator::PrinterSimulator(SimulatorOptions options)
    : mOptions(std::move(options)),
      mPrinter(mOptions.index),
      mData(mPrinter, Channel::Data,
            [this](uint32_t connection) { return std::make_unique<ProtocolSession>(mPrinter, connection); }),
      mWeb(mPrinter, Channel::Web,
           [this](uint32_t connection) { return std::make_unique<WebSession>(mPrinter, connection); }) {}

PrinterSimulator::~PrinterSimulator() { stop(); }

bool PrinterSimulator::start(std::string* error) {
    std::string failure;
    if (!mWinsock.started()) failure = "Windows Sockets did not start";
    // The chain ends at the first failure, and a service switched off in the options counts as
    // started.
    if (failure.empty() && mData.start(mOptions.address, mOptions.dataPort, failure) &&
        (!mOptions.serveWeb || mWeb.start(mOptions.address, mOptions.httpPort, failure)) &&
        (!mOptions.serveSnmp || mSnmp.start(mOptions.address, mOptions.snmpPort, failure))) {
        mSnmp.setState(defaultSnmpState());
        return true;
    }
    // Also stops the services that did start, so a failed start leaves none running.
    stop();
    if (error) *error = failure;
    return false;
}

void PrinterSimulator::stop() {
    mData.stop();
    mWeb.stop();
    mSnmp.stop();
}

void PrinterSimulator::reset() {
    mPrinter.resetToDefaults();
    mSnmp.setState(defaultSnmpState());
}

// Reads the port from mData, so start calls this only after the data listener is up.
SnmpAgentState PrinterSimulator::defaultSnmpState() const {
    SnmpAgentState state;
    const std::string port = std::to_string(mData.port());
    state.entries.push_back({port, "socket://" + mOptions.address + ":" + port});
    return state;
}

}  // namespace tyxo::sim
