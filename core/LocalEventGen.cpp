// Event-log writer: opens the source for each event and closes it again, so no
// handle is held between reports and no lock is needed.
#include "core/LocalEventGen.h"

#include <windows.h>

#include <atomic>

#include "core/CaughtError.h"
#include "core/DebugTrace.h"
#include "core/SecretFilter.h"
#include "core/UniqueHandle.h"

namespace tyxo {

namespace {

struct EventSourceTraits {
    using value_type = HANDLE;
    static HANDLE invalid() { return nullptr; }
    static bool valid(HANDLE h) { return h != nullptr; }
    static void close(HANDLE h) { ::DeregisterEventSource(h); }
};
using UniqueEventSource = UniqueHandle<EventSourceTraits>;

class WindowsEventWriter : public EventWriter {
public:
    void write(const std::string& source, uint16_t eventType, uint16_t category, uint32_t eventId,
               const std::string& text) override {
        UniqueEventSource handle(::RegisterEventSourceA(nullptr, source.c_str()));
        if (!handle) {
            DebugTrace("LocalEventGen::RecordEvent - RegisterEventSource failed: %lu", ::GetLastError());
            return;
        }
        LPCSTR strings[1] = {text.c_str()};
        if (!::ReportEventA(handle.get(), eventType, category, eventId, nullptr, 1, 0, strings, nullptr)) {
            DebugTrace("LocalEventGen::RecordEvent - ReportEvent failed: %lu", ::GetLastError());
        }
    }
};

std::atomic<EventWriter*> gTestWriter{nullptr};

}  // namespace

LocalEventGen::LocalEventGen(const char* sourceName) : mEnabled(1), mSourceName(sourceName ? sourceName : "") {
    DebugTrace("LocalEventGen::LocalEventGen - source:%s", mSourceName.c_str());
}

LocalEventGen::~LocalEventGen() = default;

void LocalEventGen::RecordEvent(uint16_t category, uint32_t eventId, const char* text, uint16_t eventType) {
    DebugTrace("LocalEventGen::RecordEvent - category:%u, eventId:0x%08x, type:%u", category, eventId, eventType);
    if (!mEnabled) return;
    try {
        // The settings' secrets are taken out here, at the last step before the log.
        const std::string clean = SecretFilter::scrub(text ? text : "");
        if (EventWriter* writer = gTestWriter.load()) {
            writer->write(mSourceName, eventType, category, eventId, clean);
        } else {
            WindowsEventWriter().write(mSourceName, eventType, category, eventId, clean);
        }
    } catch (...) {
        // The event writer is a report's last step: its failure reaches no caller.
        CaughtStatusCode("LocalEventGen::RecordEvent");
    }
}

void LocalEventGen::setWriterForTest(EventWriter* writer) { gTestWriter.store(writer); }

}  // namespace tyxo
