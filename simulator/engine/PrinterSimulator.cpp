// The in-process network printer.
#include "simulator/engine/PrinterSimulator.h"

#include "simulator/engine/ProtocolSession.h"
#include "simulator/engine/WebSession.h"

namespace tyxo::sim {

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
    if (failure.empty() && mData.start(mOptions.address, mOptions.dataPort, failure) &&
        (!mOptions.serveWeb || mWeb.start(mOptions.address, mOptions.httpPort, failure))) {
        return true;
    }
    stop();
    if (error) *error = failure;
    return false;
}

void PrinterSimulator::stop() {
    mData.stop();
    mWeb.stop();
}

void PrinterSimulator::reset() { mPrinter.resetToDefaults(); }

}  // namespace tyxo::sim
