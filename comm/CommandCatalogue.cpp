// The command catalogue, expanded from the command list.
#include "comm/CommandCatalogue.h"

#include "comm/TyxoBase.h"
#include "comm/TyxoCommands.h"

#include <array>

namespace tyxo {

namespace {

// Turns the command list into a constant array at compile time: each macro shapes one kind of list
// line into a CommandEntry, with #op making the wrapper's name its lookup text. entries() and
// find() give views into that array, not copies, so callers have nothing to free.
#define TYXO_ENTRY_Q(op, command) CommandEntry{#op, CommandForm::Query, command, ""},
#define TYXO_ENTRY_QF(op, command, argument) \
    CommandEntry{#op, CommandForm::QueryFixedArgument, command, argument},
#define TYXO_ENTRY_QA(op, command) CommandEntry{#op, CommandForm::QueryCallerArgument, command, ""},
#define TYXO_ENTRY_S(op, command) CommandEntry{#op, CommandForm::Setting, command, ""},
#define TYXO_ENTRY_A(op, command) CommandEntry{#op, CommandForm::Action, command, ""},
#define TYXO_ENTRY_CQ(op) CommandEntry{#op, CommandForm::CallerQuery, "", ""},
#define TYXO_ENTRY_CS(op) CommandEntry{#op, CommandForm::CallerSetting, "", ""},
#define TYXO_ENTRY_CA(op) CommandEntry{#op, CommandForm::CallerAction, "", ""},

// Each macro ends in a comma, so the expanded list is a row of initialisers whose count std::array
// deduces; a new list line needs no change here.
constexpr std::array kEntries{TYXO_COMMAND_LIST(TYXO_ENTRY_Q, TYXO_ENTRY_QF, TYXO_ENTRY_QA,
                                                TYXO_ENTRY_S, TYXO_ENTRY_A, TYXO_ENTRY_CQ,
                                                TYXO_ENTRY_CS, TYXO_ENTRY_CA)};

}  // namespace

std::span<const CommandEntry> CommandCatalogue::entries() { return kEntries; }

// Compares exactly, case included, from the first entry on.
const CommandEntry* CommandCatalogue::find(std::string_view operation) {
    for (const CommandEntry& entry : kEntries)
        if (entry.operation == operation) return &entry;
    return nullptr;
}

}  // namespace tyxo
