// The ribbon type codes of the extended status block and what each one means.
#pragma once

#include <cstdint>
#include <string>

namespace tyxo {

class RibbonCatalogue {
public:
    // The ribbon fields that identification reads and rewrites.
    struct Ribbon {
        std::string description;
        std::string oemCode;
        int32_t initialSize = -1;
        int32_t panelsRemaining = -1;
    };

    // Describes the ribbon of type code `code` in `ribbon`. The block's initial size is
    // kept when the firmware has the extended commands, else the type's default is taken.
    static void Identify(uint32_t code, const std::string& model, bool supportsExtCmds, Ribbon& ribbon);
};

}  // namespace tyxo
