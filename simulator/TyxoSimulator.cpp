// The standalone printer simulator: one or more simulated network printers, each on a
// loopback address of its own, serving until Ctrl+C (or the end of standard input).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator/engine/PrinterSimulator.h"

namespace {

// Written from the console handler's thread and the standard input watcher, and polled by main. It
// is atomic because those are different threads.
std::atomic<bool> gStop{false};

// Windows calls this on a thread of its own, so it does no more than set the flag and leaves
// stopping the printers to main. Returning TRUE marks the event as handled; with FALSE, Ctrl+C
// would go on to the default handler, which ends the process before main can stop anything.
BOOL WINAPI OnConsoleControl(DWORD) {
    gStop.store(true);
    return TRUE;
}

struct Settings {
    std::string address = "127.0.0.1";
    uint16_t dataPort = 9100;
    uint16_t httpPort = 80;
    // Has no switch of its own: giving --snmp-port turns it on, even when the number given is the
    // default 161.
    bool snmp = false;
    uint16_t snmpPort = 161;
    uint32_t printers = 1;
    bool web = true;
    bool errorPages = false;
    bool verbose = false;
    bool stopOnStdinEnd = false;
    std::string credential;
    std::string cardsFolder;
    uint32_t cardTimeMs = 0;
};

void Usage() {
    std::printf(
        "usage: TyxoSimulator [options]\n"
        "  --address A          loopback address of the first printer (127.0.0.1); further\n"
        "                       printers take the next addresses (127.0.0.2, ...)\n"
        "  --data-port N        data port of every printer (9100; 0 picks a free port)\n"
        "  --http-port N        network module's web port (80; 0 picks a free port)\n"
        "  --snmp-port N        answer SNMP v1 GETs on this UDP port (0 picks a free port);\n"
        "                       a GET to the first printer is answered by every printer\n"
        "  --printers N         number of printers (1 to 16)\n"
        "  --no-web             serve no web pages\n"
        "  --credential TEXT    Base64 credential of the module's protected pages\n"
        "  --error-pages        answer every web request with an error page\n"
        "  --cards DIR          write a PNG picture of both sides of every card ejected,\n"
        "                       in DIR\\printer-N for printer N\n"
        "  --card-time MS       time the printer takes over each card (0)\n"
        "  --verbose            print every frame and web request received\n"
        "  --stop-on-stdin-end  stop when standard input ends\n");
}

// Takes the whole text or nothing: "9100x" is refused because parsing ends at the x, and empty
// text because no digit was read. A number too big for long comes back from strtol as the largest
// long and fails the range check. On failure the port keeps its old value.
bool ParsePort(const char* text, uint16_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// An option that needs a value but stands last matches no branch and ends in the final else, so it
// is refused like an unknown one. The word after such an option is taken as its value whatever it
// looks like, and a repeated option overwrites the earlier one.
bool ParseArguments(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--address" && hasValue) {
            settings.address = argv[++i];
        } else if (option == "--data-port" && hasValue) {
            if (!ParsePort(argv[++i], settings.dataPort)) return false;
        } else if (option == "--http-port" && hasValue) {
            if (!ParsePort(argv[++i], settings.httpPort)) return false;
        } else if (option == "--snmp-port" && hasValue) {
            if (!ParsePort(argv[++i], settings.snmpPort)) return false;
            settings.snmp = true;
        } else if (option == "--printers" && hasValue) {
            const long count = std::strtol(argv[++i], nullptr, 10);
            if (count < 1 || count > 16) return false;
            settings.printers = static_cast<uint32_t>(count);
        } else if (option == "--credential" && hasValue) {
            settings.credential = argv[++i];
        } else if (option == "--cards" && hasValue) {
            settings.cardsFolder = argv[++i];
        } else if (option == "--card-time" && hasValue) {
            char* end = nullptr;
            const long ms = std::strtol(argv[++i], &end, 10);
            // The upper limit of 600000 ms is ten minutes a card.
            if (*end != '\0' || ms < 0 || ms > 600000) return false;
            settings.cardTimeMs = static_cast<uint32_t>(ms);
        } else if (option == "--no-web") {
            settings.web = false;
        } else if (option == "--error-pages") {
            settings.errorPages = true;
        } else if (option == "--verbose") {
            settings.verbose = true;
        } else if (option == "--stop-on-stdin-end") {
            settings.stopOnStdinEnd = true;
        } else {
            return false;
        }
    }
    return true;
}

// The address of printer n: the first address with its last number raised by n - 1.
bool AddressOf(const std::string& first, uint32_t n, std::string& address) {
    // The first address is passed on unexamined, so the need for a dotted form arises with the
    // second printer.
    if (n == 1) {
        address = first;
        return true;
    }
    const size_t dot = first.rfind('.');
    if (dot == std::string::npos) return false;
    const long last = std::strtol(first.c_str() + dot + 1, nullptr, 10) + static_cast<long>(n) - 1;
    if (last > 254) return false;
    address = first.substr(0, dot + 1) + std::to_string(last);
    return true;
}

