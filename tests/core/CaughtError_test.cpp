// What a caught exception reports: the code for each kind of exception, and an Error that
// was set before the exception keeps its own code.
#include "core/CaughtError.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::ExpectCode;

struct Thrower {
    const char* name;
    std::function<void()> doThrow;
    int32_t code;  // what the catch clause reports
};

const Thrower kThrowers[] = {
    {"memory exhausted", [] { throw std::bad_alloc(); }, 65021},
    {"a standard exception", [] { throw std::runtime_error("x"); }, 65535},
    {"something that is no exception", [] { throw 7; }, 65535},
    {"an Error with its code", [] { throw Error("Tyxo", 65017, Fatal, ""); }, 65017},
    {"an Error without a code", [] { throw Error(); }, 65535},
};

TEST(CaughtError, EachKindOfExceptionGivesItsCode) {
    for (const Thrower& t : kThrowers) {
        SCOPED_TRACE(t.name);
        int32_t code = 0;
        Error error;
        try {
            t.doThrow();
        } catch (...) {
            code = CaughtStatusCode("test");
            CatchInto(error, "test");
        }
        EXPECT_EQ(code, t.code) << "expected " << test::Says(t.code);
        ExpectCode(error, t.code);
    }
}

TEST(CaughtError, AThrownErrorArrivesWhole) {
    Error error;
    try {
        throw Error("Job", 65535, Retry, "Error reading firmware file: x.");
    } catch (...) {
        CatchInto(error, "test");
    }
    EXPECT_EQ(error.getId(), 65535);
    EXPECT_EQ(error.getType(), Retry);
    EXPECT_EQ(error.getDescription(), "Error reading firmware file: x.");
}

// The first failure is the one the caller needs: an exception while it is being handled
// does not replace it.
TEST(CaughtError, AnErrorAlreadySetKeepsItsCode) {
    for (const Thrower& t : kThrowers) {
        SCOPED_TRACE(t.name);
        Error error("T3Prn", 7008, Fatal, "");
        try {
            t.doThrow();
        } catch (...) {
            CatchInto(error, "test");
        }
        ExpectCode(error, 7008);
    }
}

}  // namespace
}  // namespace tyxo
