// The object root: reference count, QueryInterface by the class's table, creation with
// its failures, FinalConstruct and FinalRelease around the object's life, and the
// internal query that hands out the class.
#include "comserver/ComObject.h"

#include <gtest/gtest.h>

#include "tests/comserver/TestWidget.h"

using tyxo::comserver::ComObject;
using tyxo::comserver::InProcessClassObject;
using tyxo::comserver::Module;
using tyxo::test::gWidget;
using tyxo::test::Widget;
using Steps = std::vector<std::string>;

namespace {

// Follows Widget objects from Create to their last Release. Widget appends each step of its life
// to the global gWidget, which also tells it where to fail, so a test sets gWidget first, then
// creates, then compares the recorded steps. SetUp clears that record and notes the module's
// object count; TearDown expects the same count again, so each test must release what it obtained,
// including objects whose creation failed half way.
class ComObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWidget = {};
        // Kept as a starting point, so the checks hold even if other objects are alive when the
        // test begins.
        mObjectsBefore = Module::objectCount();
    }
    void TearDown() override { EXPECT_EQ(Module::objectCount(), mObjectsBefore) << "an object is left counted"; }

    ITestWidget* create() {
        ITestWidget* widget = nullptr;
        // EXPECT rather than ASSERT, as this method returns a value. After a failure the pointer
        // stays null, which is why callers check it. On success the caller owns one reference.
        EXPECT_EQ(ComObject<Widget>::Create(nullptr, __uuidof(ITestWidget), reinterpret_cast<void**>(&widget)), S_OK);
        return widget;
    }

    long mObjectsBefore = 0;
};

TEST_F(ComObjectTest, LifeRunsConstructorFinalConstructFinalReleaseDestructorInOrder) {
    ITestWidget* widget = create();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(Module::objectCount(), mObjectsBefore + 1);
    // Create leaves exactly one reference, so the count goes from 1 to 2 and back to 1, and
    // nothing final may have run by then.
    EXPECT_EQ(widget->AddRef(), 2u);
    EXPECT_EQ(widget->Release(), 1u);
    EXPECT_EQ(gWidget.steps, (Steps{"construct", "FinalConstruct"}));
    EXPECT_EQ(widget->Release(), 0u);
    EXPECT_EQ(gWidget.steps, (Steps{"construct", "FinalConstruct", "FinalRelease", "destroy"}));
}

TEST_F(ComObjectTest, FinalReleaseCallingTheObjectsOwnInterfaceDeletesOnce) {
    // FinalRelease will query the object for its own interface, call Poke and release it. With a
    // plain count that would go from 0 to 1 and back to 0, and the inner Release would start a
    // second deletion; the list must show one FinalRelease and one destroy.
    gWidget.callSelfInFinalRelease = true;
    ITestWidget* widget = create();
    ASSERT_NE(widget, nullptr);
    widget->Release();
    EXPECT_EQ(gWidget.steps, (Steps{"construct", "FinalConstruct", "FinalRelease", "Poke", "destroy"}));
}

