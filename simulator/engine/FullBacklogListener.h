// A loopback port that accepts no connection: its backlog is filled by the listener's own
// connections, so a further connect hangs until the caller's time-out (a closed loopback
// port would refuse at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/UniqueHandle.h"
#include "core/WinsockSession.h"

namespace tyxo::sim {

class FullBacklogListener {
public:
    explicit FullBacklogListener(std::string address = "127.0.0.1");
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;
    ~FullBacklogListener();

    bool start(std::string* error = nullptr);
    void stop();
    uint16_t port() const { return mPort; }
    const std::string& address() const { return mAddress; }

private:
    WinsockSession mWinsock;
    std::string mAddress;
    UniqueSocket mListener;
    std::vector<UniqueSocket> mFillers;
    uint16_t mPort = 0;
};

}  // namespace tyxo::sim
