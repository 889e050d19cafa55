// BER elements written out byte by byte from the encoding rules, and the reader's refusals.
#include "snmp/Ber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tyxo::snmp {
namespace {

// Compares BerWriter's output with bytes worked out by hand and lets BerReader read such bytes
// back. An element is tag, length and contents: element() checks the first two and hands out a
// second reader limited to the contents, which the static decode functions turn into a value. Bad
// input is refused with a false return. Bytes takes ints, so values above 7F need no cast at the
// call and zero bytes do not end the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Passes an address and a size, not the string, so callers keep the bytes in a named string while
// they read.
BerReader ReaderOf(const std::string& bytes) {
    return BerReader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(BerTest, IntegersAtTheirBoundariesTakeTheShortestTwosComplement) {
    struct Case {
        int32_t value;
        std::string encoded;
    };
    // The top bit of the first byte is the sign. 128 as a lone 80 would read as -128, so it takes
    // a leading 00; -129 no longer fits one byte and becomes FF 7F. Rows on both sides of such a
    // limit catch a writer that adds a byte too early or too late.
    const Case cases[] = {
        {0, Bytes({0x02, 0x01, 0x00})},
        {127, Bytes({0x02, 0x01, 0x7F})},
        {128, Bytes({0x02, 0x02, 0x00, 0x80})},
        {-1, Bytes({0x02, 0x01, 0xFF})},
        {-128, Bytes({0x02, 0x01, 0x80})},
        {-129, Bytes({0x02, 0x02, 0xFF, 0x7F})},
        {32767, Bytes({0x02, 0x02, 0x7F, 0xFF})},
        {32768, Bytes({0x02, 0x03, 0x00, 0x80, 0x00})},
        {INT32_MAX, Bytes({0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF})},
        {INT32_MIN, Bytes({0x02, 0x04, 0x80, 0x00, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(BerWriter::integer(c.value), c.encoded);
        BerReader reader = ReaderOf(c.encoded);
        int32_t back = 0;
        ASSERT_TRUE(reader.readInteger(back));
        EXPECT_EQ(back, c.value);
        // The reader must have used up the whole element, not just enough of it to get the value.
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(BerTest, UnsignedValuesTakeALeadingZeroWhenTheTopBitIsSet) {
    struct Case {
        uint32_t value;
        std::string encoded;
    };
    // Unsigned values follow the same sign rule: 255 needs 00 FF, and the largest 32-bit value
    // takes five bytes.
    const Case cases[] = {
        {0, Bytes({0x41, 0x01, 0x00})},
        {255, Bytes({0x41, 0x02, 0x00, 0xFF})},
        {0x7FFFFFFF, Bytes({0x41, 0x04, 0x7F, 0xFF, 0xFF, 0xFF})},
        {0xFFFFFFFF, Bytes({0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(BerWriter::unsignedValue(TagCounter, c.value), c.encoded);
        BerReader reader = ReaderOf(c.encoded);
        uint8_t tag = 0;
        // An empty reader as a place for the result; element() sets it to the contents.
        BerReader contents(nullptr, 0);
        ASSERT_TRUE(reader.element(tag, contents));
        uint32_t back = 0;
        ASSERT_TRUE(BerReader::decodeUnsigned(contents, back));
        EXPECT_EQ(back, c.value);
    }
}

TEST(BerTest, IntegersWiderThanTheirTypeAreRefused) {
    const std::string tooWide[] = {
        Bytes({0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}),  // 2^31: not a 32-bit signed value
        Bytes({0x02, 0x00}),                                // no contents
    };
    for (const std::string& bytes : tooWide) {
        BerReader reader = ReaderOf(bytes);
        int32_t value = 0;
        EXPECT_FALSE(reader.readInteger(value));
    }
    // These are bare contents without tag and length, since decodeUnsigned starts after them. Five
    // bytes are allowed only with a leading 00, as in the largest value above.
    const std::string unsignedTooWide[] = {
        Bytes({0x05, 0x01, 0x00, 0x00, 0x00, 0x00}),  // five bytes not led by a zero
        Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),  // six bytes
        Bytes({0xFF}),                                // negative
    };
    for (const std::string& contents : unsignedTooWide) {
        uint32_t value = 0;
        EXPECT_FALSE(BerReader::decodeUnsigned(ReaderOf(contents), value));
    }
}

TEST(BerTest, ObjectIdArcsOf128AndMoreTakeSevenBitGroups) {
    std::string encoded;
    // The first two arcs share one byte, 1 x 40 + 3 = 43 = 2B. The other arcs use seven bits per
    // byte, with the top bit set on each byte but the last: 21 becomes 95 and 11 stays 0B.
    ASSERT_TRUE(BerWriter::objectId({1, 3, 6, 1, 4, 1, 2699, 1}, encoded));
    // 2699 = 21 x 128 + 11.
    EXPECT_EQ(encoded, Bytes({0x06, 0x08, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x95, 0x0B, 0x01}));
    // Arcs at the points where a group is added: 128 is 81 00, 16383 still fits two bytes as FF
    // 7F, and 16384 needs three. The largest arc takes five, the first carrying just its top four
    // bits (8F). With 2B that makes 13 bytes, the length 0D.
    ASSERT_TRUE(BerWriter::objectId({1, 3, 128, 16383, 16384, 0xFFFFFFFF}, encoded));
    EXPECT_EQ(encoded, Bytes({0x06, 0x0D, 0x2B, 0x81, 0x00, 0xFF, 0x7F, 0x81, 0x80, 0x00, 0x8F, 0xFF, 0xFF, 0xFF,
                              0x7F}));
    std::vector<uint32_t> arcs;
    BerReader reader = ReaderOf(encoded);
    BerReader contents(nullptr, 0);
    ASSERT_TRUE(reader.expect(TagObjectId, contents));
    ASSERT_TRUE(BerReader::decodeObjectId(contents, arcs));
    EXPECT_EQ(arcs, (std::vector<uint32_t>{1, 3, 128, 16383, 16384, 0xFFFFFFFF}));
}

TEST(BerTest, OversizedOrUnfinishedObjectIdsAreRefused) {
    struct Case {
        const char* what;
        std::string contents;
    };
    std::string manyArcs(1, 0x2B);
    manyArcs += std::string(127, 0x01);  // 2 + 127 arcs
    // In the first row the group 90 carries 16, and four more groups follow, so the arc is 16 x
    // 2^28 = 2^32, one more than fits. 81 announces another byte that does not come. A leading 80
    // adds nothing to the value, so that form is not the shortest.
    const Case cases[] = {
        {"arc above 32 bits", Bytes({0x2B, 0x90, 0x80, 0x80, 0x80, 0x00})},
        {"last arc unfinished", Bytes({0x2B, 0x06, 0x81})},
        {"leading zero group", Bytes({0x2B, 0x80, 0x01})},
        {"more than 128 arcs", manyArcs},
        {"empty", std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> arcs;
        EXPECT_FALSE(BerReader::decodeObjectId(ReaderOf(c.contents), arcs));
    }
    std::string out;
    // The writer has the same limit of 128 arcs as the reader.
    EXPECT_FALSE(BerWriter::objectId(std::vector<uint32_t>(129, 1), out));
    // The first arc can be at most 2. Under 0 and 1 the second stops at 39: 1.40 would give 1 x 40
    // + 40 = 80, the same byte as 2.0.
    EXPECT_FALSE(BerWriter::objectId({3, 1}, out));
    EXPECT_FALSE(BerWriter::objectId({1, 40}, out));
}

TEST(BerTest, LongFormLengthsAreWrittenAndRead) {
    struct Case {
        size_t length;
        std::string header;
    };
    // Up to 127 the length is a single byte. From 128 on, a first byte of 80 plus the number of
    // length bytes comes before them: 200 is 81 C8 and 256 is 82 01 00.
    const Case cases[] = {
        {127, Bytes({0x04, 0x7F})},
        {128, Bytes({0x04, 0x81, 0x80})},
        {200, Bytes({0x04, 0x81, 0xC8})},
        {256, Bytes({0x04, 0x82, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string encoded = BerWriter::octets(TagOctetString, std::string(c.length, 'a'));
        EXPECT_EQ(encoded.substr(0, c.header.size()), c.header);
        BerReader reader = ReaderOf(encoded);
        uint8_t tag = 0;
        BerReader contents(nullptr, 0);
        ASSERT_TRUE(reader.element(tag, contents));
        EXPECT_EQ(contents.size(), c.length);
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(BerTest, LengthsThatDoNotFitTheirEnclosureAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The row with five length bytes announces a length of 1, and that one byte is present, so it
    // must be refused for the number of length bytes. 80 as length means that the end is marked
    // later, which this reader does not take. In 1F the low five bits are all set, the sign of a
    // tag that goes on in further bytes.
    const Case cases[] = {
        {"indefinite length", Bytes({0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00})},
        {"past the end", Bytes({0x04, 0x05, 'a', 'b'})},
        {"long form past the end", Bytes({0x04, 0x82, 0x01, 0x00, 'a'})},
        {"five length bytes", Bytes({0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 'a'})},
        {"length bytes missing", Bytes({0x04, 0x82, 0x01})},
        {"tag alone", Bytes({0x04})},
        {"multi-byte tag", Bytes({0x1F, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BerReader reader = ReaderOf(c.bytes);
        uint8_t tag = 0;
        BerReader contents(nullptr, 0);
        EXPECT_FALSE(reader.element(tag, contents));
        // The refusal must also stay visible in the reader, not just in the return value.
        EXPECT_TRUE(reader.failed());
    }
    // An inner element may not reach past the element that holds it.
    const std::string nested = Bytes({0x30, 0x03, 0x04, 0x05, 'a', 'b', 'c', 'd', 'e'});
    // The outer element holds three bytes: 04, 05 and 'a'. The inner one claims five, and "abcde"
    // is really there in the buffer, so a check against the buffer's end would let it through;
    // only the outer length rules it out.
    BerReader outer = ReaderOf(nested);
    uint8_t tag = 0;
    BerReader inner(nullptr, 0);
    // The outer element is well formed and has to be accepted, so that the refusal comes from the
    // inner one.
    ASSERT_TRUE(outer.element(tag, inner));
    BerReader innermost(nullptr, 0);
    EXPECT_FALSE(inner.element(tag, innermost));
}

}  // namespace
}  // namespace tyxo::snmp
