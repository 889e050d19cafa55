// A small class of the COM server layer's own, for its tests: it counts its life's steps
// and can be told to fail its constructor or FinalConstruct, or to call itself from
// FinalRelease.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

#include "comserver/ComObject.h"
#include "comserver/Dispatch.h"

struct ITestWidget : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Poke() = 0;
};
__CRT_UUID_DECL(ITestWidget, 0x3f1e2d4c, 0x5b6a, 0x4798, 0x8a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71)

namespace tyxo::test {

// {3F1E2D4C-5B6A-4798-8A1B-2C3D4E5F6072}
inline constexpr CLSID kWidgetClass = {0x3f1e2d4c, 0x5b6a, 0x4798, {0x8a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x72}};

struct WidgetScript {
    HRESULT constructorResult = S_OK;
    HRESULT finalConstructResult = S_OK;
    bool callSelfInFinalRelease = false;
    std::vector<std::string> steps;  // "construct", "FinalConstruct", "Poke", "FinalRelease", "destroy"
};
inline WidgetScript gWidget;

class Widget : public comserver::SupportErrorInfo<ITestWidget>,
               public comserver::DualDispatch<ITestWidget>,
               public comserver::ObjectRoot {
public:
    using Interfaces = comserver::DualInterfaceTable<Widget, ITestWidget>;
    static const CLSID& classId() { return kWidgetClass; }

    explicit Widget(HRESULT& hr) {
        gWidget.steps.push_back("construct");
        hr = gWidget.constructorResult;
    }
    virtual ~Widget() { gWidget.steps.push_back("destroy"); }

    HRESULT FinalConstruct() {
        gWidget.steps.push_back("FinalConstruct");
        return gWidget.finalConstructResult;
    }
    void FinalRelease() {
        gWidget.steps.push_back("FinalRelease");
        if (!gWidget.callSelfInFinalRelease) return;
        // What a Job's last release does when it closes itself through its own interface.
        ITestWidget* self = nullptr;
        if (SUCCEEDED(static_cast<ITestWidget*>(this)->QueryInterface(__uuidof(ITestWidget),
                                                                      reinterpret_cast<void**>(&self)))) {
            self->Poke();
            self->Release();
        }
    }

    STDMETHODIMP Poke() override {
        gWidget.steps.push_back("Poke");
        return S_OK;
    }
};

}  // namespace tyxo::test
