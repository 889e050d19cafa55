// A USB printer served by the simulator: the protocol engine answers over the device's pipe
// as it does over TCP, and the 1284 id carries the simulated printer's serial number.
#pragma once

#include <string>

#include "simulator/engine/SimulatedPrinter.h"
#include "tests/support/USBPipeDevice.h"

namespace tyxo::test {

class SimulatorUSBDevice {
public:
    explicit SimulatorUSBDevice(sim::SimulatedPrinter& printer);

    USBPipeDevice& device() { return mDevice; }
    const std::string& path() const { return mDevice.path(); }
    std::string deviceId() const;

private:
    static PipeServer::ResponderFactory serve(sim::SimulatedPrinter& printer);

    sim::SimulatedPrinter& mPrinter;
    USBPipeDevice mDevice;
};

}  // namespace tyxo::test
