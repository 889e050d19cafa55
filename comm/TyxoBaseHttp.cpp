// Connection handling and HTTP mode of the protocol layer: every exchange on an Ethernet
// stream makes sure its connection is up, on the HTTP port for a request to the printer's
// network module, and an HTTP reply is read as a header and a body of known length.
#include "comm/TyxoBase.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/StatusCodes.h"

namespace tyxo {

namespace {

constexpr const char* SourceFile = ".\\TyxoBase";
// The pause between closing the data connection and connecting to the HTTP port.
constexpr DWORD PortSwitchPauseMilliseconds = 25;

bool EndsWithEmptyLine(const char* bytes, uint32_t count) {
    return count >= 4 && std::memcmp(bytes + count - 4, "\r\n\r\n", 4) == 0;
}

// The code of the status line "HTTP/x.y NNN reason"; -1 when the line has no such form.
int StatusCodeOf(const std::string& header) {
    const std::string line = header.substr(0, header.find("\r\n"));
    if (line.compare(0, 5, "http/") != 0) return -1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 4 > line.size()) return -1;
    for (size_t i = blank + 1; i < blank + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
    }
    if (blank + 4 < line.size() && line[blank + 4] != ' ') return -1;
    return std::atoi(line.c_str() + blank + 1);
}

// The last-error value for a read that brought fewer bytes than asked for.
DWORD ShortReadCode(uint32_t got) {
    const DWORD left = ::GetLastError() & 0xFFFFu;
    if (left == status::InsufficientData || left == status::DeviceNotResponding) return left;
    return got > 0 ? status::InsufficientData : status::DeviceNotResponding;
}

}  // namespace

void TyxoBase::open(std::string& address, uint16_t& portAddress, Error& error, bool httpMode) {
    DebugTrace("TyxoBase::open - httpMode:%d", httpMode);
    if (mDeviceStream == nullptr) {
        error.set(SourceFile, __LINE__, "", status::DeviceNotAvailable, Fatal, "");
        return;
    }
    address = mDeviceStream->getBroadcastAddress();
    portAddress = mDeviceStream->getCurrentTcpPort();
    uint32_t httpPort = 0;
    getHttpPort(httpPort);
    const uint16_t wantedPort = httpMode ? static_cast<uint16_t>(httpPort) : portAddress;
    DebugTrace("TyxoBase::open - address:%s, data port:%u, port wanted:%u", address.c_str(),
               static_cast<unsigned>(portAddress), static_cast<unsigned>(wantedPort));
    if (mDeviceStream->isOpen() && httpMode && portAddress != wantedPort) {
        // The connection in place is the data connection; the module listens elsewhere.
        mDeviceStream->close();
        ::Sleep(PortSwitchPauseMilliseconds);
    }
    if (mDeviceStream->isOpen()) return;
    mDeviceStream->setTyxoTcpPort(wantedPort);
    if (mDeviceStream->open(address)) {
        mDeviceStream->setDeviceName(address);
        return;
    }
    DebugTrace("TyxoBase::open - cannot connect to %s on port %u", address.c_str(),
               static_cast<unsigned>(wantedPort));
    mDeviceStream->setTyxoTcpPort(portAddress);
    error.set(SourceFile, __LINE__, "", status::DeviceNotAvailable, Fatal, "");
}

void TyxoBase::sendHttpRequest(const std::string& request, std::string& reply, CommandStatus& status,
                               Error& error) {
    // The request may carry the module's credential: only its length is traced.
    DebugTrace("TyxoBase::sendHttpRequest - length:%u", static_cast<unsigned>(request.size()));
    error.reset();
    sendCmdAndReadBuffer("", request, "", "", reply, status, error, true, true, true);
}

bool TyxoBase::readHttpReply(char* buffer, uint32_t inMaxReadLen, uint32_t& outBytesRead, bool readAllBytes) {
    DebugTrace("TyxoBase::readHttpReply - max:%u, readAllBytes:%d", inMaxReadLen, readAllBytes);
    outBytesRead = 0;
    try {
        uint32_t got = 0;
        ::SetLastError(0);
        mDeviceStream->read(buffer, inMaxReadLen, got, true, false);
        got = std::min(got, inMaxReadLen);
        if (got == 0) {
            DebugTrace("TyxoBase::readHttpReply - no header arrived");
            ::SetLastError(ShortReadCode(0));
            return false;
        }
        if (!EndsWithEmptyLine(buffer, got)) {
            // Either the header does not fit the reply buffer or it stopped short.
            const DWORD code = got >= inMaxReadLen ? status::BufferOverflow : ShortReadCode(got);
            DebugTrace("TyxoBase::readHttpReply - header incomplete after %u bytes (%lu)", got, code);
            ::SetLastError(code);
            return false;
        }
        std::string header(buffer, got);
        std::transform(header.begin(), header.end(), header.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Success is what the status line says; letters elsewhere in the header prove nothing.
        const int statusCode = StatusCodeOf(header);
        DebugTrace("TyxoBase::readHttpReply - status %d", statusCode);
        if (statusCode < 200 || statusCode > 299) {
            ::SetLastError(status::CommandProcessingError);
            return false;
        }
        const int32_t contentLength = getContentLength(header);
        if (contentLength < 0 || static_cast<uint32_t>(contentLength) > inMaxReadLen) {
            DebugTrace("TyxoBase::readHttpReply - content length %d does not fit %u bytes", contentLength,
                       inMaxReadLen);
            ::SetLastError(status::BufferOverflow);
            return false;
        }
        if (contentLength == 0) {
            DebugTrace("TyxoBase::readHttpReply - no content length");
            ::SetLastError(status::InsufficientData);
            return false;
        }
        const auto wanted = static_cast<uint32_t>(contentLength);
        std::memset(buffer, 0, inMaxReadLen);
        ::SetLastError(0);
        uint32_t body = 0;
        mDeviceStream->read(buffer, wanted, body, false, readAllBytes);
        outBytesRead = std::min(body, wanted);
        if (outBytesRead != wanted) {
            DebugTrace("TyxoBase::readHttpReply - body of %u bytes, %u announced", outBytesRead, wanted);
            ::SetLastError(ShortReadCode(outBytesRead));
            return false;
        }
        return true;
    } catch (...) {
        // The failure's code travels as the last-error value, as the transports leave theirs.
        ::SetLastError(static_cast<DWORD>(CaughtStatusCode("TyxoBase::readHttpReply")));
    }
    return false;
}

int32_t TyxoBase::getContentLength(const std::string& header) {
    static constexpr char Field[] = "content-length: ";
    const size_t at = header.find(Field);
    if (at == std::string::npos) return 0;
    const long long value = std::strtoll(header.c_str() + at + sizeof Field - 1, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace tyxo
