// The registry-script reader and its two runs, register and unregister. A script is
// read whole into keys and values first; nothing is written unless all of it reads.
#include "comserver/Registrar.h"

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <vector>

#include "core/UniqueHandle.h"

namespace tyxo::comserver {

namespace {

std::atomic<UINT> gFailingScript{0};

constexpr REGSAM kKeyAccess = KEY_ALL_ACCESS;
constexpr wchar_t kUserClasses[] = L"Software\\Classes";

struct Token {
    enum Kind { Word, Quoted, Open, Close, Equals, End } kind = End;
    std::wstring text;
};

struct Value {
    std::wstring name;  // empty: the key's default value
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
};

struct Key {
    enum Flag { Plain, NoRemove, ForceRemove } flag = Plain;
    std::wstring name;
    std::optional<Value> defaultValue;
    std::vector<Value> values;
    std::vector<Key> subkeys;
};

struct Root {
    HKEY hive = nullptr;
    bool classes = false;  // HKCR: the scope decides where it is
    std::vector<Key> keys;
};

bool SameWord(const std::wstring& text, const wchar_t* word) { return ::_wcsicmp(text.c_str(), word) == 0; }

class Reader {
public:
    Reader(std::wstring_view script, const std::map<std::wstring, std::wstring>& replacements)
        : mText(script), mReplacements(replacements) {}

    bool readScript(std::vector<Root>& roots) {
        for (;;) {
            Token token;
            if (!next(token)) return false;
            if (token.kind == Token::End) return true;
            Root root;
            if (token.kind != Token::Word || !rootOf(token.text, root)) return false;
            if (!expect(Token::Open) || !readBody(root.keys, nullptr)) return false;
            roots.push_back(std::move(root));
        }
    }

private:
    static bool rootOf(const std::wstring& name, Root& root) {
        if (SameWord(name, L"HKCR") || SameWord(name, L"HKEY_CLASSES_ROOT")) {
            root.classes = true;
        } else if (SameWord(name, L"HKCU") || SameWord(name, L"HKEY_CURRENT_USER")) {
            root.hive = HKEY_CURRENT_USER;
        } else if (SameWord(name, L"HKLM") || SameWord(name, L"HKEY_LOCAL_MACHINE")) {
            root.hive = HKEY_LOCAL_MACHINE;
        } else if (SameWord(name, L"HKU") || SameWord(name, L"HKEY_USERS")) {
            root.hive = HKEY_USERS;
        } else {
            return false;
        }
        return true;
    }

    // Keys and values up to the closing brace; values only where a key holds them.
    bool readBody(std::vector<Key>& keys, std::vector<Value>* values) {
        for (;;) {
            Token token;
            if (!next(token)) return false;
            if (token.kind == Token::Close) return true;
            if (token.kind != Token::Word && token.kind != Token::Quoted) return false;
            if (token.kind == Token::Word && SameWord(token.text, L"val")) {
                if (values == nullptr) return false;
                Value value;
                Token name;
                if (!nextName(name)) return false;
                value.name = name.text;
                if (!expect(Token::Equals) || !readValue(value)) return false;
                values->push_back(std::move(value));
                continue;
            }
            Key key;
            if (token.kind == Token::Word && SameWord(token.text, L"NoRemove")) {
                key.flag = Key::NoRemove;
            } else if (token.kind == Token::Word && SameWord(token.text, L"ForceRemove")) {
                key.flag = Key::ForceRemove;
            }
            if (key.flag != Key::Plain && !nextName(token)) return false;
            key.name = token.text;
            if (key.name.empty()) return false;
            if (!readKeyTail(key)) return false;
            keys.push_back(std::move(key));
        }
    }

    // After a key's name: an optional "= type value" and an optional braced body.
    bool readKeyTail(Key& key) {
        const std::size_t mark = mPos;
        Token token;
        if (!next(token)) return false;
        if (token.kind == Token::Equals) {
            Value value;
            if (!readValue(value)) return false;
            key.defaultValue = std::move(value);
            const std::size_t afterValue = mPos;
            if (!next(token)) return false;
            if (token.kind != Token::Open) {
                mPos = afterValue;
                return true;
            }
        } else if (token.kind != Token::Open) {
            mPos = mark;
            return true;
        }
        return readBody(key.subkeys, &key.values);
    }

    bool readValue(Value& value) {
        Token type;
        Token data;
        if (!next(type) || type.kind != Token::Word || !nextName(data)) return false;
        if (SameWord(type.text, L"s")) {
            value.type = REG_SZ;
        } else if (SameWord(type.text, L"e")) {
            value.type = REG_EXPAND_SZ;
        } else if (SameWord(type.text, L"d")) {
            value.type = REG_DWORD;
            wchar_t* end = nullptr;
            const unsigned long number = std::wcstoul(data.text.c_str(), &end, 0);
            if (data.text.empty() || end == nullptr || *end != L'\0') return false;
            value.number = static_cast<DWORD>(number);
        } else {
            return false;
        }
        value.text = data.text;
        return true;
    }

    bool nextName(Token& token) { return next(token) && (token.kind == Token::Word || token.kind == Token::Quoted); }

    bool expect(Token::Kind kind) {
        Token token;
        return next(token) && token.kind == kind;
    }

