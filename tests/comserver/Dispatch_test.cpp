// The type library of the module's own file: loaded once for the process even when many
// threads ask at once, the dispatch side handed out by GetTypeInfo and the table of
// functions used to invoke.
#include "comserver/Dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "TyxoPrinter.h"

using tyxo::comserver::TypeLibrary;

namespace {

// Checks that TypeLibrary gives all callers the same objects and tells apart the two descriptions
// of a dual interface. One test lets eight threads ask at once and compares their pointers; the
// other compares type kinds through KindOf, which returns TKIND_MAX if the attributes cannot be
// read, a value neither expectation accepts. Each successful query hands out a reference that the
// test must release.
TYPEKIND KindOf(ITypeInfo* info) {
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes))) return TKIND_MAX;
    const TYPEKIND kind = attributes->typekind;
    info->ReleaseTypeAttr(attributes);
    return kind;
}

TEST(DispatchTest, LibraryIsLoadedOnceWhateverTheThreadsThatAskFirst) {
    constexpr int kThreads = 8;
    std::array<ITypeLib*, kThreads> libraries{};
    std::array<ITypeInfo*, kThreads> infos{};
    std::array<HRESULT, kThreads> results{};
    std::array<std::thread, kThreads> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own slots, so the arrays need no lock.
        threads[i] = std::thread([&, i] {
            results[i] = TypeLibrary::library(&libraries[i]);
            if (SUCCEEDED(results[i])) results[i] = TypeLibrary::dispatchInfo(IID_IJob, &infos[i]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(results[i], S_OK) << "thread " << i;
        // Compared while all references are still held; after a release, an equal address could
        // belong to a newer object.
        EXPECT_EQ(libraries[i], libraries[0]) << "thread " << i << " has a library of its own";
        EXPECT_EQ(infos[i], infos[0]) << "thread " << i;
    }
    for (int i = 0; i < kThreads; ++i) {
        infos[i]->Release();
        libraries[i]->Release();
    }
}

TEST(DispatchTest, DualInterfaceHasItsDispatchSideAndItsTableOfFunctions) {
    ITypeInfo* dispatch = nullptr;
    ITypeInfo* table = nullptr;
    ASSERT_EQ(TypeLibrary::dispatchInfo(IID_IDevice, &dispatch), S_OK);
    ASSERT_EQ(TypeLibrary::interfaceInfo(IID_IDevice, &table), S_OK);
    EXPECT_EQ(KindOf(dispatch), TKIND_DISPATCH);
    EXPECT_EQ(KindOf(table), TKIND_INTERFACE);
    dispatch->Release();
    table->Release();

    ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
    // IClassFactory is a system interface that the module's library does not describe.
    EXPECT_EQ(TypeLibrary::dispatchInfo(IID_IClassFactory, &none), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(TypeLibrary::dispatchInfo(IID_IJob, nullptr), E_POINTER);
}

}  // namespace
