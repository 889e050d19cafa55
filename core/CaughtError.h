// What a caught exception reports, decided in one place for every catch clause below the
// COM boundary that must not let an exception pass: a swallowed exception never reads as
// success.
#pragma once

#include <cstdint>

#include "core/Error.h"

namespace tyxo {

// Call only inside a catch clause. The status code of the exception being handled: a
// thrown Error's own code, 65021 "Memory allocation error." for std::bad_alloc, 65535
// "Unexpected error." for anything else. Traces it with `where`. Never throws.
int32_t CaughtStatusCode(const char* where) noexcept;

// Call only inside a catch clause. Leaves `error` set: an Error that is already set keeps
// its code (the first failure is the one the caller needs); otherwise a thrown Error is
// copied in, and any other exception becomes the code CaughtStatusCode gives (type
// Fatal; the text comes from the code). Never throws.
void CatchInto(Error& error, const char* where) noexcept;

}  // namespace tyxo
