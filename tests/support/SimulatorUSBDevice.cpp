// The simulator's protocol engine behind a pipe-backed USB printer.
#include "tests/support/SimulatorUSBDevice.h"

#include <memory>
#include <vector>

#include "simulator/engine/ProtocolSession.h"

namespace tyxo::test {

namespace {

// One pipe connection's session; the printer counts it open while it lives.
struct PipeSession {
    PipeSession(sim::SimulatedPrinter& printer)
        : printer(printer), session(printer, printer.connectionOpened(sim::Channel::Data)) {}
    ~PipeSession() { printer.connectionClosed(sim::Channel::Data); }

    sim::SimulatedPrinter& printer;
    sim::ProtocolSession session;
};

}  // namespace

SimulatorUSBDevice::SimulatorUSBDevice(sim::SimulatedPrinter& printer)
    : mPrinter(printer), mDevice(serve(printer)) {
    mDevice.setDeviceIds({deviceId()});
}

std::string SimulatorUSBDevice::deviceId() const {
    return "MFG:Orvane Card Printer;MDL:Tyxo3;CMD:korv3;SN:" + mPrinter.serialNumber() + ";";
}

PipeServer::ResponderFactory SimulatorUSBDevice::serve(sim::SimulatedPrinter& printer) {
    return [&printer](uint32_t) -> PipeServer::Responder {
        auto connection = std::make_shared<PipeSession>(printer);
        return [connection](const char* bytes, size_t count) {
            std::vector<PipeServer::Piece> pieces;
            std::vector<sim::SessionOutput> outputs;
            try {
                outputs = connection->session.feed(bytes, count);
            } catch (...) {
                outputs.clear();  // whatever the input did, the printer keeps serving
            }
            for (sim::SessionOutput& output : outputs) {
                pieces.push_back({output.delayMs, std::move(output.bytes), output.close});
            }
            return pieces;
        };
    };
}

}  // namespace tyxo::test
