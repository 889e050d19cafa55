// An event writer for tests: records every event the library would write to the
// Windows event log, which under Wine keeps nothing that can be read back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/LocalEventGen.h"

namespace tyxo::test {

struct RecordedEvent {
    std::string source;
    uint16_t type = 0;
    uint16_t category = 0;
    uint32_t id = 0;
    std::string text;
};

class RecordingEventWriter : public EventWriter {
public:
    // Installs itself for every LocalEventGen of the process while it lives.
    RecordingEventWriter() { LocalEventGen::setWriterForTest(this); }
    ~RecordingEventWriter() override { LocalEventGen::setWriterForTest(nullptr); }

    void write(const std::string& source, uint16_t eventType, uint16_t category, uint32_t eventId,
               const std::string& text) override {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.push_back({source, eventType, category, eventId, text});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mEvents;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.clear();
    }

private:
    mutable std::mutex mLock;
    std::vector<RecordedEvent> mEvents;
};

}  // namespace tyxo::test
