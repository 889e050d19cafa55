// printf-style formatting into a std::string of whatever length the text needs, so
// that no parameter can overrun a fixed buffer.
#pragma once

#include <string>

namespace tyxo {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string FormatString(const char* format, ...);

}  // namespace tyxo
