// Registers every class of the library's class-object map for this process.
#include "tests/support/InProcessServer.h"

#include <unknwn.h>

#include "com/Server.h"

namespace tyxo::test {

InProcessServer::InProcessServer() : InProcessServer(std::vector<comserver::ClassEntry>{}) {}

InProcessServer::InProcessServer(const std::vector<comserver::ClassEntry>& standIns) {
    for (const comserver::ClassEntry& entry : com::ClassObjectMap()) {
        IUnknown* factory = nullptr;
        comserver::ClassMap map = com::ClassObjectMap();
        for (const comserver::ClassEntry& standIn : standIns)
            if (*standIn.classId == *entry.classId) map = comserver::ClassMap(&standIn, 1);
        mResult = comserver::GetClassObject(map, *entry.classId, IID_IUnknown, reinterpret_cast<void**>(&factory));
        if (FAILED(mResult)) return;
        DWORD cookie = 0;
        mResult = ::CoRegisterClassObject(*entry.classId, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        factory->Release();
        if (FAILED(mResult)) return;
        mCookies.push_back(cookie);
    }
}

InProcessServer::~InProcessServer() {
    for (DWORD cookie : mCookies) ::CoRevokeClassObject(cookie);
}

}  // namespace tyxo::test
