// The USB stream's buffer: a direct path to the USB device for the stream's transfers.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "comm/USBPrinterWnd.h"

namespace tyxo {

class USBStreambuf : public std::streambuf {
public:
    USBStreambuf(USBPrinterWnd* device, size_t bufferSize);
    ~USBStreambuf() override;
    USBStreambuf(const USBStreambuf&) = delete;
    USBStreambuf& operator=(const USBStreambuf&) = delete;

    bool read(void* buffer, uint32_t length, uint32_t& bytesRead);
    bool write(const void* buffer, uint32_t length, uint32_t& written);
    bool readWithin(void* buffer, uint32_t length, uint32_t& bytesRead, uint32_t waitMilliseconds);
    uint32_t discardPending();

    size_t bufferSize() const { return mBuffer.size(); }

protected:
    USBPrinterWnd* mDevice;

private:
    std::vector<char> mBuffer;
};

}  // namespace tyxo
