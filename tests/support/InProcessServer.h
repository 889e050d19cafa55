// The library's class objects registered in the test's own process and apartment
// (CoRegisterClassObject), so that CoCreateInstance makes a Job from the test's own copy
// of the COM classes, whose seams the test can reach; revoked again on destruction.
#pragma once

#include <windows.h>

#include <vector>

#include "comserver/ClassFactory.h"

namespace tyxo::test {

class InProcessServer {
public:
    InProcessServer();
    // The same, but each class of these rows made by the row's own creation: a test's
    // stand-in for that class.
    explicit InProcessServer(const std::vector<comserver::ClassEntry>& standIns);
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    bool registered() const { return mResult == S_OK; }
    HRESULT result() const { return mResult; }

private:
    HRESULT mResult = S_OK;
    std::vector<DWORD> mCookies;
};

}  // namespace tyxo::test
