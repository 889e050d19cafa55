// PNG chunks, the zlib frame with stored blocks, and the two check sums.
#include "simulator/engine/PngWriter.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace tyxo::sim {

namespace {

// A stored deflate block holds at most this many bytes.
constexpr size_t kStoredBlockBytes = 65535;

// The CRC-32 remainder of each byte value, built once on the first call and shared by later ones.
const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Works from the low bit up, with the polynomial bit-reversed. For n = 128, seven
            // shifts bring the bit down to 1 and the eighth step gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Most significant byte first, as PNG and the zlib check sum need: 1024 becomes 00 00 04 00.
void PutBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, but the CRC covers the type and the data, so both are joined
// before it is taken.
void PutChunk(std::string& out, const char type[4], const std::string& data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string typed(type, 4);
    typed += data;
    out += typed;
    PutBigEndian(out, PngWriter::crc32(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()));
}

}  // namespace

// Inverting on entry and on exit lets a caller pass an earlier result as crc and continue over the
// next bytes, as if both pieces were one.
uint32_t PngWriter::crc32(const uint8_t* bytes, size_t count, uint32_t crc) {
    const auto& table = CrcTable();
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Reducing at each step keeps both sums below 65521, so each fits its 16-bit half. The single byte
// 97 gives a = b = 98, hence 0x00620062; no bytes give 1.
uint32_t PngWriter::adler32(const uint8_t* bytes, size_t count) {
    constexpr uint32_t kModulus = 65521;
    uint32_t a = 1;
    uint32_t b = 0;
    for (size_t i = 0; i < count; ++i) {
        a = (a + bytes[i]) % kModulus;
        b = (b + a) % kModulus;
    }
    return (b << 16) | a;
}

std::string PngWriter::encode(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // A zero dimension is refused even though an empty rgb would match its size.
    if (width == 0 || height == 0 || rgb.size() != rowBytes * height) return {};

    // Scan lines, each after its filter byte 0 (none).
    std::string raw;
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(rgb.data() + y * rowBytes), rowBytes);
    }

    std::string zlib;
    // Five header bytes for each full block; the 16 spare bytes cover a partial block's header,
    // the two zlib header bytes and the four of the check sum.
    zlib.reserve(raw.size() + raw.size() / kStoredBlockBytes * 5 + 16);
    zlib += static_cast<char>(0x78);  // deflate, 32 KB window
    zlib += static_cast<char>(0x01);  // no preset dictionary; header check bits
    size_t offset = 0;
    // A 1024 x 640 picture has 640 rows of 3073 bytes, 1966720 in all: 30 full blocks and a last
    // one of 670.
    do {
        const size_t count = std::min(kStoredBlockBytes, raw.size() - offset);
        const bool last = offset + count == raw.size();
        zlib += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        zlib += static_cast<char>(count & 0xFF);
        zlib += static_cast<char>((count >> 8) & 0xFF);
        // The length's complement follows it, both low byte first, and decoders compare the two:
        // 670 is written as 9E 02 61 FD.
        zlib += static_cast<char>(~count & 0xFF);
        zlib += static_cast<char>((~count >> 8) & 0xFF);
        zlib.append(raw, offset, count);
        offset += count;
    } while (offset < raw.size());
    // Taken over the uncompressed bytes, filter bytes included, and written high byte first,
    // unlike the block lengths.
    PutBigEndian(zlib, adler32(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));

    std::string header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header += static_cast<char>(8);  // bits per sample
    header += static_cast<char>(2);  // colour type: RGB
    header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

// Encodes before opening the file, so a malformed image leaves an existing file untouched.
bool PngWriter::write(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
    const std::string png = encode(width, height, rgb);
    if (png.empty()) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file);
}

}  // namespace tyxo::sim
