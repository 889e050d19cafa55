// Dispatch from the window procedure to the window's object.
#include "comm/Window.h"

#include "core/CaughtError.h"
#include "core/DebugTrace.h"

namespace tyxo {

Window::Window() { DebugTrace("Window::Window"); }

Window::~Window() { DebugTrace("Window::~Window"); }

bool Window::isWindowObject() { return true; }

void Window::onDestroy() {
    DebugTrace("Window::onDestroy");
    ::PostQuitMessage(0);
}

LRESULT CALLBACK Window::staticWndProc(HWND window, UINT message, WPARAM first, LPARAM second) {
    try {
        auto* object = reinterpret_cast<Window*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (object != nullptr) return object->handleMessage(message, first, second);
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(second);
            object = static_cast<Window*>(create->lpCreateParams);
            // The default handling gives the window its title: only then is the handle
            // handed out, since other threads look the window up by class and title.
            const LRESULT result = ::DefWindowProcA(window, message, first, second);
            if (object != nullptr && result) {
                ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
                object->mWindow.store(window);
            }
            return result;
        }
        return ::DefWindowProcA(window, message, first, second);
    } catch (...) {
        // No exception may cross the system's message dispatch; the result is all it takes.
        DebugTrace("Window::staticWndProc - failure in message 0x%04x", message);
        return static_cast<LRESULT>(CaughtStatusCode("Window::staticWndProc"));
    }
}

}  // namespace tyxo