    // One token; a word's or quoted text's replacements are made here, on its own text.
    bool next(Token& token) {
        while (mPos < mText.size() && std::iswspace(mText[mPos])) ++mPos;
        token = Token();
        if (mPos >= mText.size()) return true;
        const wchar_t c = mText[mPos];
        std::wstring raw;
        if (c == L'\'') {
            token.kind = Token::Quoted;
            ++mPos;
            for (;;) {
                if (mPos >= mText.size()) return false;  // unterminated text
                if (mText[mPos] == L'\'') {
                    if (mPos + 1 < mText.size() && mText[mPos + 1] == L'\'') {
                        raw += L'\'';
                        mPos += 2;
                        continue;
                    }
                    ++mPos;
                    break;
                }
                raw += mText[mPos++];
            }
        } else {
            // As in the registrar form, an unquoted word runs to the next white space, so
            // "{...}" names a key and a brace or "=" stands alone.
            while (mPos < mText.size() && !std::iswspace(mText[mPos])) raw += mText[mPos++];
            if (raw == L"{" || raw == L"}" || raw == L"=") {
                token.kind = raw == L"{" ? Token::Open : raw == L"}" ? Token::Close : Token::Equals;
                return true;
            }
            token.kind = Token::Word;
        }
        return replace(raw, token.text);
    }

    bool replace(const std::wstring& raw, std::wstring& out) const {
        out.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != L'%') {
                out += raw[i];
                continue;
            }
            const std::size_t end = raw.find(L'%', i + 1);
            if (end == std::wstring::npos) return false;
            if (end == i + 1) {
                out += L'%';  // "%%" is a percent sign
            } else {
                auto found = mReplacements.find(raw.substr(i + 1, end - i - 1));
                if (found == mReplacements.end()) return false;
                out += found->second;
            }
            i = end;
        }
        return true;
    }

    std::wstring_view mText;
    std::size_t mPos = 0;
    const std::map<std::wstring, std::wstring>& mReplacements;
};

LONG SetValue(HKEY key, const Value& value) {
    if (value.type == REG_DWORD) {
        return ::RegSetValueExW(key, value.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                                sizeof value.number);
    }
    const DWORD bytes = static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, value.name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.text.c_str()),
                            bytes);
}

LONG DeleteTree(HKEY parent, const std::wstring& name) {
    const LONG result = ::RegDeleteTreeW(parent, name.c_str());
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG RegisterKey(HKEY parent, const Key& key) {
    if (key.flag == Key::ForceRemove) {
        if (const LONG result = DeleteTree(parent, key.name); result != ERROR_SUCCESS) return result;
    }
    HKEY raw = nullptr;
    LONG result = ::RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, kKeyAccess, nullptr, &raw, nullptr);
    if (result != ERROR_SUCCESS) return result;
    UniqueKey handle(raw);
    if (key.defaultValue) {
        if ((result = SetValue(handle.get(), *key.defaultValue)) != ERROR_SUCCESS) return result;
    }
    for (const Value& value : key.values)
        if ((result = SetValue(handle.get(), value)) != ERROR_SUCCESS) return result;
    for (const Key& subkey : key.subkeys)
        if ((result = RegisterKey(handle.get(), subkey)) != ERROR_SUCCESS) return result;
    return ERROR_SUCCESS;
}

LONG UnregisterKey(HKEY parent, const Key& key) {
    if (key.flag != Key::NoRemove) return DeleteTree(parent, key.name);
    HKEY raw = nullptr;
    LONG result = ::RegOpenKeyExW(parent, key.name.c_str(), 0, kKeyAccess, &raw);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    UniqueKey handle(raw);
    for (const Value& value : key.values) {
        result = ::RegDeleteValueW(handle.get(), value.name.c_str());
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return result;
    }
    for (const Key& subkey : key.subkeys)
        if ((result = UnregisterKey(handle.get(), subkey)) != ERROR_SUCCESS) return result;
    return ERROR_SUCCESS;
}

}  // namespace

void Registrar::failScriptForTest(UINT id) { gFailingScript.store(id); }

HRESULT Registrar::run(std::wstring_view script, bool registering) const {
    std::vector<Root> roots;
    Reader reader(script, mReplacements);
    if (!reader.readScript(roots)) return DISP_E_EXCEPTION;
    for (const Root& root : roots) {
        UniqueKey ownRoot;
        HKEY hive = root.hive;
        if (root.classes) {
            if (mScope == Scope::Machine) {
                hive = HKEY_CLASSES_ROOT;
            } else {
                HKEY raw = nullptr;
                const LONG opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, kUserClasses, 0, nullptr, 0, kKeyAccess,
                                                      nullptr, &raw, nullptr);
                if (opened != ERROR_SUCCESS) return HRESULT_FROM_WIN32(opened);
                ownRoot.reset(raw);
                hive = raw;
            }
        }
        for (const Key& key : root.keys) {
            const LONG result = registering ? RegisterKey(hive, key) : UnregisterKey(hive, key);
            if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
        }
    }
    return S_OK;
}

HRESULT Registrar::runResource(HMODULE module, UINT id, bool registering) const {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (found == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
    HGLOBAL loaded = ::LoadResource(module, found);
    const DWORD size = ::SizeofResource(module, found);
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    if (bytes == nullptr) return HRESULT_FROM_WIN32(::GetLastError());

    std::wstring script;
    if (size >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        script.assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / sizeof(wchar_t));
    } else if (size > 0) {
        const int chars = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), nullptr, 0);
        if (chars <= 0) return DISP_E_EXCEPTION;
        script.resize(static_cast<std::size_t>(chars));
        ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), script.data(), chars);
    }
    // A resource may end in zeros; they are no part of the script.
    while (!script.empty() && script.back() == L'\0') script.pop_back();

    const HRESULT hr = run(script, registering);
    if (SUCCEEDED(hr) && registering && gFailingScript.load() == id) return E_FAIL;
    return hr;
}

}  // namespace tyxo::comserver
