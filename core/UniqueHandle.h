// One owning type for every Windows handle kind: closes in its destructor, moves,
// never copies. Each kind's traits name its invalid value and its closing call.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace tyxo {

template <typename Traits>
class UniqueHandle {
public:
    using value_type = typename Traits::value_type;

    UniqueHandle() = default;
    explicit UniqueHandle(value_type value) : mValue(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : mValue(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    value_type get() const { return mValue; }
    bool valid() const { return Traits::valid(mValue); }
    explicit operator bool() const { return valid(); }
    value_type release() { return std::exchange(mValue, Traits::invalid()); }
    void reset(value_type value = Traits::invalid()) {
        value_type old = std::exchange(mValue, value);
        if (Traits::valid(old)) Traits::close(old);
    }

private:
    value_type mValue = Traits::invalid();
};

// Kernel objects whose failure value is null (events, mutexes, threads, timers).
struct KernelHandleTraits {
    using value_type = HANDLE;
    static HANDLE invalid() { return nullptr; }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
// File and device handles, whose failure value is INVALID_HANDLE_VALUE.
struct FileHandleTraits : KernelHandleTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
};
struct SocketTraits {
    using value_type = SOCKET;
    static SOCKET invalid() { return INVALID_SOCKET; }
    static bool valid(SOCKET s) { return s != INVALID_SOCKET; }
    static void close(SOCKET s) { ::closesocket(s); }
};
struct KeyTraits {
    using value_type = HKEY;
    static HKEY invalid() { return nullptr; }
    static bool valid(HKEY k) { return k != nullptr; }
    static void close(HKEY k) { ::RegCloseKey(k); }
};
struct ModuleTraits {
    using value_type = HMODULE;
    static HMODULE invalid() { return nullptr; }
    static bool valid(HMODULE m) { return m != nullptr; }
    static void close(HMODULE m) { ::FreeLibrary(m); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueSocket = UniqueHandle<SocketTraits>;
using UniqueKey = UniqueHandle<KeyTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;

}  // namespace tyxo
