// The simulated network module's web server without any transport.
#include "simulator/engine/WebSession.h"

#include <gtest/gtest.h>

#include <string>

namespace tyxo::sim {
namespace {

// Feeds HTTP request text into a WebSession and checks the answer bytes, the close flag and the
// state of the SimulatedPrinter behind it. Requests go through send(), which joins the outputs and
// remembers a close; StatusLine and Body then cut the answer apart. Pages are built from the
// printer's state and accepted forms change that state, so tests look at both sides. A request
// that can be understood but not served keeps the connection open, while one that cannot be read
// as a proper request closes it.
const std::string kCredential = "bXk7aXE=";

// An empty body or credential leaves its header out altogether. Content-Length is taken from the
// body, so the session can tell where the request ends, with or without a second one behind it.
std::string Request(const std::string& line, const std::string& body = {}, const std::string& credential = {}) {
    std::string text = line + "\r\nReferer: http://127.0.0.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: Keep-Alive\r\n";
    if (!credential.empty()) text += "Authorization: Basic " + credential + "\r\n";
    return text + "\r\n" + body;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// Needs an answer with a complete header: the 4 skips the blank line's two CR LF pairs.
std::string Body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

class WebSessionTest : public ::testing::Test {
protected:
    std::string send(const std::string& bytes) {
        std::string out;
        for (const SessionOutput& output : session.feed(bytes.data(), bytes.size())) {
            out += output.bytes;
            // Stays true once set, so a test can check it after several requests.
            closed = closed || output.close;
        }
        return out;
    }

    SimulatedPrinter printer{3};
    WebSession session{printer, 1};
    bool closed = false;
};

TEST_F(WebSessionTest, ServesTheInformationPagesInAFormTheirParsersRead) {
    const std::string sysinfo = send(Request("GET /en/mnt/sysinfo.htm HTTP/1.1"));
    EXPECT_EQ(StatusLine(sysinfo), "HTTP/1.1 200 OK");
    EXPECT_NE(Body(sysinfo).find("<td>MAC Address</td><td>02:54:59:58:33:03</td>"), std::string::npos);
    // On a connection that stays open, the length is what tells a client where the body ends, so
    // it must match exactly.
    EXPECT_NE(sysinfo.find("Content-Length: " + std::to_string(Body(sysinfo).size()) + "\r\n"), std::string::npos);
    const std::string maintenance = send(Request("GET /en/mnt/ HTTP/1.1"));
    EXPECT_NE(Body(maintenance).find("<td>Firmware Version</td><td>1.10.2</td>"), std::string::npos);
    EXPECT_EQ(StatusLine(send(Request("GET /en/status/sysstat.htm HTTP/1.1"))), "HTTP/1.1 200 OK");
    // Three requests were served on this one session without a close.
    EXPECT_FALSE(closed);
}

TEST_F(WebSessionTest, NetworkSettingsFormNeedsTheCredential) {
    // The first field switches DHCP off and the second sets the address, as the checks after the
    // accepted post show.
    const std::string form = "CTX0106=DISABLE&CTX0102=10.1.1.9";
    const std::string line = "POST /en/setup/dserver.htm HTTP/1.1";
    EXPECT_EQ(StatusLine(send(Request(line, form))), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(send(Request(line, form, "d3Jvbmc6d3Jvbmc="))), "HTTP/1.1 401 Unauthorized");
    // Both refused posts must leave the address as it was; a 401 sent after applying the form
    // would fail here.
    EXPECT_EQ(printer.network().ipAddress, "127.0.0.3");
    EXPECT_EQ(StatusLine(send(Request(line, form, kCredential))), "HTTP/1.1 200 OK");
    EXPECT_EQ(printer.network().ipAddress, "10.1.1.9");
    EXPECT_FALSE(printer.network().dhcp);
    const std::vector<WebRequest> log = printer.webRequests();
    // Refused requests are logged as well. The log tells a missing credential (first) from a wrong
    // one (second), though both got a 401.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].credentialSent);
    EXPECT_TRUE(log[1].credentialSent);
    EXPECT_FALSE(log[1].authorized);
    EXPECT_TRUE(log[2].authorized);
    EXPECT_EQ(log[2].status, 200);
}

TEST_F(WebSessionTest, FirmwareUploadTakesTheImageOfTheMultipartBody) {
    const std::string boundary = "----WebKitFormBoundaryuqR7rQaOMkBxzbMz";
    const std::string image(300, '\x5a');
    // In a multipart body the CR LF before a boundary belongs to the boundary, not to the part.
    // The stored size must therefore be 300; counting that line end would give 302.
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"NICFIRM\"; filename=\"sx3000gb.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             image + "\r\n--" + boundary + "--\r\n";
    // Written out by hand because Request() has no way to add the Content-Type header that names
    // the boundary.
    std::string request = "POST /en/print/exec.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nAuthorization: Basic " + kCredential +
                          "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n\r\n" + body;
    EXPECT_EQ(StatusLine(send(request)), "HTTP/1.1 200 OK");
    EXPECT_EQ(printer.moduleFirmwareBytes(), image.size());
}

TEST_F(WebSessionTest, ErrorPagesCarryAnErrorStatusWhateverTheirFields) {
    // The path asked for below is one that is normally served with 200, so the 500 comes from this
    // switch alone.
    printer.setErrorPages(true);
    const std::string answer = send(Request("GET /en/mnt/sysinfo.htm HTTP/1.1"));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 500 Internal Server Error");
    // The header holds the letters "ok" (in Set-Cookie), as a real module's may.
    EXPECT_NE(answer.substr(0, answer.find("\r\n\r\n")).find("ok"), std::string::npos);
}

TEST_F(WebSessionTest, ARawAnswerReplacesThePage) {
    // The text replaces status line, headers and body together, so it has to bring its own
    // Content-Length.
    printer.setWebResponse("/en/mnt/", "HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_EQ(send(Request("GET /en/mnt/ HTTP/1.1")), "HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\nhi");
}

struct BadRequestCase {
    const char* name;
    std::string bytes;
    std::string status;
    bool closes;
};

// Inherits the fixture, so each row starts with its own printer and an open session.
class WebBadRequestTest : public WebSessionTest, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(WebBadRequestTest, IsAnsweredAndTheServerKeepsServing) {
    EXPECT_EQ(StatusLine(send(GetParam().bytes)), GetParam().status);
    EXPECT_EQ(closed, GetParam().closes);
    // The first session may have been closed by the bad request, so a second connection to the
    // same printer shows that the printer still serves.
    WebSession fresh(printer, 2);
    const std::string again = Request("GET /en/mnt/ HTTP/1.1");
    std::string answer;
    for (const SessionOutput& output : fresh.feed(again.data(), again.size())) answer += output.bytes;
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
}

// 404 and 405 answer complete requests, so the next one can still be found and the connection
// stays open. After 400, 413 or 431 the end of the request is not known, hence the close. The 413
// row sends no body: the announced length is enough. The 431 row has no line end at all, so it
// must be refused by size, not by waiting for the header to finish.
INSTANTIATE_TEST_SUITE_P(
    Requests, WebBadRequestTest,
    ::testing::Values(
        BadRequestCase{"UnknownPage", Request("GET /nothing HTTP/1.1"), "HTTP/1.1 404 Not Found", false},
        BadRequestCase{"WrongMethod", Request("GET /en/setup/dserver.htm HTTP/1.1"), "HTTP/1.1 405 Method Not Allowed", false},
        BadRequestCase{"NoRequestLine", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        BadRequestCase{"BadContentLength", "POST /en/mnt/ HTTP/1.1\r\nContent-Length: -4\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        BadRequestCase{"BodyTooLarge", "POST /en/mnt/ HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", "HTTP/1.1 413 Payload Too Large", true},
        BadRequestCase{"HeaderTooLong", "GET /" + std::string(WebSession::kMaxHeader + 1, 'a'), "HTTP/1.1 431 Request Header Fields Too Large", true}),
    [](const ::testing::TestParamInfo<BadRequestCase>& info) { return std::string(info.param.name); });

TEST_F(WebSessionTest, RequestsSplitAnywhereOrSentTogetherAreEachAnswered) {
    const std::string two = Request("GET /en/mnt/ HTTP/1.1") + Request("GET /en/status/sysstat.htm HTTP/1.1");
    std::string answers;
    // Goes in byte by byte, so the first answer has to come when the first request's blank line is
    // complete, and the second request must not be lost behind it.
    for (char c : two) answers += [&] {
        std::string out;
        for (const SessionOutput& output : session.feed(&c, 1)) out += output.bytes;
        return out;
    }();
    EXPECT_EQ(printer.webRequests().size(), 2u);
    EXPECT_EQ(answers.find("HTTP/1.1 200 OK"), 0u);
    // Searching from 1 passes over the match at 0, so only a second answer can satisfy this.
    EXPECT_NE(answers.find("HTTP/1.1 200 OK", 1), std::string::npos);
}

}  // namespace
}  // namespace tyxo::sim
