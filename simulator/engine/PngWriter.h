// A minimal PNG encoder for the pictures of the cards the simulator prints: 8-bit RGB,
// no filtering, the image data in stored (uncompressed) deflate blocks, so no zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tyxo::sim {

class PngWriter {
public:
    // rgb holds height rows of width pixels, three bytes each (red, green, blue). Returns
    // the PNG file's bytes, or an empty text when rgb is not width * height * 3 bytes.
    static std::string encode(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);
    // Writes encode's bytes to path; false when the image is malformed or the file fails.
    static bool write(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

    // The check values of the format, for the encoder and for tests that read a file back.
    static uint32_t crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0);
    static uint32_t adler32(const uint8_t* bytes, size_t count);
};

}  // namespace tyxo::sim