TEST_F(ComObjectTest, QueryInterfaceFollowsTheTable) {
    ITestWidget* widget = create();
    ASSERT_NE(widget, nullptr);
    IUnknown* identity = nullptr;
    // COM compares objects by their IUnknown pointer, so this one is the reference for all the
    // interfaces below.
    ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);

    struct Case {
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IDispatch, S_OK},
        {&__uuidof(ITestWidget), S_OK},
        {&IID_ISupportErrorInfo, S_OK},
        {&IID_IClassFactory, E_NOINTERFACE},
        {&IID_IPersist, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(widget->QueryInterface(*c.iid, &out), c.expected);
        // A refused query gives no reference, so there is nothing to release for it.
        if (c.expected != S_OK) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        // Every interface answers the same identity.
        IUnknown* again = nullptr;
        // Each COM interface begins with the methods of IUnknown, so the untyped pointer can be
        // called through it whichever interface it is.
        ASSERT_EQ(static_cast<IUnknown*>(out)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
        EXPECT_EQ(again, identity);
        again->Release();
        static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(widget->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    identity->Release();
    widget->Release();
}

TEST_F(ComObjectTest, ErrorInformationIsForTheClassInterfaceOnly) {
    ITestWidget* widget = create();
    ASSERT_NE(widget, nullptr);
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(widget->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(__uuidof(ITestWidget)), S_OK);
    // The object does implement IDispatch, yet it offers error information only for its own
    // interface.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    support->Release();
    widget->Release();
}

TEST_F(ComObjectTest, TypeInformationHasOneIndex) {
    ITestWidget* widget = create();
    ASSERT_NE(widget, nullptr);
    UINT count = 0;
    EXPECT_EQ(widget->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    // Index 0 is the only one, so 1 is already out of range, and the dummy pointer must come back
    // null.
    EXPECT_EQ(widget->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(widget->GetTypeInfo(0, 0, nullptr), E_POINTER);
    widget->Release();
}

TEST_F(ComObjectTest, FailedConstructorGivesItsResultWithoutFinalSteps) {
    gWidget.constructorResult = E_ACCESSDENIED;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ComObject<Widget>::Create(nullptr, __uuidof(ITestWidget), &out), E_ACCESSDENIED);
    EXPECT_EQ(out, nullptr);
    // A constructor cannot return a result, so Widget reports it through its HRESULT& parameter.
    // Neither final step runs: FinalRelease is paired with FinalConstruct, which was not reached.
    EXPECT_EQ(gWidget.steps, (Steps{"construct", "destroy"}));
}

TEST_F(ComObjectTest, FailedFinalConstructReleasesTheObject) {
    gWidget.finalConstructResult = E_OUTOFMEMORY;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ComObject<Widget>::Create(nullptr, __uuidof(ITestWidget), &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    // Unlike a failed constructor, a failed FinalConstruct is followed by FinalRelease, so a
    // class's FinalRelease must cope with an object that was only partly set up.
    EXPECT_EQ(gWidget.steps, (Steps{"construct", "FinalConstruct", "FinalRelease", "destroy"}));
}

TEST_F(ComObjectTest, CreationRefusals) {
    IUnknown* outer = reinterpret_cast<IUnknown*>(8);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ComObject<Widget>::Create(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ComObject<Widget>::Create(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // An interface the class lacks: the new object is released again.
    EXPECT_EQ(ComObject<Widget>::Create(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Three creations were tried but only one life is recorded: the aggregation and null-pointer
    // refusals came before any object was built.
    EXPECT_EQ(gWidget.steps, (Steps{"construct", "FinalConstruct", "FinalRelease", "destroy"}));
}

TEST_F(ComObjectTest, InternalQueryHandsOutTheClassOfItsOwnClassIdOnly) {
    ITestWidget* widget = create();
    ASSERT_NE(widget, nullptr);
    // The class pointer comes without a reference for the caller to give back: the test releases
    // only widget, and TearDown would notice one left over.
    Widget* object = InProcessClassObject<Widget>(widget);
    ASSERT_NE(object, nullptr);
    // Cast before comparing, because with several bases the class and its interface may lie at
    // different addresses.
    EXPECT_EQ(static_cast<ITestWidget*>(object), widget);
    EXPECT_EQ(InProcessClassObject<Widget>(nullptr), nullptr);

    tyxo::comserver::IInProcessObject* own = nullptr;
    ASSERT_EQ(widget->QueryInterface(tyxo::comserver::IID_IInProcessObject, reinterpret_cast<void**>(&own)), S_OK);
    // Asked with an id other than the widget's class id, it answers null, so a caller cannot take
    // the object for a class it is not.
    EXPECT_EQ(own->classObject(IID_IUnknown), nullptr);
    own->Release();
    widget->Release();
}

}  // namespace
