// The card image and printer panel format shared by the raster library, the job engine's
// panel sender and the printer simulator. Plain constants only, so all three can include it.
#pragma once

#include <cstdint>

namespace tyxo::panel {

// The card as the rasterizer sees it: landscape, 1024 x 640 pixels at 300 dpi.
inline constexpr uint32_t kCardWidth = 1024;
inline constexpr uint32_t kCardHeight = 640;
inline constexpr uint32_t kCardDpi = 300;

// A printer panel: one byte of ink density per pixel, 0 no ink, 255 full ink, kCardHeight
// rows of kCardWidth bytes. Row r of a panel is row r of the card image's BMP pixel data as
// stored (BMP rows run bottom-up); since the front image is mirrored top to bottom before
// rasterizing, a front panel's row 0 is the top of the client's picture, and a back panel,
// mirrored left to right, holds the client's picture turned by 180 degrees (the card is
// turned over between the sides). A panel header's x and width name the columns printed.
inline constexpr uint32_t kPanelBytes = kCardWidth * kCardHeight;  // 655,360
inline constexpr uint8_t kNoInk = 0;
inline constexpr uint8_t kFullInk = 255;

// Panel numbers of the printer's panel header ("GS <panel> 32 <x> 0 <width> 640 ").
inline constexpr int kYellowPanel = 0;
inline constexpr int kMagentaPanel = 1;
inline constexpr int kCyanPanel = 2;
inline constexpr int kDyeBlackPanel = 3;
inline constexpr int kResinBlackPanel = 4;
inline constexpr int kOverlayPanel = 5;
inline constexpr uint32_t kHeaderBitsField = 32;  // the constant second number of the header

// Card images as BMP pixel data (rows padded to 4 bytes, all of these are already aligned).
inline constexpr uint32_t kRgbRowBytes = kCardWidth * 3;
inline constexpr uint32_t kRgbCardBytes = kRgbRowBytes * kCardHeight;  // 24-bit, R G B order
inline constexpr uint32_t kGrayCardBytes = kCardWidth * kCardHeight;   // 8-bit gray, 0 black
inline constexpr uint32_t kMonoRowBytes = kCardWidth / 8;
inline constexpr uint32_t kMonoCardBytes = kMonoRowBytes * kCardHeight;  // 1-bit, bit 0 black

// The one-byte-per-pixel image that the library's 1-bit conversion gives (the input of the
// black extent scan and of the resin and overlay rasterizers) is not a panel: there 0 is
// black and 255 white, the way the 1-bit image's two-entry palette reads.
inline constexpr uint8_t kOneByteBlack = 0;
inline constexpr uint8_t kOneByteWhite = 255;

}  // namespace tyxo::panel
