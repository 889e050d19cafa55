// The PNG encoder of the simulator's card pictures: the check sums against their published
// values, and every file read back chunk by chunk, block by block, to the same pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/engine/PngWriter.h"

namespace tyxo::sim {
namespace {

// The uint8_t casts matter where char is signed: a byte such as 0xFF would otherwise widen to a
// negative number and fill the higher bits. The caller must make sure that four bytes exist at the
// position.
uint32_t BigEndian(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Reads what the encoder writes (RGB, stored blocks, filter 0); fails the test on anything else.
Decoded Decode(const std::string& png) {
    Decoded out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    std::vector<std::string> types;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte check sum, so even an empty
    // one takes 12 bytes.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = BigEndian(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        // The check sum covers the type and the data but not the length field.
        const std::string typed = png.substr(at + 4, 4 + length);
        EXPECT_EQ(BigEndian(png, at + 8 + length),
                  PngWriter::crc32(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()))
            << "chunk " << type;
        types.push_back(type);
        if (type == "IHDR") {
            out.width = BigEndian(data, 0);
            out.height = BigEndian(data, 4);
            // Bit depth 8 and colour type 2 (RGB), then default compression, filter and no
            // interlacing. The explicit length is needed because the literal contains zero bytes.
            EXPECT_EQ(data.substr(8), std::string("\x08\x02\x00\x00\x00", 5));
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The zlib stream has at least a 2-byte header and a 4-byte Adler sum.
    if (idat.size() < 6) {
        ADD_FAILURE() << "no image data";
        return out;
    }
    EXPECT_EQ((uint8_t(idat[0]) * 256 + uint8_t(idat[1])) % 31, 0) << "zlib header check";
    std::string raw;
    size_t at = 2;
    for (bool last = false; !last;) {
        last = (idat[at] & 1) != 0;
        EXPECT_EQ(idat[at] & 6, 0) << "stored block expected";
        // Deflate stores its lengths low byte first, unlike the PNG fields. The second is the
        // complement of the first: 5 is paired with 0xFFFA.
        const uint32_t len = uint8_t(idat[at + 1]) | (uint32_t(uint8_t(idat[at + 2])) << 8);
        const uint32_t nlen = uint8_t(idat[at + 3]) | (uint32_t(uint8_t(idat[at + 4])) << 8);
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        raw += idat.substr(at + 5, len);
        at += 5 + len;
    }
    EXPECT_EQ(BigEndian(idat, at), PngWriter::adler32(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    const size_t rowBytes = size_t(out.width) * 3;
    // Each row starts with a filter byte, so a 3 x 2 image gives (9 + 1) * 2 = 20 raw bytes.
    EXPECT_EQ(raw.size(), (rowBytes + 1) * out.height);
    for (uint32_t y = 0; y < out.height && (y + 1) * (rowBytes + 1) <= raw.size(); ++y) {
        EXPECT_EQ(raw[y * (rowBytes + 1)], '\0') << "row " << y << " filter";
        out.rgb.insert(out.rgb.end(), raw.begin() + y * (rowBytes + 1) + 1, raw.begin() + (y + 1) * (rowBytes + 1));
    }
    return out;
}

// Decode checks files with the encoder's own sum functions, so only these fixed values would
// reveal an error in the functions themselves.
TEST(PngWriter, CheckSumsHaveTheirPublishedValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(PngWriter::crc32(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
    const std::string word = "Wikipedia";
    EXPECT_EQ(PngWriter::adler32(reinterpret_cast<const uint8_t*>(word.data()), word.size()), 0x11E60398u);
}

TEST(PngWriter, SmallAndCardSizedImagesReadBackToTheirPixels) {
    struct Case { uint32_t width, height; };
    // A card side needs many stored blocks; 21845 x 1 fills one block to the byte.
    for (const Case c : {Case{3, 2}, Case{1024, 640}, Case{21845, 1}}) {
        std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
        // Neighbouring bytes differ, so swapped channels or a shifted row would show.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 3);
        const Decoded d = Decode(PngWriter::encode(c.width, c.height, rgb));
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_TRUE(d.rgb == rgb) << c.width << " x " << c.height;
    }
}

TEST(PngWriter, PixelBytesThatDoNotMatchTheSizeGiveNoFile) {
    EXPECT_TRUE(PngWriter::encode(2, 2, std::vector<uint8_t>(11)).empty());
    // No pixels are the right amount for width 0, so this is refused for the empty dimension
    // alone.
    EXPECT_TRUE(PngWriter::encode(0, 2, {}).empty());
    EXPECT_FALSE(PngWriter::write("unused.png", 2, 2, std::vector<uint8_t>(13)));
}

}  // namespace
}  // namespace tyxo::sim
