// The network module's web pages: its MAC address and firmware version, the IP
// settings from the printer's "$WIP" reply, the settings form and the module's firmware
// upload. The Basic credential goes only into the request, never into a trace.
#include "printer/T3Prn.h"

#include "comm/DeviceIOStream.h"
#include "core/ConfigurationVariables.h"
#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/SdkSettings.h"
#include "core/StatusCodes.h"

#include <algorithm>
#include <cctype>

namespace tyxo {

namespace {

// The same token has to appear in the Content-Type header and in the body's delimiter lines. There
// it gets two leading dashes, and the closing one gets two trailing dashes as well.
constexpr const char kBoundary[] = "----WebKitFormBoundaryuqR7rQaOMkBxzbMz";

void SetError(Error& error, int line, int32_t code) { error.set("T3Prn", line, "", code, Fatal, ""); }

// The parsers lower the whole page so that their lower-case keys match any spelling. The values
// they cut out are therefore stored in lower case too.
std::string Lower(std::string text) {
    // The character goes through unsigned char because tolower is undefined for a negative char,
    // which a byte above 0x7F may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The text between the first "<td>" after `key` and the "</td>" that follows it.
bool CellAfter(const std::string& page, const char* key, std::string& value) {
    // With the key "<td>mac address</td>", the text "<td>mac address</td><td>00:80</td>" yields
    // "00:80". Each failed search returns before value is touched, so callers keep what they had.
    std::string::size_type at = page.find(key);
    if (at == std::string::npos) return false;
    std::string::size_type open = page.find("<td>", at + std::char_traits<char>::length(key));
    if (open == std::string::npos) return false;
    open += 4;
    std::string::size_type close = page.find("</td>", open);
    if (close == std::string::npos) return false;
    value = page.substr(open, close - open);
    return true;
}

// The text after `key` (searched from the start) up to the next blank or the end.
bool WordAfter(const std::string& text, const char* key, std::string& value) {
    std::string::size_type at = text.find(key);
    if (at == std::string::npos) return false;
    at += std::char_traits<char>::length(key);
    std::string::size_type end = text.find(' ', at);
    // Cuts at a blank only, so other punctuation stays part of the value. A key at the very end of
    // the text succeeds with an empty value.
    value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return true;
}

// A quoted value after `key`, as a settings page writes devs[n][1]="...".
bool QuotedAfter(const std::string& text, const char* key, std::string& value) {
    std::string::size_type at = text.find(key);
    if (at == std::string::npos) return false;
    at += std::char_traits<char>::length(key);
    // Nothing may stand between key and quote. The closing quote must be of the same kind as the
    // opening one, so the other kind may occur inside the value.
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
    std::string::size_type close = text.find(text[at], at + 1);
    if (close == std::string::npos) return false;
    value = text.substr(at + 1, close - at - 1);
    return true;
}


// The address goes into request header lines: it must not be able to start another one.
bool IsHeaderSafe(const std::string& text) {
    // The range up to 0x20 covers CR, LF, tab and blank. An empty text passes, as do bytes from
    // 0x80 upwards.
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

}  // namespace

// Does not check the address itself: callers run IsHeaderSafe on it first. The final empty line
// ends the headers, and a GET carries no body after it.
std::string T3Prn::BuildHttpGetRequest(const std::string& page) {
    const std::string address = mDeviceStream->getBroadcastAddress();
    return "GET " + page + " HTTP/1.1\r\n" + "Referer: http://" + address + "\r\n" + "Host: " + address +
           "\r\n" + "Connection: Keep-Alive\r\n\r\n";
}

std::string T3Prn::BuildNetworkSettingsForm(const std::string& ipAddress, const std::string& subnetMask,
                                            const std::string& gateway, int32_t dhcp) {
    std::string form;
    if (dhcp == 1) form += "CTX0106=ENABLE&";
    if (dhcp == 0) form += "CTX0106=DISABLE&";
    if (!ipAddress.empty()) form += "CTX0102=" + ipAddress + "&";
    if (!subnetMask.empty()) form += "CTX0103=" + subnetMask + "&";
    if (!gateway.empty()) form += "CTX0104=" + gateway + "&";
    // Drops the separator after the last field. The test matters because pop_back on an empty
    // string is undefined.
    if (!form.empty()) form.pop_back();
    return form;
}

void T3Prn::GetNetworkParams(CommandStatus& status, Error& error, bool closeComm) {
    DebugTrace("T3Prn::GetNetworkParams - closeComm:%d", closeComm);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    std::string reply;
    if (GetDeviceType() == "ENET") {
        if (!IsHeaderSafe(mDeviceStream->getBroadcastAddress())) {
            SetError(error, __LINE__, status::InvalidArgument);
            return;
        }
        sendHttpRequest(BuildHttpGetRequest("/en/mnt/sysinfo.htm"), reply, status, error);
        if (error.isSet()) return;
        parseHttpMacResponse(reply, error);
        if (error.isSet()) return;
    }
    getNetworkParams(reply, status, error, closeComm);
    if (error.isClear()) parseUsbNetworkResponse(reply, error);
}

bool T3Prn::IsDottedIPv4(const std::string& text) {
    int parts = 0;
    std::string::size_type i = 0;
    while (parts < 4) {
        std::string::size_type start = i;
        int value = 0;
        // The three-digit cap keeps value at 999 or less, so it cannot overflow. A fourth digit is
        // left unread and then fails the test for a dot or for the end of the text.
        while (i < text.size() && i - start < 3 && std::isdigit(static_cast<unsigned char>(text[i])))
            value = value * 10 + (text[i++] - '0');
        if (i == start || value > 255) return false;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    // A fifth part or any other leftover text leaves i short of the end.
    return i == text.size();
}

void T3Prn::SetNetworkParams(const std::string& ipAddress, const std::string& subnetMask,
                             const std::string& gateway, int32_t dhcp, CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::SetNetworkParams - ip:%s, mask:%s, gateway:%s, dhcp:%d", ipAddress.c_str(),
               subnetMask.c_str(), gateway.c_str(), dhcp);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    // Each text becomes a form field: anything but an address could add fields of its own.
    for (const std::string* text : {&ipAddress, &subnetMask, &gateway}) {
        if (!text->empty() && !IsDottedIPv4(*text)) {
            error.set("T3Prn", __LINE__, "", status::InvalidArgument, Fatal, "Invalid network address.");
            return;
        }
    }
    std::string form = BuildNetworkSettingsForm(ipAddress, subnetMask, gateway, dhcp);
    if (form.empty()) {
        SetError(error, __LINE__, status::UnexpectedResponse);
        return;
    }
    const std::string address = mDeviceStream->getBroadcastAddress();
    if (!IsHeaderSafe(address)) {
        SetError(error, __LINE__, status::InvalidArgument);
        return;
    }
    std::string request = "POST /en/setup/dserver.htm HTTP/1.1\r\n";
    request += "Referer: http://" + address + "\r\n";
    request += "Host: " + address + "\r\n";
    request += "Content-Length: " + std::to_string(form.size()) + "\r\n";
    request += "Connection: Keep-Alive\r\n";
    request += "Authorization: Basic " + SdkSettings::GetBasicCredential() + "\r\n\r\n";
    request += form;
    std::string reply;
    sendHttpRequest(request, reply, status, error);
}

void T3Prn::getSilexFwVersion(CommandStatus& status, Error& error, bool checkOpenFlag) {
    DebugTrace("T3Prn::getSilexFwVersion - checkOpenFlag:%d", checkOpenFlag);
    // GetDeviceInfo passes false because its connection has already been used by then. The error
    // is not reset on entry, so the caller has to hand in a clear one.
    if (checkOpenFlag && !checkOpen(error, __LINE__)) return;
    if (GetDeviceType() != "ENET") return;
    if (!IsHeaderSafe(mDeviceStream->getBroadcastAddress())) return;
    std::string reply;
    sendHttpRequest(BuildHttpGetRequest("/en/mnt/"), reply, status, error);
    // The module's version is a nicety: a module that does not answer costs nothing.
    if (error.isSet()) {
        DebugTrace("T3Prn::getSilexFwVersion - maintenance page failed (%d)", error.getId());
        error.reset();
        return;
    }
    parseHttpFWVerResponse(reply, error);
}

void T3Prn::UpgradeEthernetFirmware(const uint8_t* image, int32_t length, CommandStatus& status, Error& error) {
    DebugTrace("T3Prn::UpgradeEthernetFirmware - length:%d", length);
    error.reset();
    if (!checkOpen(error, __LINE__)) return;
    if (!image || length <= 0) {
        SetError(error, __LINE__, status::InsufficientData);
        return;
    }
    const std::string address = mDeviceStream->getBroadcastAddress();
    if (!IsHeaderSafe(address)) {
        SetError(error, __LINE__, status::InvalidArgument);
        return;
    }
    std::string body = std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"NICFIRM\"; filename=\"sx3000gb.bin\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body.append(reinterpret_cast<const char*>(image), static_cast<std::size_t>(length));
    body += std::string("\r\n--") + kBoundary + "--\r\n";

    std::string request = "POST /en/print/exec.htm HTTP/1.1\r\n";
    request += "Host: " + address + "\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Referer: http://" + address + "/en/mnt/update.htm\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Authorization: Basic " + SdkSettings::GetBasicCredential() + "\r\n";
    request += "Origin: http://" + address + "\r\n";
    request += std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + "\r\n\r\n";
    request += body;
    std::string reply;
    sendHttpRequest(request, reply, status, error);
}

// ---------------------------------------------------------------- page parsers

void T3Prn::parseHttpMacResponse(const std::string& reply, Error& error) {
    DebugTrace("T3Prn::parseHttpMacResponse");
    try {
        std::string value;
        // A page without the cell is not an error: the stored MAC address stays as it was.
        if (CellAfter(Lower(reply), "<td>mac address</td>", value)) mConfig->networkInfo.macAddress = value;
    } catch (...) {
        CatchInto(error, "T3Prn::parseHttpMacResponse");
    }
}

void T3Prn::parseHttpFWVerResponse(const std::string& reply, Error& error) {
    DebugTrace("T3Prn::parseHttpFWVerResponse");
    if (reply.empty()) {
        SetError(error, __LINE__, status::InsufficientData);
        return;
    }
    try {
        std::string value;
        if (CellAfter(Lower(reply), "<td>firmware version</td>", value))
            mConfig->networkInfo.firmwareVersion = value;
    } catch (...) {
        CatchInto(error, "T3Prn::parseHttpFWVerResponse");
    }
}

void T3Prn::parseUsbNetworkResponse(const std::string& reply, Error& error) {
    DebugTrace("T3Prn::parseUsbNetworkResponse");
    try {
        const std::string text = Lower(reply);
        NetworkInfoStruct& network = mConfig->networkInfo;
        std::string value;
        if (WordAfter(text, "ip:", value)) network.ipAddress = value;
        if (WordAfter(text, "m:", value)) network.subnetMask = value;
        if (WordAfter(text, "g:", value)) network.gateway = value;
        // Unlike the addresses, dhcp is rewritten on each parse. The word "disabled" does not
        // contain "enabled", so it gives 0, as does a reply with neither word.
        network.dhcp = text.find("enabled") != std::string::npos ? 1 : 0;
    } catch (...) {
        CatchInto(error, "T3Prn::parseUsbNetworkResponse");
    }
}

void T3Prn::parseHttpNetworkResponse(const std::string& reply, Error& error) {
    DebugTrace("T3Prn::parseHttpNetworkResponse");
    try {
        const std::string text = Lower(reply);
        NetworkInfoStruct& network = mConfig->networkInfo;
        std::string value;
        // These keys are lower case to match the lowered text. A missing or unquoted entry keeps
        // the stored value, and dhcp is not touched here.
        if (QuotedAfter(text, "devs[1][1]=", value)) network.ipAddress = value;
        if (QuotedAfter(text, "devs[2][1]=", value)) network.subnetMask = value;
        if (QuotedAfter(text, "devs[3][1]=", value)) network.gateway = value;
    } catch (...) {
        CatchInto(error, "T3Prn::parseHttpNetworkResponse");
    }
}

}  // namespace tyxo
