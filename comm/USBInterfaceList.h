// The present USB printer interfaces, one at a time: SetupAPI in the field, a scripted
// listing where the machine has no USB printer driver (Wine, the tests).
#pragma once

#include <cstdint>
#include <string>

namespace tyxo {

class USBInterfaceList {
public:
    struct Interface {
        std::string devicePath;  // interface path, the name the device opens by
        std::string hardwareId;  // first hardware-id text ("USB\VID_xxxx&PID_xxxx...")
        std::string location;    // location, else friendly name, else description, else ""
    };
    enum class Next {
        Listed,  // interface filled in
        Failed,  // this interface could not be read (error set); later ones may still be
        End,     // no more interfaces; error is set when the listing itself failed
    };

    virtual ~USBInterfaceList() = default;
    // Called with index 0, 1, 2, ... until it answers End.
    virtual Next at(uint32_t index, Interface& out, uint32_t& error) = 0;
};

}  // namespace tyxo
