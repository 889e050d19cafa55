// The network module's web server on one connection: HTTP/1.1 requests in, pages out.
// Pages that change settings check the Basic credential; an error-page mode and raw
// answers per path let tests shape what the host sees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "simulator/engine/ByteSession.h"
#include "simulator/engine/SimulatedPrinter.h"

namespace tyxo::sim {

class WebSession : public ByteSession {
public:
    WebSession(SimulatedPrinter& printer, uint32_t connection);
    std::vector<SessionOutput> feed(const char* bytes, size_t count) override;
    bool takesInput() const override;

    static constexpr size_t kMaxHeader = 16u * 1024u;
    static constexpr size_t kMaxBody = 16u * 1024u * 1024u;

    // A complete answer: status line, the module's usual header fields, the body.
    static std::string response(int status, const std::string& reason, const std::string& body,
                                const std::string& extraFields = {});

private:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> fields;  // names in lower case
        std::string body;
    };
    std::string handle(const Request& request, WebRequest& logged);
    std::string setupPage(const Request& request);
    std::string updatePage(const Request& request, int& status);
    void reply(const std::string& answer, bool closeAfter, std::vector<SessionOutput>& outputs);

    SimulatedPrinter& mPrinter;
    const uint32_t mConnection;
    std::string mBuffer;
    int64_t mSent = 0;
    int64_t mReceived = 0;
    bool mDropped = false;
};

}  // namespace tyxo::sim
