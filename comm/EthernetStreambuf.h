// The stream buffer of the Ethernet stream: direct reads and writes of its TCP device
// (no buffering is done through it), and the close of an open device when it goes.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "comm/EthernetPrinter.h"

namespace tyxo {

class EthernetStreambuf : public std::streambuf {
public:
    EthernetStreambuf(EthernetPrinter* device, size_t bufferSize);
    EthernetStreambuf(const EthernetStreambuf&) = delete;
    EthernetStreambuf& operator=(const EthernetStreambuf&) = delete;
    ~EthernetStreambuf() override;

    virtual bool read(void* buffer, uint32_t length, uint32_t& count);
    virtual bool write(const void* buffer, uint32_t length, uint32_t& count);

protected:
    EthernetPrinter* mDevice;
    std::vector<char> mBuffer;
};

}  // namespace tyxo
