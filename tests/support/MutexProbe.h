// Whether a named mutex is held, asked from a thread of its own so that the asking thread's
// own hold does not count.
#pragma once

#include <string>

namespace tyxo::test {

// Whether another thread could take the mutex now (this thread may take its own again).
bool FreeElsewhere(const std::string& name);

}  // namespace tyxo::test
