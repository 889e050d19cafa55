// The panel format the card mechanism takes, from the one place the SDK keeps it.
#pragma once

#if __has_include("core/PanelFormat.h")
#include "core/PanelFormat.h"
#else
#include <cstdint>
// Until the SDK's panel format header is in the tree: the same values.
namespace tyxo::panel {
inline constexpr uint32_t kCardWidth = 1024;
inline constexpr uint32_t kCardHeight = 640;
inline constexpr uint32_t kPanelBytes = kCardWidth * kCardHeight;
inline constexpr uint8_t kNoInk = 0;
inline constexpr uint8_t kFullInk = 255;
inline constexpr int kResinBlackPanel = 4;
}  // namespace tyxo::panel
#endif
