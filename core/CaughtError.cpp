// The one translation of a caught exception into a status code.
#include "core/CaughtError.h"

#include <exception>
#include <new>

#include "core/DebugTrace.h"
#include "core/StatusCodes.h"

namespace tyxo {

namespace {

constexpr const char* SourceFile = ".\\CaughtError";

// Sets the code alone when even the Error's texts cannot be stored.
void SetCode(Error& error, int32_t code) noexcept {
    try {
        error.set(SourceFile, __LINE__, "", code, Fatal, "");
    } catch (...) {
        error.setErrorCode(code);
    }
}

}  // namespace

int32_t CaughtStatusCode(const char* where) noexcept {
    const char* name = where ? where : "";
    try {
        throw;
    } catch (const Error& e) {
        DebugTrace("%s - Error %d caught", name, e.getId());
        return e.getId() != 0 ? e.getId() : status::Unexpected;
    } catch (const std::bad_alloc&) {
        DebugTrace("%s - memory exhausted", name);
        return status::MemoryAllocation;
    } catch (const std::exception& e) {
        DebugTrace("%s - exception: %s", name, e.what());
        return status::Unexpected;
    } catch (...) {
        DebugTrace("%s - unknown exception", name);
        return status::Unexpected;
    }
}

void CatchInto(Error& error, const char* where) noexcept {
    const int32_t code = CaughtStatusCode(where);
    if (error.isSet()) return;
    try {
        throw;
    } catch (const Error& e) {
        if (e.getId() != 0) {
            try {
                error = e;
                return;
            } catch (...) {
            }
        }
    } catch (...) {
    }
    SetCode(error, code);
}

}  // namespace tyxo
