// A window owned by an object: the window procedure hands each message to the object that
// created the window.
#pragma once

#include <windows.h>

#include <atomic>

namespace tyxo {

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    virtual LRESULT handleMessage(UINT message, WPARAM first, LPARAM second) = 0;
    virtual bool isWindowObject();
    virtual void onDestroy();

    static LRESULT CALLBACK staticWndProc(HWND window, UINT message, WPARAM first, LPARAM second);

    HWND getWindowHandle() const { return mWindow.load(); }
    const char* getClassName() const { return mClassName; }

protected:
    static constexpr size_t kClassNameSize = 100;

    HINSTANCE mInstance = nullptr;
    std::atomic<HWND> mWindow{nullptr};  // written by the window's own thread
    char mClassName[kClassNameSize] = {};
    const char* mTitle = nullptr;
};

}  // namespace tyxo
