// The command catalogue as data: every wrapper of TyxoBase with its form and command
// text, read from the one command list, for lookups and for the tests to walk.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tyxo {

enum class CommandForm {
    Query,
    QueryFixedArgument,
    QueryCallerArgument,
    Setting,
    Action,
    CallerQuery,
    CallerSetting,
    CallerAction,
};

struct CommandEntry {
    std::string_view operation;  // the wrapper's name
    CommandForm form;
    std::string_view command;    // empty when the caller supplies it
    std::string_view argument;   // the fixed argument, else empty
};

class CommandCatalogue {
public:
    static std::span<const CommandEntry> entries();
    // The entry of a wrapper, or null when there is none of that name.
    static const CommandEntry* find(std::string_view operation);
};

}  // namespace tyxo
