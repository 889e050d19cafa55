// One simulated printer on the network: its data port and its network module's web
// server on a loopback address of its own. Tests run it in-process; the standalone
// simulator program runs one per printer.
#pragma once

#include <cstdint>
#include <string>

#include "core/WinsockSession.h"
#include "simulator/engine/SimulatedPrinter.h"
#include "simulator/engine/SnmpAgent.h"
#include "simulator/engine/TcpListener.h"

namespace tyxo::sim {

struct SimulatorOptions {
    std::string address = "127.0.0.1";
    uint16_t dataPort = 9100;  // 0: any free port
    uint16_t httpPort = 80;    // 0: any free port
    bool serveWeb = true;
    uint32_t index = 1;  // number of the printer (serial number, MAC address)
    bool serveSnmp = false;
    uint16_t snmpPort = 161;  // 0: any free port
};

class PrinterSimulator {
public:
    explicit PrinterSimulator(SimulatorOptions options = {});
    PrinterSimulator(const PrinterSimulator&) = delete;
    PrinterSimulator& operator=(const PrinterSimulator&) = delete;
    ~PrinterSimulator();

    bool start(std::string* error = nullptr);
    void stop();
    // Back to a healthy printer with the built-in replies and an empty log.
    void reset();

    SimulatedPrinter& printer() { return mPrinter; }
    const std::string& address() const { return mOptions.address; }
    uint16_t dataPort() const { return mData.port(); }
    uint16_t httpPort() const { return mWeb.port(); }
    // The network module's SNMP agent (started when the options ask for it).
    SnmpAgent& snmp() { return mSnmp; }
    uint16_t snmpPort() const { return mSnmp.port(); }
    // The agent's state after a reset: one printer entry, the data port and its URI.
    SnmpAgentState defaultSnmpState() const;

private:
    WinsockSession mWinsock;
    SimulatorOptions mOptions;
    SimulatedPrinter mPrinter;
    TcpListener mData;
    TcpListener mWeb;
    SnmpAgent mSnmp;
};

}  // namespace tyxo::sim
