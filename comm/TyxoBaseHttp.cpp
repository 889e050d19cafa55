// Connection handling and HTTP mode of the protocol layer: the seam the TCP transport
// work fills in. Until then a closed Ethernet stream is reconnected on its data port and
// HTTP replies are not read.
#include "comm/TyxoBase.h"

#include <windows.h>

#include "core/DebugTrace.h"

namespace tyxo {

void TyxoBase::open(std::string& address, uint16_t& portAddress, Error& error, bool httpMode) {
    DebugTrace("TyxoBase::open - httpMode:%d", httpMode);
    if (mDeviceStream == nullptr) {
        error.set(".\\TyxoBase", __LINE__, "", 65003, Fatal, "");
        return;
    }
    address = mDeviceStream->getBroadcastAddress();
    portAddress = mDeviceStream->getCurrentTcpPort();
    if (mDeviceStream->isOpen()) return;
    mDeviceStream->setTyxoTcpPort(portAddress);
    if (mDeviceStream->open(address)) {
        mDeviceStream->setDeviceName(address);
    } else {
        DebugTrace("TyxoBase::open - cannot connect to %s", address.c_str());
        error.set(".\\TyxoBase", __LINE__, "", 65003, Fatal, "");
    }
}

void TyxoBase::sendHttpRequest(const std::string& request, std::string& reply,
                               CommandStatus& status, Error& error) {
    DebugTrace("TyxoBase::sendHttpRequest - length:%u", static_cast<unsigned>(request.size()));
    error.reset();
    sendCmdAndReadBuffer("", request, "", "", reply, status, error, true, true, true);
}

bool TyxoBase::readHttpReply(char* /*buffer*/, uint32_t inMaxReadLen, uint32_t& outBytesRead,
                             bool /*readAllBytes*/) {
    DebugTrace("TyxoBase::readHttpReply - max:%u (not available)", inMaxReadLen);
    outBytesRead = 0;
    ::SetLastError(StreamNotResponding);
    return false;
}

int32_t TyxoBase::getContentLength(const std::string& /*header*/) { return 0; }

}  // namespace tyxo
