// How Open reads the device name a client gives: a USB printer's name, a network address
// with an optional port, a network entry as GetPrinters lists it ("name, address:port"), or
// the name of a family Windows printer, which stands for its device.
#pragma once

#include <cstdint>
#include <string>

namespace tyxo {
class Helpers;
}

namespace tyxo::com {

struct OpenName {
    bool network = false;
    // The device name the Job holds and its device mutex is named by: the address of a
    // network printer, the name of a USB one.
    std::string deviceName;
    // Network only: the printer model's symbolic name, which names the first device mutex.
    std::string symbolicName;
    // The name reports are made under: the client's (or its Windows printer's) name; for a
    // network printer its address.
    std::wstring reportName;
    // Network only: the data port the name gives; 0 when it gives none.
    uint16_t port = 0;
};

// Throws Error 65008 for an empty name, an entry with nothing after its ", ", and a port
// that is not 1 to 65535 in decimal digits.
OpenName ReadOpenName(Helpers& helpers, const std::wstring& clientName);

}  // namespace tyxo::com
