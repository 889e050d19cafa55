// BER encoding and checked decoding of the SNMP v1 elements.
#include "snmp/Ber.h"

namespace tyxo::snmp {

// Turns values into tag, length and contents, and reads them back with every length checked
// against the bytes that remain. The writer builds contents first and wraps them through element,
// which lets finished elements be nested as the contents of another. The reader is a cursor over
// memory it does not own: element steps past one item and yields a second reader limited to its
// contents. The decode functions then interpret such contents without moving the cursor.
void BerWriter::length(std::string& out, size_t length) {
    if (length < 0x80) {
        out += static_cast<char>(length);
        return;
    }
    std::string digits;
    // The length bytes are built from the low end, each put in front of the last. 300 is 0x12C, so
    // the result is 82 01 2C, where 82 says that two length bytes follow.
    for (size_t rest = length; rest != 0; rest >>= 8) digits.insert(digits.begin(), static_cast<char>(rest & 0xFF));
    out += static_cast<char>(0x80 | digits.size());
    out += digits;
}

void BerWriter::element(std::string& out, uint8_t tag, const std::string& contents) {
    out += static_cast<char>(tag);
    length(out, contents.size());
    out += contents;
}

std::string BerWriter::integer(int32_t value) {
    // Two's complement, big-endian, without the leading bytes that only repeat the sign.
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF);
    size_t start = 0;
    // At least one byte stays, so 0 is written as 00. 128 keeps 00 80, since 80 alone would read
    // as -128, and -1 shrinks to FF.
    while (start < 3) {
        const auto first = static_cast<uint8_t>(bytes[start]);
        const auto next = static_cast<uint8_t>(bytes[start + 1]);
        if ((first == 0x00 && (next & 0x80) == 0) || (first == 0xFF && (next & 0x80) != 0)) {
            ++start;
        } else {
            break;
        }
    }
    std::string out;
    element(out, TagInteger, bytes.substr(start));
    return out;
}

