// Names the running COM method for error reports for as long as the guard lives.
#pragma once

namespace tyxo {

class ScopeString {
public:
    ScopeString(const char** target, const char* text);
    virtual ~ScopeString();
    ScopeString(const ScopeString&) = delete;
    ScopeString& operator=(const ScopeString&) = delete;

private:
    const char** mTarget;
};

}  // namespace tyxo
