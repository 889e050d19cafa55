// The debug trace: every layer marks its steps with a printf-style call whose
// output goes nowhere. The format attribute keeps every call site checked.
#pragma once

namespace tyxo {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void DebugTrace(const char* /*format*/, ...) {}

}  // namespace tyxo
