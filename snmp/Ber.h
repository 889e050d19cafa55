// Basic Encoding Rules for the SNMP v1 message: a writer that appends tag, length and
// contents, and a reader that checks every length against what encloses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tyxo::snmp {

// The tags of the SNMP v1 message and of the values an agent may answer with.
enum BerTag : uint8_t {
    TagInteger = 0x02,
    TagOctetString = 0x04,
    TagNull = 0x05,
    TagObjectId = 0x06,
    TagSequence = 0x30,
    TagIpAddress = 0x40,
    TagCounter = 0x41,
    TagGauge = 0x42,
    TagTimeTicks = 0x43,
    TagGetRequest = 0xA0,
    TagGetNextRequest = 0xA1,
    TagGetResponse = 0xA2,
    TagSetRequest = 0xA3,
};

// More arcs than this in one object id are refused (the SNMP limit on sub-identifiers).
inline constexpr size_t kMaxOidArcs = 128;

class BerWriter {
public:
    // Appends one element; contents are the already encoded bytes of its body.
    static void element(std::string& out, uint8_t tag, const std::string& contents);
    static std::string integer(int32_t value);
    static std::string unsignedValue(uint8_t tag, uint32_t value);
    static std::string octets(uint8_t tag, const std::string& bytes);
    static std::string null();
    // An object id from its arcs; false when it has fewer than two arcs, a first arc above
    // 2, a second arc above 39 under a first arc of 0 or 1, or too many arcs.
    static bool objectId(const std::vector<uint32_t>& arcs, std::string& out);
    static void length(std::string& out, size_t length);
};

// Reads elements from a byte range. Every read checks that the element fits the range
// that holds it; a failed read leaves the reader failed for good.
class BerReader {
public:
    BerReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // The next element's tag and a reader over its contents.
    bool element(uint8_t& tag, BerReader& contents);
    // The next element, which must carry this tag.
    bool expect(uint8_t tag, BerReader& contents);
    bool readInteger(int32_t& value);
    bool atEnd() const { return mOffset == mSize; }
    bool failed() const { return mFailed; }

    // Decoders of one element's contents.
    static bool decodeInteger(const BerReader& contents, int32_t& value);
    static bool decodeUnsigned(const BerReader& contents, uint32_t& value);
    static bool decodeObjectId(const BerReader& contents, std::vector<uint32_t>& arcs);
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(mData), mSize); }
    size_t size() const { return mSize; }

private:
    bool fail() {
        mFailed = true;
        return false;
    }

    const uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mOffset = 0;
    bool mFailed = false;
};

}  // namespace tyxo::snmp
