// The threads of the test process, for tests that check which threads an object starts and
// that they end.
#pragma once

#include <windows.h>

#include <set>

namespace tyxo::test {

// The ids of the threads of this process now running.
std::set<DWORD> ThreadsOfThisProcess();

}  // namespace tyxo::test
