// Names the library's COM classes share: the event-log source every object reports under.
#pragma once

namespace tyxo::com {

inline constexpr char kEventSourceName[] = "Orvane Tyxo3 Series Card Printer";
inline constexpr wchar_t kEventSourceNameW[] = L"Orvane Tyxo3 Series Card Printer";

}  // namespace tyxo::com
