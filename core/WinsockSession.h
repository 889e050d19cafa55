// Scoped use of Windows Sockets 2.2: started by the constructor, ended by the destructor
// when the start succeeded. Calls nest, so any owner may hold one.
#pragma once

#include <winsock2.h>

namespace tyxo {

class WinsockSession {
public:
    WinsockSession() {
        WSADATA data{};
        mStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    WinsockSession(WinsockSession&& other) noexcept : mStarted(other.mStarted) { other.mStarted = false; }
    WinsockSession& operator=(WinsockSession&&) = delete;
    ~WinsockSession() {
        if (mStarted) ::WSACleanup();
    }
    bool started() const { return mStarted; }

private:
    bool mStarted = false;
};

}  // namespace tyxo
