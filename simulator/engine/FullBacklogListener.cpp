// The listener that never accepts.
#include "simulator/engine/FullBacklogListener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "simulator/engine/SocketSupport.h"

namespace tyxo::sim {

// Opens a listening port, never accepts on it, and fills its queue with connections of its own, so
// that a later connect from elsewhere stays pending. start succeeds only once one of these
// connects has failed to complete in time. The sockets stay in mFillers until stop, because
// closing them could free places in the queue.
FullBacklogListener::FullBacklogListener(std::string address) : mAddress(std::move(address)) {}

FullBacklogListener::~FullBacklogListener() { stop(); }

bool FullBacklogListener::start(std::string* error) {
    // Drops the listener and fillers of an earlier start, so start can be called again.
    stop();
    std::string failure;
    mListener = SocketSupport::listenOn(mAddress, 0, 1, mPort, failure);
    if (!mListener) {
        if (error) *error = failure;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* target = nullptr;
    if (::getaddrinfo(mAddress.c_str(), std::to_string(mPort).c_str(), &hints, &target) != 0 || target == nullptr) {
        if (error) *error = "cannot resolve " + mAddress;
        stop();
        return false;
    }
    // Connect until one connect no longer completes: from then on the queue is full and
    // the system drops further connection requests instead of refusing them.
    bool full = false;
    // Sixteen tries bound the wait; if each of them connects, start reports failure.
    for (int attempt = 0; attempt < 16 && !full; ++attempt) {
        UniqueSocket filler(::socket(target->ai_family, SOCK_STREAM, IPPROTO_TCP));
        if (!filler) break;
        u_long nonBlocking = 1;
        ::ioctlsocket(filler.get(), FIONBIO, &nonBlocking);
        // A non-blocking connect normally reports WSAEWOULDBLOCK while the handshake is still
        // under way, so select has to tell the outcome.
        if (::connect(filler.get(), target->ai_addr, static_cast<int>(target->ai_addrlen)) != 0 &&
            ::WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(filler.get(), &writable);
            timeval wait{0, 300000};
            // A completed connect makes the socket writable and select returns 1; 0 means 300 ms
            // passed without that.
            full = ::select(0, nullptr, &writable, nullptr, &wait) == 0;
        }
        mFillers.push_back(std::move(filler));
    }
    ::freeaddrinfo(target);
    if (!full) {
        if (error) *error = "the listen queue did not fill";
        stop();
        return false;
    }
    return true;
}

void FullBacklogListener::stop() {
    mFillers.clear();
    mListener.reset();
}

}  // namespace tyxo::sim
