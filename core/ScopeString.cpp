// The method-name guard. It leaves the empty text, not the previous name, since
// a report made after the method has ended must carry no name.
#include "core/ScopeString.h"

#include "core/DebugTrace.h"

namespace tyxo {

ScopeString::ScopeString(const char** target, const char* text) : mTarget(target) {
    DebugTrace("ScopeString::ScopeString - %s", text ? text : "");
    if (mTarget) *mTarget = text ? text : "";
}

ScopeString::~ScopeString() {
    if (mTarget) *mTarget = "";
}

}  // namespace tyxo
