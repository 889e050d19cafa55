// The present interfaces of the USB printer device-interface class, read through SetupAPI.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include "comm/USBInterfaceList.h"

namespace tyxo {

class SetupApiInterfaceList : public USBInterfaceList {
public:
    // ntFamily: the location texts are read only on the Windows NT family.
    explicit SetupApiInterfaceList(bool ntFamily);
    ~SetupApiInterfaceList() override;
    SetupApiInterfaceList(const SetupApiInterfaceList&) = delete;
    SetupApiInterfaceList& operator=(const SetupApiInterfaceList&) = delete;

    Next at(uint32_t index, Interface& out, uint32_t& error) override;

private:
    bool readProperty(SP_DEVINFO_DATA& device, DWORD property, std::string& text);

    HDEVINFO mSet = INVALID_HANDLE_VALUE;
    DWORD mOpenError = 0;
    bool mNtFamily;
};

}  // namespace tyxo