// Frame text with control bytes shown as <1B>, so that a log line stays one line.
std::string Printable(const std::string& bytes, size_t limit = 80) {
    // The limit counts bytes read, not characters written: 80 control bytes make 320 characters.
    // An escape byte followed by "MI" comes out as "<1B>MI".
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Without the unsigned type, a byte from 0x80 up could be negative, and %02X would then
        // print it sign-extended to eight digits, more than hex can hold.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    if (bytes.size() > limit) out += "...";
    return out;
}

const char* KindName(tyxo::sim::Frame::Kind kind) {
    switch (kind) {
        case tyxo::sim::Frame::Kind::Command: return "command";
        case tyxo::sim::Frame::Kind::StatusQuery: return "status query";
        case tyxo::sim::Frame::Kind::Raw: return "raw frame";
        case tyxo::sim::Frame::Kind::Malformed: return "malformed";
    }
    return "";
}

}  // namespace

// Returns 2 for arguments it can't use, 1 when a printer gets no address or doesn't start, and 0
// after a requested stop. One failing printer ends the whole run, even if earlier ones are already
// serving.
int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArguments(argc, argv, settings)) {
        Usage();
        return 2;
    }
    // Unbuffered, so that a program reading this output through a pipe sees the port lines and
    // "ready" at once instead of when a buffer fills.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::vector<std::unique_ptr<tyxo::sim::PrinterSimulator>> printers;
    for (uint32_t n = 1; n <= settings.printers; ++n) {
        tyxo::sim::SimulatorOptions options;
        if (!AddressOf(settings.address, n, options.address)) {
            std::printf("error: no address for printer %u after %s\n", n, settings.address.c_str());
            return 1;
        }
        options.dataPort = settings.dataPort;
        options.httpPort = settings.httpPort;
        options.serveWeb = settings.web;
        options.index = n;
        // Every agent on the port of the first: together they answer as one link.
        options.serveSnmp = settings.snmp;
        // The first printer gets the configured port, the later ones the port the first really
        // uses. This matters for port 0: if the first was given 50000, the others must ask for
        // 50000 too, not for a free port each. It relies on a printer joining the list after its
        // start has succeeded.
        options.snmpPort = printers.empty() ? settings.snmpPort : printers.front()->snmpPort();
        auto printer = std::make_unique<tyxo::sim::PrinterSimulator>(options);
        if (!settings.credential.empty()) printer->printer().setCredential(settings.credential);
        printer->printer().setErrorPages(settings.errorPages);
        printer->printer().cards().setCardTimeMs(settings.cardTimeMs);
        if (!settings.cardsFolder.empty()) {
            // The parent folder is made first because CreateDirectory makes one level at a time.
            // Its result is not looked at: a folder left by an earlier run also makes the call
            // fail.
            const std::string folder = settings.cardsFolder + "\\printer-" + std::to_string(n);
            ::CreateDirectoryA(settings.cardsFolder.c_str(), nullptr);
            ::CreateDirectoryA(folder.c_str(), nullptr);
            printer->printer().cards().setPictureFolder(folder);
        }
        if (settings.verbose) {
            // The observers capture n by value, since they run long after the loop variable has
            // moved on. They are set before start, so the first frame is already reported.
            printer->printer().setFrameObserver([n](const tyxo::sim::Frame& frame) {
                std::printf("printer %u: %s %s%s\n", n, KindName(frame.kind), Printable(frame.text).c_str(),
                            frame.data.empty() ? "" : (" [" + std::to_string(frame.data.size()) + " bytes]").c_str());
            });
            printer->printer().setWebObserver([n](const tyxo::sim::WebRequest& request) {
                std::printf("printer %u: web %s %s -> %d\n", n, request.method.c_str(),
                            Printable(request.path).c_str(), request.status);
            });
        }
        std::string error;
        if (!printer->start(&error)) {
            std::printf("error: printer %u: %s\n", n, error.c_str());
            return 1;
        }
        // Ports are read back from the started printer, not from the settings, so a port asked for
        // as 0 shows its real number.
        std::string line = "printer " + std::to_string(n) + ": data " + options.address + ":" +
                           std::to_string(printer->dataPort());
        if (settings.web) line += " web " + options.address + ":" + std::to_string(printer->httpPort());
        if (settings.snmp) line += " snmp " + options.address + ":" + std::to_string(printer->snmpPort());
        std::printf("%s\n", line.c_str());
        printers.push_back(std::move(printer));
    }
    // Printed once every printer has started, so a script may connect to all of them after this
    // line.
    std::printf("ready\n");

    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::thread stdinWatch;
    if (settings.stopOnStdinEnd) {
        stdinWatch = std::thread([] {
            char buffer[256];
            DWORD count = 0;
            const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
            // What is read is thrown away. The loop ends on a read of zero bytes (end of a file)
            // or on a failed read (the other end of a pipe was closed), and both count as the end
            // of input.
            while (::ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            }
            gStop.store(true);
        });
        // Detached because after Ctrl+C the thread may still be blocked in ReadFile, where a join
        // would hang. Leaving it joinable would end the process through std::terminate when main
        // returns.
        stdinWatch.detach();
    }
    while (!gStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Reached at most about 100 ms after the flag is set, the length of one polling pause.
    for (auto& printer : printers) printer->stop();
    std::printf("stopped\n");
    return 0;
}
