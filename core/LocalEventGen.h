// Writes the library's events to the Windows Application event log under one
// event source. Failures are swallowed: a report must never fail on its log.
#pragma once

#include <cstdint>
#include <string>

namespace tyxo {

// Where events go. Production writes to the Windows event log; Wine's log keeps
// nothing that can be read back, so tests install a recorder of their own.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    virtual void write(const std::string& source, uint16_t eventType, uint16_t category,
                       uint32_t eventId, const std::string& text) = 0;
};

class LocalEventGen {
public:
    explicit LocalEventGen(const char* sourceName);
    virtual ~LocalEventGen();

    // One event with the text as its single insertion string and no data.
    void RecordEvent(uint16_t category, uint32_t eventId, const char* text, uint16_t eventType);
    void setEnabled(uint8_t enabled) { mEnabled = enabled; }
    uint8_t isEnabled() const { return mEnabled; }
    const std::string& sourceName() const { return mSourceName; }

    // Test seam: every LocalEventGen of the process writes to this writer while it is
    // set; null restores the Windows event log.
    static void setWriterForTest(EventWriter* writer);

private:
    uint8_t mEnabled = 0;
    std::string mSourceName;
};

}  // namespace tyxo
