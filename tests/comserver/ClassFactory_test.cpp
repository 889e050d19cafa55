// The class-object map and its factories, and the module's counts that DllCanUnloadNow
// answers from.
#include "comserver/ClassFactory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "comserver/Module.h"
#include "tests/comserver/TestWidget.h"

using tyxo::comserver::ClassEntry;
using tyxo::comserver::ComObject;
using tyxo::comserver::GetClassObject;
using tyxo::comserver::Module;
using tyxo::test::kWidgetClass;
using tyxo::test::Widget;

namespace {

// {3F1E2D4C-5B6A-4798-8A1B-2C3D4E5F6073}
constexpr CLSID kOtherClass = {0x3f1e2d4c, 0x5b6a, 0x4798, {0x8a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x73}};

// The single entry makes kWidgetClass known; kOtherClass differs from it only in its last byte,
// 0x73 against 0x72, so a lookup has to compare the whole id.
const ClassEntry kMap[] = {
    {&kWidgetClass, &ComObject<Widget>::Create, 900},
};

class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { tyxo::test::gWidget = {}; }
    // The counts belong to the module, not to a test, so a reference left behind by one test would
    // also fail the ones that follow it.
    void TearDown() override { EXPECT_EQ(Module::canUnloadNow(), S_OK) << "an object or lock is left counted"; }
};

TEST_F(ClassFactoryTest, FactoryOfAClassInTheMapCreatesIt) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(GetClassObject(kMap, kWidgetClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(Module::canUnloadNow(), S_FALSE) << "a factory handed out keeps the module";
    ITestWidget* widget = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(ITestWidget), reinterpret_cast<void**>(&widget)), S_OK);
    // Released before the next check, so that only the widget can be what keeps the module loaded.
    factory->Release();
    EXPECT_EQ(Module::canUnloadNow(), S_FALSE) << "a live object keeps the module";
    EXPECT_EQ(widget->Poke(), S_OK);
    widget->Release();
}

TEST_F(ClassFactoryTest, Refusals) {
    // Starts as a non-null dummy, so that finding null afterwards proves the refusal itself
    // cleared it. It is set again before each later call that checks this.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetClassObject(kMap, kOtherClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(GetClassObject(kMap, kWidgetClass, IID_IClassFactory, nullptr), E_POINTER);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetClassObject(kMap, kWidgetClass, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(GetClassObject(kMap, kWidgetClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // No object lives at this address. The test relies on aggregation being refused before the
    // outer pointer is used.
    IUnknown* outer = reinterpret_cast<IUnknown*>(8);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    factory->Release();
}

TEST_F(ClassFactoryTest, LockServerHoldsTheModuleUntilUnlocked) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(GetClassObject(kMap, kWidgetClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory gone no object is counted, and the lock alone must keep the module from
    // unloading.
    factory->Release();
    EXPECT_EQ(Module::canUnloadNow(), S_FALSE);
    EXPECT_EQ(Module::lockCount(), 1);
    // LockServer and Module::lock share one count, so the lock can be undone here without the
    // factory that took it.
    Module::unlock();
    EXPECT_EQ(Module::canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, CountsHoldWhileObjectsComeAndGoOnSeveralThreads) {
    // Each thread an apartment of its own, as objects of several apartments come and go.
    std::vector<std::thread> threads;
    // Eight threads make 4000 balanced rounds in all. A count that was not updated atomically
    // could lose a step and end away from zero.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                Module::lock();
                Module::objectCreated();
                Module::objectDestroyed();
                Module::unlock();
            }
        });
    }
    // The counts are final only after the joins; before that a thread may be between a lock and
    // its unlock.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Module::objectCount(), 0);
    EXPECT_EQ(Module::lockCount(), 0);
}

}  // namespace
