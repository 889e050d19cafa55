// The checks before a job is built: print type against firmware, ribbon and model, image bit
// depth, magnetic encoding type, and the track texts with what they store in the job record.
#include "printer/Helpers.h"

#include "core/ConfigurationVariables.h"
#include "core/Error.h"
#include "core/JobVariables.h"
#include "printer/HelpersWiring.h"
#include "printer/T3Prn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeDeviceStream.h"
#include "tests/support/ReplyBlocks.h"
#include "tests/support/StatusText.h"

namespace tyxo {
namespace {

using test::ExpectCode;

// Handed to every check as the caller's name and expected back in the error's component field.
constexpr const char* kMethod = "PrintGraphicsLayer";

class HelpersValidationTest : public ::testing::Test {
protected:
    HelpersValidationTest() : link("USB"), olderPrinter(&link), modernLink("USB"), modernPrinter(&modernLink) {}

    // The printer model learns from its version reply whether it speaks the extended commands.
    void SetUp() override {
        test::DeviceInfoBlockFields fields;
        fields.model = "Tyxo31";
        // Three replies are queued before the query: the version text, a status block and a device
        // information block, each closed by the ACK byte 0x06. Their order has to follow the order
        // in which GetDeviceInfo asks.
        modernLink.answerNextStatusQuery({{"Tyxo31 V02.00.00\x06"}});
        modernLink.answerNextStatusQuery({{test::BuildStatusBlock({}) + "\x06"}});
        modernLink.answerNextStatusQuery({{test::BuildDeviceInfoBlock(fields) + "\x06"}});
        CommandStatus status{};
        Error error;
        modernPrinter.GetDeviceInfo(status, error, false, false);
        ExpectCode(error, 0);
        // Asserted rather than expected, because the print type table means nothing unless the two
        // models differ in this.
        ASSERT_TRUE(modernPrinter.SupportsExtCmds());
        ASSERT_FALSE(olderPrinter.SupportsExtCmds());
        // Empties the device record in the shared configuration after the query, so that tests
        // start with only the firmware and model they set themselves.
        config.ClearDevInfoStruct();
    }

    // Compares all four parts of a refusal: the code, the type that tells the caller whether to
    // retry, the component and the exact text. Some texts end with a newline, which counts.
    void expectRefusal(const Error& error, int32_t code, ErrorType type, const std::string& text) {
        ExpectCode(error, code);
        EXPECT_EQ(error.getType(), type) << Error::getTypeName(error.getType());
        EXPECT_EQ(error.component, kMethod);
        EXPECT_EQ(error.getDescription(), text);
    }

