// Owning BSTR and VARIANT types: each frees what it holds in its destructor, moves and
// never copies, and hands its content over to an [out] parameter with release().
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string_view>
#include <utility>

namespace tyxo::comserver {

class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR owned) : mValue(owned) {}
    // A new BSTR holding text; a failed allocation leaves it null (valid() false).
    explicit UniqueBstr(std::wstring_view text)
        : mValue(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& other) noexcept : mValue(other.release()) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueBstr() { reset(); }

    BSTR get() const { return mValue; }
    bool valid() const { return mValue != nullptr; }
    BSTR release() { return std::exchange(mValue, nullptr); }
    void reset(BSTR value = nullptr) {
        BSTR old = std::exchange(mValue, value);
        if (old) ::SysFreeString(old);
    }
    // For a call that fills a BSTR* [out]; whatever was held is freed first.
    BSTR* put() {
        reset();
        return &mValue;
    }
    // A null BSTR is the empty text, as COM has it.
    std::wstring_view view() const {
        return mValue ? std::wstring_view(mValue, ::SysStringLen(mValue)) : std::wstring_view();
    }

private:
    BSTR mValue = nullptr;
};

class UniqueVariant {
public:
    UniqueVariant() { ::VariantInit(&mValue); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    UniqueVariant(UniqueVariant&& other) noexcept {
        ::VariantInit(&mValue);
        other.release(&mValue);
    }
    UniqueVariant& operator=(UniqueVariant&& other) noexcept {
        if (this != &other) {
            reset();
            other.release(&mValue);
        }
        return *this;
    }
    ~UniqueVariant() { reset(); }

    VARIANT* get() { return &mValue; }
    const VARIANT* get() const { return &mValue; }
    VARTYPE type() const { return V_VT(&mValue); }
    void reset() { ::VariantClear(&mValue); }
    // For a call that fills a VARIANT* [out]; whatever was held is cleared first.
    VARIANT* put() {
        reset();
        return &mValue;
    }
    // Moves the content into out (which the caller has initialised or cleared) and
    // leaves this empty.
    void release(VARIANT* out) {
        *out = mValue;
        ::VariantInit(&mValue);
    }

private:
    VARIANT mValue;
};

}  // namespace tyxo::comserver
