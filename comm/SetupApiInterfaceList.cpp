// SetupAPI listing of the USB printer interfaces that are present.
#include "comm/SetupApiInterfaceList.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "comm/USBPrinter.h"
#include "core/DebugTrace.h"

namespace tyxo {

namespace {
// Opens one SetupAPI device set on construction and hands out its printer interfaces by index
// until the list ends. Callers count up from 0: at() finds the interface and its path, then takes
// the hardware id and location texts of the device behind it through readProperty, from the same
// set. Trouble with one interface gives Failed, while a set that could not be opened ends the list
// at once with the saved error.
constexpr DWORD kPropertyBufferSize = 1024;
}

SetupApiInterfaceList::SetupApiInterfaceList(bool ntFamily) : mNtFamily(ntFamily) {
    DebugTrace("SetupApiInterfaceList::SetupApiInterfaceList");
    mSet = ::SetupDiGetClassDevsA(&kUSBPrinterInterfaceClass, nullptr, nullptr,
                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (mSet == INVALID_HANDLE_VALUE) {
        // Saved now because later calls replace the thread's last error; at() reports this value.
        mOpenError = ::GetLastError();
        DebugTrace("SetupApiInterfaceList - SetupDiGetClassDevs failed: %lu", mOpenError);
    }
}

SetupApiInterfaceList::~SetupApiInterfaceList() {
    if (mSet != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(mSet);
}

bool SetupApiInterfaceList::readProperty(SP_DEVINFO_DATA& device, DWORD property,
                                         std::string& text) {
    // Zero-filled, with two bytes held back from the call, so the text stays terminated even if
    // the registry value is not. A value over 1022 bytes fails the call and leaves text as it was.
    char buffer[kPropertyBufferSize] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyA(mSet, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer), sizeof(buffer) - 2,
                                             nullptr)) {
        return false;
    }
    // A multi-string property counts by its first text, as the hardware id does.
    text.assign(buffer, strnlen(buffer, sizeof(buffer)));
    return true;
}

USBInterfaceList::Next SetupApiInterfaceList::at(uint32_t index, Interface& out, uint32_t& error) {
    DebugTrace("SetupApiInterfaceList::at - %u", index);
    error = 0;
    if (mSet == INVALID_HANDLE_VALUE) {
        error = mOpenError;
        return Next::End;
    }
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    if (!::SetupDiEnumDeviceInterfaces(mSet, nullptr, &kUSBPrinterInterfaceClass, index,
                                       &interfaceData)) {
        const DWORD reason = ::GetLastError();
        // Running out of items is the normal end and keeps error 0; another reason also ends the
        // list but is reported.
        if (reason != ERROR_NO_MORE_ITEMS) error = reason;
        return Next::End;
    }

    // The first call passes no buffer and is expected to fail; it only fills in the size to
    // allocate.
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailA(mSet, &interfaceData, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        error = ::GetLastError();
        return Next::Failed;
    }
    std::vector<char> detailBuffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBuffer.data());
    // SetupAPI wants the size of the fixed structure here, not the length of the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    // The interface's own device element: pairing interfaces with elements by position
    // would give a path the hardware id of another device once one interface is skipped.
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!::SetupDiGetDeviceInterfaceDetailA(mSet, &interfaceData, detail, needed, nullptr,
                                            &device)) {
        error = ::GetLastError();
        return Next::Failed;
    }
    out.devicePath.assign(detail->DevicePath,
                          strnlen(detail->DevicePath, needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A,
                                                                        DevicePath)));
    if (!readProperty(device, SPDRP_HARDWAREID, out.hardwareId)) {
        error = ::GetLastError();
        return Next::Failed;
    }
    out.location.clear();
    if (mNtFamily) {
        // The first property that can be read wins; with none, location stays empty and the
        // interface is still listed.
        for (DWORD property : {SPDRP_LOCATION_INFORMATION, SPDRP_FRIENDLYNAME, SPDRP_DEVICEDESC}) {
            if (readProperty(device, property, out.location)) break;
            out.location.clear();
        }
    }
    return Next::Listed;
}

}  // namespace tyxo
