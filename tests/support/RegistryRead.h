// Reading the registry back in tests: whether a key is there and what a value holds.
#pragma once

#include <windows.h>

#include <string>

namespace tyxo::test {

bool KeyExists(HKEY root, const std::wstring& path);
// A string value (unexpanded); "<missing>" when the key or value is not there.
std::wstring StringValue(HKEY root, const std::wstring& path, const wchar_t* name = nullptr);
// A 32-bit value; 0xFFFFFFFF when it is not there.
DWORD NumberValue(HKEY root, const std::wstring& path, const wchar_t* name);
bool CreateKey(HKEY root, const std::wstring& path);
void DeleteKey(HKEY root, const std::wstring& path);
// For a failing test's message.
std::string Narrow(const std::wstring& text);

}  // namespace tyxo::test