    test::FakeDeviceStream link;
    T3Prn olderPrinter;
    test::FakeDeviceStream modernLink;
    T3Prn modernPrinter;
    ConfigurationVariables config;
    JobVariables job;
    Helpers helpers;
    HelpersWiring wiring{helpers, {.config = &config, .jobVars = &job}, {&olderPrinter, &modernPrinter}};
};

TEST(HelpersPrintTypeName, NamesEachPrintType) {
    const char* kNames[] = {"Color",   "Unknown",   "MonoK",         "Overlay",   "Unknown",
                            "GrayDye", "MonoWhite", "MonoWhiteHigh", "MonoKHigh", "Unknown"};
    // Types 1, 4 and 9 have no name. The largest unsigned value is tried as well, since a table
    // lookup without a bounds check would read far outside.
    for (uint32_t type = 0; type < 10; ++type) EXPECT_EQ(Helpers::GetPrintTypeName(type), kNames[type]) << type;
    EXPECT_EQ(Helpers::GetPrintTypeName(0xFFFFFFFFu), "Unknown");
}

// ------------------------------------------------------------------ print type

TEST_F(HelpersValidationTest, PrintTypeAgainstFirmwareRibbonAndModel) {
    const struct {
        uint32_t printType;
        bool extendedCommands;
        const char* ribbon;
        const char* model;
        int32_t code;  // 0: accepted
        const char* text;
    } kCases[] = {
        {8, false, "Mono Black", "Tyxo32C", 65008,
         "Selected printType 'MonoKHigh' is not valid with current printer firmware: '01.98.00'.\n"},
        {7, false, "", "Tyxo32C", 65008,
         "Selected printType 'MonoWhiteHigh' is not valid with current printer firmware: '01.98.00'.\n"},
        {7, true, "Mono White", "Tyxo31", 65008,
         "Selected printType 'MonoWhiteHigh' is not valid with printer model 'Tyxo31'.\n"},
        {8, true, "YMCKO", "Tyxo31", 65025,
         "Selected printType 'MonoKHigh' is not valid with installed 'YMCKO' ribbon.\n"},
        {7, true, "Mono White", "Tyxo32C", 0, ""},
        {8, true, "MONO BLACK", "Tyxo32C", 0, ""},
        {0, false, "YMCKO", "Tyxo31", 0, ""},
        {0, false, "Half YMC", "Tyxo31", 0, ""},
        {0, false, "HALF", "Tyxo31", 0, ""},
        {0, false, "", "Tyxo31", 65025, "Selected printType 'Color' is not valid with installed 'Unknown' ribbon.\n"},
        {0, false, "UNKNOWN", "Tyxo31", 65025,
         "Selected printType 'Color' is not valid with installed 'UNKNOWN' ribbon.\n"},
        {0, false, "KRO", "Tyxo31", 65025, "Selected printType 'Color' is not valid with installed 'KRO' ribbon.\n"},
        {2, false, "KRO", "Tyxo31", 0, ""},
        {2, false, "YMCUVK", "Tyxo31", 0, ""},
        {2, false, "KdO", "Tyxo31", 65025, "Selected printType 'MonoK' is not valid with installed 'KdO' ribbon.\n"},
        {3, false, "KDO", "Tyxo31", 0, ""},
        {3, false, "YMC", "Tyxo31", 65025, "Selected printType 'Overlay' is not valid with installed 'YMC' ribbon.\n"},
        {5, false, "", "Tyxo31", 0, ""},
        {5, false, "KRO", "Tyxo31", 0, ""},
        {6, false, "Mono White", "Tyxo31", 0, ""},
        {6, false, "YMCKO", "Tyxo31", 65025,
         "Selected printType 'MonoWhite' is not valid with installed 'YMCKO' ribbon.\n"},
        {4, false, "", "Tyxo31", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Helpers::GetPrintTypeName(c.printType) + " on '" + c.ribbon + "', model " + c.model +
                     (c.extendedCommands ? ", extended commands" : ", older firmware"));
        wiring.use(c.extendedCommands ? modernPrinter : olderPrinter);
        config.devInfo.firmwareVersion = c.extendedCommands ? "02.00.00" : "01.98.00";
        config.devInfo.model = c.model;
        config.ribbonInfo.description = c.ribbon;
        Error error;
        helpers.ValidatePrintType(Helpers::GetPrintTypeName(c.printType), c.printType, kMethod, error);
        if (c.code == 0) {
            ExpectCode(error, 0);
        } else {
            expectRefusal(error, c.code, Fatal, c.text);
        }
    }
}

// ------------------------------------------------------------------ bit depth

std::vector<uint8_t> BmpHeader(uint8_t bits, size_t size = 54) {
    // All bytes but the signature and the bit count are zero, so a check that looked at other
    // header fields would find nothing useful. The size has to be at least 2 for the signature.
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The bit count is a little-endian 16-bit field at offset 28; its high byte stays zero. A
    // header of 28 bytes ends at offset 27 and so lacks the field entirely, which is the
    // shortest-by-one case in the table.
    if (size > 28) bytes[28] = bits;
    return bytes;
}

TEST_F(HelpersValidationTest, ImageBitDepthMustSuitThePrintType) {
    // Color needs 24 bits, GrayDye 8, MonoK and Overlay 1. Types 6 and 8 have no required depth,
    // which is why 32 and 24 bits pass there and why even a 20-byte header is accepted.
    const struct {
        uint32_t printType;
        std::vector<uint8_t> image;
        const char* text;  // empty: accepted
    } kCases[] = {
        {0, BmpHeader(24), ""},
        {0, BmpHeader(8), "Invalid image bit count, printType of Color must be 24 bits per pixel."},
        {5, BmpHeader(8), ""},
        {5, BmpHeader(24), "Invalid image bit count, printType of GrayDye must be 8 bits per pixel."},
        {2, BmpHeader(1), ""},
        {2, BmpHeader(24), "Invalid image bit count, printType of MonoK must be 1 bit per pixel."},
        {3, BmpHeader(1), ""},
        {3, BmpHeader(8), "Invalid image bit count, printType of Overlay must be 1 bit per pixel."},
        {6, BmpHeader(32), ""},
        {8, BmpHeader(24), ""},
        // Too short to hold the bit-count field: a tested type is refused, others not read.
        {0, BmpHeader(24, 20), "Invalid image bit count, printType of Color must be 24 bits per pixel."},
        {2, BmpHeader(1, 28), "Invalid image bit count, printType of MonoK must be 1 bit per pixel."},
        {6, BmpHeader(0, 20), ""},
        {3, {}, "Invalid image bit count, printType of Overlay must be 1 bit per pixel."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Helpers::GetPrintTypeName(c.printType) + ", " + std::to_string(c.image.size()) + " bytes");
        Error error;
        // An empty image is passed as an explicit null pointer with size 0, because data() on an
        // empty vector may or may not be null. The check has to look at the size before it reads.
        Helpers::ValidateImageBpp(c.image.empty() ? nullptr : c.image.data(), c.image.size(),
                                  Helpers::GetPrintTypeName(c.printType), c.printType, kMethod, error);
        if (*c.text == '\0') {
            ExpectCode(error, 0);
        } else {
            // The type here is Retry, while a wrong print type or encoding type is Fatal.
            expectRefusal(error, 65008, Retry, c.text);
        }
    }
}

// ------------------------------------------------------------------ encoding type

TEST_F(HelpersValidationTest, EncodingTypeMustBeOneTheEncoderSupports) {
    // Type 0 needs "iso" in the encoder's format and type 1 needs "jis"; "iso/jis" satisfies type
    // 1, so the format is searched rather than compared whole. An empty format refuses both. Type
    // 2 is not checked against the format at all.
    const struct {
        const char* format;
        int32_t encodingType;
        const char* text;  // empty: accepted
    } kCases[] = {
        {"iso", 0, ""},
        {"iso", 1, "Invalid magnetic encoding type: JIS."},
        {"jis", 1, ""},
        {"jis", 0, "Invalid magnetic encoding type: ISO."},
        {"", 0, "Invalid magnetic encoding type: ISO."},
        {"", 1, "Invalid magnetic encoding type: JIS."},
        {"iso/jis", 1, ""},
        {"", 2, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("format '") + c.format + "', type " + std::to_string(c.encodingType));
        config.magEncoderInfo.format = c.format;
        Error error;
        helpers.validateMagEncoderType(c.encodingType, kMethod, error);
        if (*c.text == '\0') {
            ExpectCode(error, 0);
        } else {
            expectRefusal(error, 65008, Fatal, c.text);
        }
    }
}

// ------------------------------------------------------------------ track texts

struct TrackCase {
    // Names the row in a failure message.
    const char* what;
    int16_t encodingType;
    const char* format;
    // The inputs are wide because ConvertTrackData takes wide text; the stored texts below are
    // narrow, as the job record keeps them.
    std::wstring track1, track2, track3;
    const char* text;  // empty: accepted
    // What the job record must hold afterwards. Empty means nothing was stored, which can also be
    // so for an accepted row.
    std::string stored1, stored2, stored3;
};

TEST_F(HelpersValidationTest, TrackTextsAreCheckedAndTheAcceptedOnesStored) {
    // The longest accepted lengths: 76 characters for an ISO track 1 and 69 for a JIS one. Track 2
    // takes 37 and track 3 takes 104. The table tries each limit and, beside it, one character
    // more.
    const std::wstring max1Iso(76, L'A'), max1Jis(69, L'A');
    // The rows fix the order of work. All lengths are checked first: with "?" in track 1 and 105
    // characters in track 3, the length is reported. Then each track is checked and stored in
    // turn, so "NAME", "12A", "123" leaves NAME stored, fails on track 2 and never reaches track
    // 3. ISO track 1 is capitalised first, JIS is not. U+0141 has the low byte 0x41, 'A', and
    // U+0131 has 0x31, '1', so narrowing before the check would wrongly accept them.
    const TrackCase kCases[] = {
        {"longest ISO track 1", 0, "iso", max1Iso, L"", L"", "", std::string(76, 'A'), "", ""},
        {"ISO track 1 too long", 0, "iso", max1Iso + L"A", L"", L"", "Track 1 data length (77) is invalid.", "", "",
         ""},
        {"longest JIS track 1", 1, "jis", max1Jis, L"", L"", "", std::string(69, 'A'), "", ""},
        {"JIS track 1 too long", 1, "jis", max1Jis + L"A", L"", L"", "Track 1 data length (70) is invalid.", "", "",
         ""},
        {"track 2 too long", 0, "iso", L"", std::wstring(38, L'1'), L"", "Track 2 data length (38) is invalid.", "",
         "", ""},
        {"track 3 too long", 0, "iso", L"", L"", std::wstring(105, L'1'), "Track 3 data length (105) is invalid.",
         "", "", ""},
        {"a length refusal comes before any set check", 0, "iso", L"?", L"", std::wstring(105, L'1'),
         "Track 3 data length (105) is invalid.", "", "", ""},
        {"all three at their longest", 0, "iso", L"", std::wstring(37, L'9'), std::wstring(104, L'0'), "", "",
         std::string(37, '9'), std::string(104, '0')},
        {"lowercase ISO track 1 becomes capitals", 0, "iso", L"abc xyz 123", L"", L"", "", "ABC XYZ 123", "", ""},
        {"lowercase JIS track 1 is refused", 1, "jis", L"abc", L"", L"", "Track 1 data is invalid.", "", "", ""},
        {"every track 1 character", 0, "iso", L" !\"#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_",
         L"0123456789:;<=>", L"0123456789:;<=>", "",
         " !\"#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_", "0123456789:;<=>", "0123456789:;<=>"},
        {"a question mark in track 1", 0, "iso", L"AB?", L"", L"", "Track 1 data is invalid.", "", "", ""},
        {"a backslash in track 1", 0, "iso", L"A\\B", L"", L"", "Track 1 data is invalid.", "", "", ""},
        {"track 2 with a separator", 0, "iso", L"", L"1234=5678", L"", "", "", "1234=5678", ""},
        {"a letter in track 2", 0, "iso", L"", L"1234A", L"", "Track 2 data is invalid.", "", "", ""},
        {"a question mark in track 3", 0, "iso", L"", L"", L"12?", "Track 3 data is invalid.", "", "", ""},
        // Characters whose low byte names an allowed one are still not allowed.
        {"U+0141 in track 1", 0, "iso", L"A\u0141B", L"", L"", "Track 1 data is invalid.", "", "", ""},
        {"U+0131 in track 2", 0, "iso", L"", L"12\u0131", L"", "Track 2 data is invalid.", "", "", ""},
        {"U+0141 in a JIS track 1", 1, "jis", L"\u0141", L"", L"", "Track 1 data is invalid.", "", "", ""},
        {"tracks before a refusal are stored", 0, "iso", L"NAME", L"12A", L"123", "Track 2 data is invalid.", "NAME",
         "", ""},
        {"JIS tracks are stored", 1, "jis", L"JIS 1", L"1234", L"5678", "", "JIS 1", "1234", "5678"},
        {"an encoder without iso checks lengths only", 0, "", L"abc?", L"X", L"Y", "", "", "", ""},
        {"another encoding type checks nothing", 2, "iso", std::wstring(200, L'?'), L"X", L"Y", "", "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Clears the tracks stored by the previous row. The encoding type is set afterwards so
        // that the reset can't undo it.
        job.Reset();
        job.jobVarsInfo.magEncodingType = c.encodingType;
        config.magEncoderInfo.format = c.format;
        Error error;
        helpers.ConvertTrackData(&c.track1, &c.track2, &c.track3, kMethod, error);
        if (*c.text == '\0') {
            ExpectCode(error, 0);
        } else {
            expectRefusal(error, 65008, Retry, c.text);
        }
        // The record is compared after refusals too, because tracks accepted before the failing
        // one stay in it.
        EXPECT_EQ(job.jobVarsInfo.track1, c.stored1);
        EXPECT_EQ(job.jobVarsInfo.track2, c.stored2);
        EXPECT_EQ(job.jobVarsInfo.track3, c.stored3);
    }
}

// Follows one job record through three calls: an accepted JIS job, a refused JIS job and an
// accepted ISO job. Only the first may change the coercivity from 1 to 0.
TEST_F(HelpersValidationTest, AnAcceptedJisJobIsEncodedAtLowCoercivity) {
    job.jobVarsInfo.magEncodingType = 1;
    job.jobVarsInfo.magCoercivity = 1;
    config.magEncoderInfo.format = "jis";
    const std::wstring track = L"1234";
    Error error;
    helpers.ConvertTrackData(&track, nullptr, nullptr, kMethod, error);
    ExpectCode(error, 0);
    EXPECT_EQ(job.jobVarsInfo.magCoercivity, 0) << "LowCo";
    EXPECT_EQ(job.jobVarsInfo.track1, "1234");

    // The accepted call has just set this to 0, so it goes back to 1; otherwise a refused call
    // that lowered it would go unnoticed.
    job.jobVarsInfo.magCoercivity = 1;
    const std::wstring refused = L"12?";
    helpers.ConvertTrackData(&refused, nullptr, nullptr, kMethod, error);
    ExpectCode(error, 65008);
    EXPECT_EQ(job.jobVarsInfo.magCoercivity, 1) << "a refused job keeps its coercivity";

    // Type and encoder format change together, since an ISO job on a "jis" encoder would store
    // nothing. The coercivity is still 1 from the refused call.
    job.jobVarsInfo.magEncodingType = 0;
    config.magEncoderInfo.format = "iso";
    // The earlier Error now holds 65008, so the ISO call gets one of its own.
    Error isoError;
    helpers.ConvertTrackData(&track, nullptr, nullptr, kMethod, isoError);
    ExpectCode(isoError, 0);
    EXPECT_EQ(job.jobVarsInfo.magCoercivity, 1) << "an ISO job keeps HighCo";
}

TEST_F(HelpersValidationTest, NullTracksCountAsEmpty) {
    config.magEncoderInfo.format = "iso";
    Error error;
    // A caller that encodes fewer than three tracks may pass null for the rest; null must neither
    // be dereferenced nor count as invalid data.
    helpers.ConvertTrackData(nullptr, nullptr, nullptr, kMethod, error);
    ExpectCode(error, 0);
    EXPECT_TRUE(job.jobVarsInfo.track1.empty() && job.jobVarsInfo.track2.empty() && job.jobVarsInfo.track3.empty());
}

TEST_F(HelpersValidationTest, NarrowTracksAreCheckedByteForByte) {
    config.magEncoderInfo.format = "iso";
    Error error;
    // This enters below the wide-text conversion, with bytes. 0xC1 without its top bit is 0x41,
    // 'A', so a comparison on seven bits would let it through.
    helpers.validateMagData("A\xC1", "", "", kMethod, error);
    expectRefusal(error, 65008, Retry, "Track 1 data is invalid.");
    // A second Error is needed because the first already holds the refusal.
    Error accepted;
    helpers.validateMagData("ABC", "1=2", "", kMethod, accepted);
    ExpectCode(accepted, 0);
    EXPECT_EQ(job.jobVarsInfo.track1, "ABC");
    EXPECT_EQ(job.jobVarsInfo.track2, "1=2");
}

TEST(HelpersCharacterSet, EveryCharacterMustBeInTheAlphabet) {
    // Empty text passes, as it has no character that could fall outside the alphabet.
    EXPECT_TRUE(Helpers::isInCharacterSet("", "0123"));
    EXPECT_TRUE(Helpers::isInCharacterSet("3210", "0123"));
    EXPECT_FALSE(Helpers::isInCharacterSet("0124", "0123"));
    // The length of 2 is given explicitly, because the constructor would otherwise stop at the
    // zero byte and test only "1". The zero must be refused, and not taken for the end of the
    // alphabet string.
    EXPECT_FALSE(Helpers::isInCharacterSet(std::string("1\0", 2), "0123"));
    // A byte above 127 has to match itself, whether char is signed or not.
    EXPECT_TRUE(Helpers::isInCharacterSet("\xE9", "\xE9"));
}

TEST(HelpersMagDataMissing, TheSelectedTracksMustAllBeEmpty) {
    // Only track 3 holds data.
    const bool kMissing[] = {false, true, true, true, false, false, false, false, false};
    for (int32_t source = 0; source <= 8; ++source) {
        EXPECT_EQ(Helpers::isMagDataMissing(source, "", "", "3"), kMissing[source]) << "data source " << source;
    }
    EXPECT_FALSE(Helpers::isMagDataMissing(7, "1", "", ""));
    // Tracks 1 and 3 hold data, but source 2 asks for track 2 alone, so the others can't stand in
    // for it.
    EXPECT_TRUE(Helpers::isMagDataMissing(2, "1", "", "3"));
    // -1 has every bit set and would select all three empty tracks in a plain mask test; as a
    // value out of range it must still give false.
    EXPECT_FALSE(Helpers::isMagDataMissing(-1, "", "", ""));
}

}  // namespace
}  // namespace tyxo
