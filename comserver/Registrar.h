// Runs registry scripts of the registrar form ("HKCR { NoRemove CLSID { ForceRemove
// {...} = s 'text' { val ThreadingModel = s 'Apartment' } } }") to register or to
// unregister. Replacements (%MODULE%, %APPID%) are put in as data after the script is
// read, so a value holding "'", "{", "}" or "%" cannot add or end a key.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <string_view>

namespace tyxo::comserver {

class Registrar {
public:
    // Where the classes root (HKCR) of a script goes: the machine's, or the current
    // user's (HKCU\Software\Classes).
    enum class Scope { Machine, CurrentUser };

    explicit Registrar(Scope scope) : mScope(scope) {}

    void addReplacement(const std::wstring& name, const std::wstring& value) { mReplacements[name] = value; }

    // Register: keys are created (a ForceRemove key anew), values set. Unregister: every
    // key not marked NoRemove is removed whole; a NoRemove key stays and its named
    // values and subkeys are walked. A script that cannot be read gives DISP_E_EXCEPTION
    // before anything is written.
    HRESULT run(std::wstring_view script, bool registering) const;
    // The script held as resource id of type "REGISTRY" in module.
    HRESULT runResource(HMODULE module, UINT id, bool registering) const;

    // Test seam: the script of this resource id fails (E_FAIL) after its keys are written,
    // as a failing registration would. 0 lets every script run.
    static void failScriptForTest(UINT id);

private:
    Scope mScope;
    std::map<std::wstring, std::wstring> mReplacements;
};

}  // namespace tyxo::comserver
