// The SDK's exception type: where it was first raised, equality, clearing, code forms.
#include "core/Error.h"

#include <gtest/gtest.h>

#include <string>

namespace tyxo {
namespace {

// The Error starts with code 0 and isClear() true, yet its type is already Fatal. The type alone
// therefore can't tell whether an error is present; ask isClear() or isSet().
TEST(Error, DefaultIsClearAndFatal) {
    Error error;
    EXPECT_TRUE(error.isClear());
    EXPECT_FALSE(error.isSet());
    EXPECT_EQ(error.getId(), 0);
    EXPECT_EQ(error.getType(), Fatal);
    EXPECT_STREQ(error.what(), "Error");
    EXPECT_EQ(error.sourceLine, 0);
    EXPECT_EQ(error.originLine, 0);
    EXPECT_TRUE(error.sourceFile.empty() && error.originFile.empty() && error.component.empty() &&
                error.description.empty());
}

// Each row is one set on the same object; origin keeps the first file and the first
// non-zero line since the last reset.
TEST(Error, OriginKeepsTheFirstRaiseSite) {
    struct Step {
        bool resetFirst;
        const char* file;
        int32_t line;
        const char* originFile;
        int32_t originLine;
    } steps[] = {
        {false, ".\\T3Prn", 10, ".\\T3Prn", 10},
        {false, ".\\TyxoBase", 20, ".\\T3Prn", 10},
        {true, ".\\Job", 0, ".\\Job", 0},  // line 0 leaves the origin line open
        {false, ".\\Device", 40, ".\\Job", 40},
        {false, ".\\Other", 50, ".\\Job", 40},
        {true, nullptr, 0, "", 0},  // a null file is empty and leaves the origin file open
        {false, ".\\Late", 7, ".\\Late", 7},
    };
    Error error;
    for (const Step& s : steps) {
        // A std::string can't be built from a null pointer, so the row with the null file is given
        // a printable name here and an empty string in the comparison below.
        SCOPED_TRACE(std::string(s.file ? s.file : "(null)") + ":" + std::to_string(s.line));
        if (s.resetFirst) error.reset();
        // There is no reset between most rows, so this also shows that set() may run on an Error
        // that is already set: the source site is replaced while the origin stays.
        error.set(s.file, s.line, "Open", 65001, Fatal, nullptr);
        EXPECT_EQ(error.sourceFile, s.file ? s.file : "");
        EXPECT_EQ(error.sourceLine, s.line);
        EXPECT_EQ(error.originFile, s.originFile);
        EXPECT_EQ(error.originLine, s.originLine);
        EXPECT_EQ(error.getId(), 65001) << "expected 65001 \"Device not open.\"";
    }
}

TEST(Error, ResetClearsEveryField) {
    // No argument equals its cleared value, the type included (User, not Fatal), so a field that
    // reset() passed over would show up below.
    Error error(".\\T3Prn", 12, "Open", 65003, User, "detail");
    error.reset();
    EXPECT_TRUE(error.isClear());
    EXPECT_EQ(error.getType(), Fatal);
    EXPECT_TRUE(error.sourceFile.empty() && error.originFile.empty() && error.component.empty() &&
                error.description.empty());
    EXPECT_EQ(error.sourceLine, 0);
    EXPECT_EQ(error.originLine, 0);
}

TEST(Error, EqualityComparesComponentTypeAndCodeOnly) {
    // Each case differs from this base in at most one argument, so a failing case points at one
    // field.
    const Error base(".\\T3Prn", 1, "Open", 65004, Fatal, "one");
    struct Case {
        const char* name;
        Error other;
        bool equal;
    } cases[] = {
        {"same", Error(".\\T3Prn", 1, "Open", 65004, Fatal, "one"), true},
        {"other file", Error(".\\Job", 1, "Open", 65004, Fatal, "one"), true},
        {"other line", Error(".\\T3Prn", 99, "Open", 65004, Fatal, "one"), true},
        {"other description", Error(".\\T3Prn", 1, "Open", 65004, Fatal, "two"), true},
        {"other component", Error(".\\T3Prn", 1, "Close", 65004, Fatal, "one"), false},
        {"other type", Error(".\\T3Prn", 1, "Open", 65004, Retry, "one"), false},
        {"other code", Error(".\\T3Prn", 1, "Open", 65003, Fatal, "one"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.name;
        // Both operators are checked on each pair, so a field added to one comparison but not to
        // the other is noticed.
        EXPECT_EQ(base != c.other, !c.equal) << c.name;
    }
}

// Two sets from different places make source (9) and origin (5) differ. A copy that ran set()
// again with the source site would lose the origin.
TEST(Error, CopiesCarryAllEightFields) {
    Error first;
    first.set(".\\T3Prn", 5, "GetStatus", 7008, User, "door");
    first.set(".\\TyxoBase", 9, "GetStatus", 7008, User, "door");
    Error copy(first);
    // The target begins with other values in all its fields, so one that the assignment skipped
    // would keep its stale content.
    Error assigned(".\\Stale", 77, "Stale", 1, Retry, "stale");
    assigned = first;
    for (const Error* e : {&copy, &assigned}) {
        EXPECT_EQ(e->sourceFile, ".\\TyxoBase");
        EXPECT_EQ(e->sourceLine, 9);
        EXPECT_EQ(e->originFile, ".\\T3Prn");
        EXPECT_EQ(e->originLine, 5);
        EXPECT_EQ(e->component, "GetStatus");
        EXPECT_EQ(e->getId(), 7008) << "expected 7008 \"Door open.\"";
        EXPECT_EQ(e->getType(), User);
        EXPECT_EQ(e->getDescription(), "door");
    }
    // Both sides of the assignment are one object. An operator that cleared its target before
    // reading the source would lose the origin and the code here.
    Error& self = assigned;
    assigned = self;  // assignment to itself changes nothing
    EXPECT_EQ(assigned.originFile, ".\\T3Prn");
    EXPECT_EQ(assigned.getId(), 7008);
}

// A null description is stored as an empty string. Code 0 alone makes the Error clear, so a clear
// Error can still carry a component; reset() is the call that empties the texts too.
TEST(Error, RaiseFormLeavesTheSiteEmpty) {
    Error error("Open", 65001, Fatal, nullptr);
    EXPECT_EQ(error.sourceFile, "");
    EXPECT_EQ(error.sourceLine, 0);
    EXPECT_EQ(error.component, "Open");
    EXPECT_EQ(error.getDescription(), "");
    error.setErrorCode(0);
    EXPECT_TRUE(error.isClear());
    EXPECT_EQ(error.component, "Open") << "setErrorCode replaces the code alone";
}

// Numbers that match no named type, here 3 and -1, still give a printable string, so the result
// can go straight into a message.
TEST(Error, TypeNames) {
    struct Case {
        int32_t type;
        const char* name;
    } cases[] = {{Retry, "Retry"}, {User, "User"}, {Fatal, "Fatal"}, {3, "Unknown"}, {-1, "Unknown"}};
    for (const Case& c : cases) EXPECT_STREQ(Error::getTypeName(c.type), c.name) << c.type;
}

// The upper half is fixed, 0x8004 or 0xC000, and the lower half is the code cut to 16 bits. 65536
// + 7008 is 0x11B60; without the top bit 0x1B60 remains, giving 0x80041B60. Codes that are 65536
// apart therefore can't be told apart afterwards.
TEST(Error, CodesKeepTheirLow16BitsInHResultAndMessageId) {
    struct Case {
        int32_t code;
        uint32_t hresult, messageId;
    } cases[] = {
        {0, 0x80040000u, 0xC0000000u},
        {65001, 0x8004FDE9u, 0xC000FDE9u},
        {65535, 0x8004FFFFu, 0xC000FFFFu},
        {65536, 0x80040000u, 0xC0000000u},
        {65536 + 7008, 0x80041B60u, 0xC0001B60u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HResultOf(c.code), c.hresult) << c.code;
        EXPECT_EQ(MessageIdOf(c.code), c.messageId) << c.code;
    }
}

}  // namespace
}  // namespace tyxo