std::string BerWriter::unsignedValue(uint8_t tag, uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    // Stripping stops at a zero byte that shields a set top bit, so 200 is written as 00 C8. Only
    // a value that fills all four bytes still needs the extra zero below, and then takes five.
    size_t start = 0;
    while (start < 3 && bytes[start] == 0 && (static_cast<uint8_t>(bytes[start + 1]) & 0x80) == 0) ++start;
    bytes = bytes.substr(start);
    // A set top bit would read as negative: an unsigned value then takes a zero byte first.
    if (static_cast<uint8_t>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
    std::string out;
    element(out, tag, bytes);
    return out;
}

std::string BerWriter::octets(uint8_t tag, const std::string& bytes) {
    std::string out;
    element(out, tag, bytes);
    return out;
}

// The size is given because the text holds a zero byte, at which a plain C string would end.
std::string BerWriter::null() { return std::string("\x05\x00", 2); }

bool BerWriter::objectId(const std::vector<uint32_t>& arcs, std::string& out) {
    if (arcs.size() < 2 || arcs.size() > kMaxOidArcs || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return false;
    // The first two arcs share one number, so the second must leave room for the 80 added to it in
    // 32 bits.
    if (arcs[0] == 2 && arcs[1] > 0xFFFFFFFFu - 80) return false;
    std::string body;
    // An arc is written in groups of seven bits, highest first, with the top bit set on all but
    // the last. 300 becomes 82 2C.
    auto arc = [&body](uint32_t value) {
        std::string groups(1, static_cast<char>(value & 0x7F));
        for (value >>= 7; value != 0; value >>= 7) groups.insert(groups.begin(), static_cast<char>(0x80 | (value & 0x7F)));
        body += groups;
    };
    // For an identifier starting 1.3 this is 43, the single byte 2B.
    arc(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) arc(arcs[i]);
    // Unlike element, this replaces what out held, and it leaves out untouched when the arcs are
    // refused.
    out.clear();
    element(out, TagObjectId, body);
    return true;
}

bool BerReader::element(uint8_t& tag, BerReader& contents) {
    if (mFailed || mSize - mOffset < 2) return fail();
    tag = mData[mOffset];
    // Tags of more than one byte (low bits all set) do not occur in SNMP v1.
    if ((tag & 0x1F) == 0x1F) return fail();
    size_t position = mOffset + 1;
    const uint8_t first = mData[position++];
    size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const size_t digits = first & 0x7F;
        // 0x80 is the indefinite form, which SNMP does not allow; more than four length
        // bytes would describe an element larger than any datagram.
        if (digits == 0 || digits > 4 || mSize - position < digits) return fail();
        for (size_t i = 0; i < digits; ++i) length = (length << 8) | mData[position++];
    }
    // Comparing with the bytes left, rather than adding length to position, cannot overflow.
    if (length > mSize - position) return fail();
    contents = BerReader(mData + position, length);
    // The cursor moves only once the whole element has proved to fit. The contents point into the
    // same memory, which must outlive them.
    mOffset = position + length;
    return true;
}

bool BerReader::expect(uint8_t tag, BerReader& contents) {
    uint8_t found = 0;
    if (!element(found, contents)) return false;
    if (found != tag) return fail();
    return true;
}

bool BerReader::readInteger(int32_t& value) {
    BerReader contents(nullptr, 0);
    if (!expect(TagInteger, contents)) return false;
    if (!decodeInteger(contents, value)) return fail();
    return true;
}

bool BerReader::decodeInteger(const BerReader& contents, int32_t& value) {
    if (contents.mSize == 0 || contents.mSize > 4) return false;
    // Starting from all ones for a negative number extends its sign: FF 38 gives 0xFFFFFF38, which
    // is -200.
    uint32_t bits = (contents.mData[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < contents.mSize; ++i) bits = (bits << 8) | contents.mData[i];
    value = static_cast<int32_t>(bits);
    return true;
}

bool BerReader::decodeUnsigned(const BerReader& contents, uint32_t& value) {
    const uint8_t* data = contents.mData;
    size_t size = contents.mSize;
    if (size == 0) return false;
    if (data[0] & 0x80) return false;  // negative: not a counter, gauge or time
    // Five bytes are allowed only as a zero before a full 32-bit value, so 00 FF FF FF FF reads as
    // 4294967295.
    if (size == 5) {
        if (data[0] != 0) return false;
        ++data;
        --size;
    }
    if (size > 4) return false;
    uint32_t bits = 0;
    for (size_t i = 0; i < size; ++i) bits = (bits << 8) | data[i];
    value = bits;
    return true;
}

bool BerReader::decodeObjectId(const BerReader& contents, std::vector<uint32_t>& arcs) {
    arcs.clear();
    if (contents.mSize == 0) return false;
    uint64_t value = 0;
    bool started = false;
    for (size_t i = 0; i < contents.mSize; ++i) {
        const uint8_t byte = contents.mData[i];
        if (!started && byte == 0x80) return false;  // a leading zero group is not minimal
        started = true;
        value = (value << 7) | (byte & 0x7F);
        // Checking after each group keeps the value below 40 bits during the shift, so the 64-bit
        // sum cannot wrap.
        if (value > 0xFFFFFFFFu) return false;
        if (byte & 0x80) continue;
        if (arcs.empty()) {
            // The first number holds two arcs: 43 gives 1 and 3, and 120 gives 2 and 40. From 80
            // upwards the first arc is 2, whose second arc may exceed 39.
            const uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            arcs.push_back(first);
            arcs.push_back(static_cast<uint32_t>(value - first * 40));
        } else {
            arcs.push_back(static_cast<uint32_t>(value));
        }
        if (arcs.size() > kMaxOidArcs) return false;
        value = 0;
        started = false;
    }
    return !started;  // the last byte must end its arc
}

}  // namespace tyxo::snmp
