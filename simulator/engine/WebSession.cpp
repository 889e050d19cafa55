// Request parsing and the pages of the simulated network module.
#include "simulator/engine/WebSession.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "simulator/engine/ReplyShaper.h"

namespace tyxo::sim {

namespace {

// Collects the bytes of one connection, cuts complete HTTP requests out of them and answers each
// from a small table of pages. feed parses and frames, handle picks the answer and fills the log
// record, and reply shapes the answer into outputs with the channel's fault settings. Incomplete
// input stays in mBuffer until the next feed, so a request may arrive in any number of pieces.
// Once an output closes the connection, mDropped is set and later input is ignored. Settings,
// credentials and the request log live in the printer, not in the session.
std::string Lower(std::string text) {
    // tolower is undefined for negative values, so each character passes through unsigned char
    // first.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // Text of nothing but blanks and tabs gives an empty string; without this return, substr would
    // throw.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string UrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Form encoding writes a blank as a plus sign, so "a%2Eb+c" becomes "a.b c".
        if (text[i] == '+') {
            // A percent sign without two hex digits after it falls through to the last branch and
            // is kept as it stands, so "100%" stays "100%".
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Page(const std::string& title, const std::string& rows) {
    return "<html><head><title>" + title + "</title></head><body><table>" + rows + "</table></body></html>";
}

std::string Row(const std::string& name, const std::string& value) {
    return "<tr><td>" + name + "</td><td>" + value + "</td></tr>";
}

// Pages of the module: which need the credential.
struct Route {
    const char* method;
    const char* path;
    bool needsCredential;
};

// Paths are compared whole and with case, so a query string after the path makes it an unknown
// page. A page added here also needs its own branch in handle, or it gets the reset answer at the
// end.
const Route kRoutes[] = {
    {"GET", "/en/mnt/sysinfo.htm", false},  {"GET", "/en/mnt/", false},
    {"GET", "/en/status/sysstat.htm", false}, {"POST", "/en/setup/dserver.htm", true},
    {"POST", "/en/print/exec.htm", true},   {"GET", "/en/reset/exec.htm", true},
};

}  // namespace

WebSession::WebSession(SimulatedPrinter& printer, uint32_t connection) : mPrinter(printer), mConnection(connection) {}

bool WebSession::takesInput() const { return !mPrinter.faults(Channel::Web).stallReading; }

std::string WebSession::response(int status, const std::string& reason, const std::string& body,
                                 const std::string& extraFields) {
    // extraFields is placed directly before Content-Length, so each field in it must bring its own
    // line end. Content-Length counts the body's bytes only; a wrong count would make the host
    // misread the next answer on this connection.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nServer: TyxoNet\r\nContent-Type: text/html\r\nSet-Cookie: lang=en; path=/\r\n" + extraFields +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: Keep-Alive\r\n\r\n" + body;
}

void WebSession::reply(const std::string& answer, bool closeAfter, std::vector<SessionOutput>& outputs) {
    // mSent is handed over with each answer, so the shaping can work with a count that spans the
    // whole connection.
    std::vector<SessionOutput> shaped = ReplyShaper::shape(answer, mPrinter.faults(Channel::Web), mSent);
    if (closeAfter) {
        // Shaping may leave no output at all; an empty one is added then to carry the close.
        if (shaped.empty()) shaped.push_back({});
        shaped.back().close = true;
    }
    for (SessionOutput& output : shaped) {
        // The close may come from the shaping as well as from closeAfter. Either way it stops the
        // parse loop in feed.
        if (output.close) mDropped = true;
        outputs.push_back(std::move(output));
    }
}

std::vector<SessionOutput> WebSession::feed(const char* bytes, size_t count) {
    std::vector<SessionOutput> outputs;
    if (mDropped) return outputs;
    const Faults faults = mPrinter.faults(Channel::Web);
    // A negative limit turns this off. With a limit of 1000 and 900 bytes already received, a
    // block of 200 makes 1100 and drops the connection, and none of that block is parsed.
    if (faults.dropAfterReceivedBytes >= 0 && mReceived + static_cast<int64_t>(count) > faults.dropAfterReceivedBytes) {
        mDropped = true;
        outputs.push_back({0, {}, true, true});
        return outputs;
    }
    mReceived += static_cast<int64_t>(count);
    mBuffer.append(bytes, count);
    // Each pass answers one complete request; a bad one ends the connection.
    while (!mDropped) {
        const size_t headerEnd = mBuffer.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            // Without this check, a host that never ends its header would make the buffer grow
            // without limit. Up to kMaxHeader bytes, the session simply waits for more.
            if (mBuffer.size() > kMaxHeader) {
                reply(response(431, "Request Header Fields Too Large", Page("Error", "")), true, outputs);
            }
            break;
        }
        // The end of the header may arrive in the same block that takes it past the limit, so the
        // length is checked here as well.
        if (headerEnd > kMaxHeader) {
            reply(response(431, "Request Header Fields Too Large", Page("Error", "")), true, outputs);
            break;
        }
        Request request;
        const std::string header = mBuffer.substr(0, headerEnd);
        size_t lineEnd = header.find("\r\n");
        const std::string requestLine = header.substr(0, lineEnd);
        const size_t firstBlank = requestLine.find(' ');
        // For "GET /en/mnt/ HTTP/1.1" the blanks are at 3 and 12, so the path is the 8 characters
        // from position 4.
        const size_t secondBlank = firstBlank == std::string::npos ? std::string::npos : requestLine.find(' ', firstBlank + 1);
        if (secondBlank == std::string::npos || requestLine.compare(secondBlank + 1, 5, "HTTP/") != 0) {
            reply(response(400, "Bad Request", Page("Error", "")), true, outputs);
            break;
        }
        request.method = requestLine.substr(0, firstBlank);
        request.path = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
        // lineEnd stands on the line break before the next field; it is npos at once when the
        // header is only a request line. Lines without a colon are skipped, and a repeated name
        // keeps its last value.
        while (lineEnd != std::string::npos) {
            const size_t next = header.find("\r\n", lineEnd + 2);
            const std::string line = header.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) request.fields[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
            lineEnd = next;
        }
        size_t bodyLength = 0;
        if (auto found = request.fields.find("content-length"); found != request.fields.end()) {
            char* end = nullptr;
            const long long value = std::strtoll(found->second.c_str(), &end, 10);
            // The whole value must be a number: an empty value, "12a" and "-1" are all refused.
            // The length decides where the next request starts, so a guess would put the rest of
            // the stream out of step.
            if (end == found->second.c_str() || *end != '\0' || value < 0) {
                reply(response(400, "Bad Request", Page("Error", "")), true, outputs);
                break;
            }
            // The limit is checked before waiting for the body, so an oversized request is refused
            // without buffering what it announces.
            if (static_cast<unsigned long long>(value) > kMaxBody) {
                reply(response(413, "Payload Too Large", Page("Error", "")), true, outputs);
                break;
            }
            bodyLength = static_cast<size_t>(value);
        }
        // Nothing has been removed from the buffer yet, so the next feed parses the same header
        // again with more of the body present.
        if (mBuffer.size() < headerEnd + 4 + bodyLength) break;
        request.body = mBuffer.substr(headerEnd + 4, bodyLength);
        // Exactly one request is removed. Bytes after it belong to the next one, which the
        // following pass handles without waiting for new input.
        mBuffer.erase(0, headerEnd + 4 + bodyLength);

        WebRequest logged;
        logged.connection = mConnection;
        logged.method = request.method;
        logged.path = request.path;
        logged.bodyLength = bodyLength;
        const std::string answer = handle(request, logged);
        // The request is recorded after handle has filled in the status and credential marks, and
        // before its answer is handed out.
        mPrinter.record(logged);
        reply(answer, false, outputs);
    }
    return outputs;
}

std::string WebSession::handle(const Request& request, WebRequest& logged) {
    if (auto found = request.fields.find("authorization"); found != request.fields.end()) {
        logged.credentialSent = true;
        const std::string value = found->second;
        const size_t blank = value.find(' ');
        // The scheme name is matched in any case, and what follows it is passed on still encoded.
        // The result is logged even for pages that need no credential.
        if (blank != std::string::npos && Lower(value.substr(0, blank)) == "basic") {
            logged.authorized = mPrinter.credentialMatches(Trim(value.substr(blank + 1)));
        }
    }
    std::string raw;
    // A raw answer set for the path comes before the error mode, the method check and the
    // credential check, so it replaces any page, even one not in the table.
    if (mPrinter.webResponse(request.path, raw)) return raw;
    if (mPrinter.errorPages()) {
        logged.status = 500;
        return response(500, "Internal Server Error", Page("Error", Row("Error", "The module cannot serve this page.")));
    }
    const Route* route = nullptr;
    bool pathKnown = false;
    for (const Route& candidate : kRoutes) {
        if (request.path != candidate.path) continue;
        // A known path with the wrong method gives 405 and an unknown path 404: GET on
        // "/en/print/exec.htm" gives 405, because the table lists only POST for it.
        pathKnown = true;
        if (request.method == candidate.method) route = &candidate;
    }
    if (route == nullptr) {
        logged.status = pathKnown ? 405 : 404;
        return pathKnown ? response(405, "Method Not Allowed", Page("Error", ""))
                         : response(404, "Not Found", Page("Error", Row("Error", "Page not found.")));
    }
    if (route->needsCredential && !logged.authorized) {
        logged.status = 401;
        return response(401, "Unauthorized", Page("Error", Row("Error", "Authorization required.")),
                        "WWW-Authenticate: Basic realm=\"TyxoNet\"\r\n");
    }
    logged.status = 200;
    const std::string path = request.path;
    if (path == "/en/mnt/sysinfo.htm") {
        return response(200, "OK", Page("System Information", Row("Serial Number", mPrinter.serialNumber()) +
                                                                 Row("MAC Address", mPrinter.macAddress())));
    }
    if (path == "/en/mnt/") {
        return response(200, "OK", Page("Maintenance", Row("Firmware Version", mPrinter.moduleFirmwareVersion())));
    }
    if (path == "/en/status/sysstat.htm") return response(200, "OK", Page("System Status", Row("Status", "Online")));
    if (path == "/en/setup/dserver.htm") return setupPage(request);
    if (path == "/en/print/exec.htm") {
        int status = 200;
        std::string answer = updatePage(request, status);
        logged.status = status;
        return answer;
    }
    // The reset page is the only route left at this point.
    return response(200, "OK", Page("Reset", Row("Status", "The module restarts.")));
}

std::string WebSession::setupPage(const Request& request) {
    // Starting from the current settings lets a form that omits a field leave that setting
    // unchanged.
    NetworkSettings settings = mPrinter.network();
    size_t start = 0;
    while (start <= request.body.size()) {
        // The last pair has no ampersand, so its end is the body's size, and the next start lies
        // past it and ends the loop. For "a=1&b=2" the starts are 0, 4 and 8.
        const size_t end = std::min(request.body.find('&', start), request.body.size());
        const std::string pair = request.body.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            const std::string name = pair.substr(0, equals);
            const std::string value = UrlDecode(pair.substr(equals + 1));
            // Any value other than "ENABLE" turns DHCP off. Addresses are stored as sent, without
            // a check of their form.
            if (name == "CTX0106") settings.dhcp = value == "ENABLE";
            if (name == "CTX0102") settings.ipAddress = value;
            if (name == "CTX0103") settings.subnetMask = value;
            if (name == "CTX0104") settings.gateway = value;
        }
        start = end + 1;
    }
    mPrinter.setNetwork(settings);
    return response(200, "OK", Page("Setup", Row("Status", "The settings have been changed.")));
}

std::string WebSession::updatePage(const Request& request, int& status) {
    std::string boundary;
    if (auto found = request.fields.find("content-type"); found != request.fields.end()) {
        const size_t at = found->second.find("boundary=");
        if (at != std::string::npos) boundary = Trim(found->second.substr(at + 9));
    }
    const std::string marker = "--" + boundary;
    // Each search runs only if the one before it succeeded, so the single test of dataEnd covers a
    // missing boundary, part, blank line or closing marker.
    const size_t part = boundary.empty() ? std::string::npos : request.body.find("name=\"NICFIRM\"");
    const size_t dataStart = part == std::string::npos ? std::string::npos : request.body.find("\r\n\r\n", part);
    // The line break before the marker belongs to the marker, not to the image, so it is left out
    // of the size.
    const size_t dataEnd = dataStart == std::string::npos ? std::string::npos : request.body.find("\r\n" + marker, dataStart + 4);
    if (dataEnd == std::string::npos) {
        status = 400;
        return response(400, "Bad Request", Page("Update", Row("Status", "No firmware image.")));
    }
    // Only the size is recorded. With the blank line found at 200 and the marker at 1228, the
    // image has 1024 bytes.
    mPrinter.recordModuleFirmware(dataEnd - (dataStart + 4));
    return response(200, "OK", Page("Update", Row("Status", "Update complete.")));
}

}  // namespace tyxo::sim
