// The message table carried by TyxoPrinter.dll: every status code's text read back
// from the built DLL, the way the event viewer and the library read it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "TestConfig.h"
#include "core/Error.h"
#include "core/StatusCodes.h"
#include "resources/StringIds.h"

namespace tyxo {
namespace {

// Checks the message table and one string resource of the built DLL against texts written out
// here, so a changed, lost or extra message fails a test. The DLL is loaded once for the suite as
// a data file, and the tests share its handle. Messages are read in two ways: through
// FormatMessage, as a consumer sees them, and by walking the stored resource, which shows the ids,
// block layout and encoding that FormatMessage hides. One list pairs literal codes with their
// texts, another pairs the named constants with theirs, so the table and the names are checked
// separately.
struct StatusText {
    // The bare status code. The tests hand it to MessageIdOf to get the id under which the table
    // stores the text.
    int32_t code;
    const char* text;  // area word, ": " and the text; the table adds "%1 " and CR LF
};

// Codes ascend, with gaps between the areas. Reserved codes such as 4004 and 7030 are listed too,
// because the table has entries for them. There are 270 rows; adding one changes the entry count
// expected below and may change the block count. Texts are not unique: 7025 and 7036 read the
// same, as do 7022 and 7040, so a text alone does not identify its code.
const StatusText kStatusTexts[] = {
    {0, "System: No error."},
    {1, "System: Printer powering up."},
    {2, "System: Boot region integrity error."},
    {3, "System: Program region integrity error."},
    {4, "System: Watchdog timer error."},
    {5, "System: Incompatible firmware upgrade attempted."},
    {6, "System: EP diagnostic mode error."},
    {7, "System: Firmware upgrade failed."},
    {8, "System: Critical error."},
    {1001, "VRY: Invalid command."},
    {1002, "VRY: Command processing error."},
    {1003, "VRY: Job Control XML parse error."},
    {1004, "VRY: Job already open."},
    {1005, "VRY: Invalid job ID."},
    {1006, "VRY: Invalid DRAVIK version."},
    {1007, "VRY: Number of requested copies out-of-range."},
    {1008, "VRY: Command identifier 'KLD1' not found."},
    {1009, "VRY: No XML data received."},
    {1010, "VRY: No job type received."},
    {1011, "VRY: Unknown job type received."},
    {1012, "VRY: Data decryption error."},
    {1013, "VRY: No magnetic encoder installed."},
    {2001, "Imaging: Image to print area error."},
    {2002, "Imaging: Print to media area error."},
    {2003, "Imaging: Font render error."},
    {2004, "Imaging: Drawing render error."},
    {2005, "Imaging: Invalid image processing data."},
    {2006, "Imaging: Error receiving IPD."},
    {2007, "Imaging: Error sending IPD to job scheduler."},
    {2008, "Imaging: Received incomplete image data."},
    {2009, "Imaging: Image processing aborted."},
    {3001, "VRX: Printer offline."},
    {3002, "VRX: Printer busy."},
    {3003, "VRX: Invalid VRX command."},
    {3004, "VRX: Invalid VRX sub-command."},
    {3005, "VRX: Invalid VRX parameter (1)."},
    {3006, "VRX: Invalid VRX parameter (2)."},
    {3007, "VRX: Invalid VRX parameter (3)."},
    {3008, "VRX: Command processing error."},
    {3009, "VRX: Response too large for host."},
    {3010, "VRX: Host write occurred when host read expected."},
    {3011, "VRX: Host read occurred when host write expected."},
    {3012, "VRX: Data less than specified in header."},
    {3013, "VRX: Data more than specified in header."},
    {3014, "VRX: Communication synch error."},
    {3015, "VRX: End Action error."},
    {3016, "VRX: Cancel Action error."},
    {3017, "VRX: No Start Action."},
    {3018, "VRX: Start Action already called."},
    {3019, "VRX: Job data error."},
    {3020, "VRX: Memory-pool allocation error."},
    {3021, "VRX: XML parse error."},
    {3022, "VRX: Invalid payload length."},
    {3023, "VRX: HMAC missing."},
    {3024, "VRX: Invalid payload content."},
    {3025, "VRX: Device reservation failed."},
    {4001, "Media: Out of cards."},
    {4002, "Media: Invalid card type."},
    {4003, "Media: Card jam."},
    {4004, "Media: Reserved."},
    {4005, "Media: Reserved."},
    {4006, "Media: Reserved."},
    {4007, "Media: Reserved."},
    {4008, "Media: Reserved."},
    {4009, "Media: Reserved."},
    {4010, "Media: Out of retransfer media."},
    {4011, "Media: Invalid retransfer media."},
    {4012, "Media: Retransfer media jam."},
    {4013, "Media: Retransfer media motion error."},
    {4014, "Media: Card not detected."},
    {4015, "Media: Insert card timeout."},
    {4016, "Media: Card feeder is empty."},
    {4017, "Media: Invalid retransfer media MAC."},
    {5001, "Donor: Out of ribbon."},
    {5002, "Donor: Invalid ribbon."},
    {5003, "Donor: Ribbon jam."},
    {5004, "Donor: Ribbon motion error."},
    {5005, "Donor: Ribbon ADC error."},
    {5006, "Donor: Ribbon BEMF error."},
    {5007, "Donor: Ribbon color detection error."},
    {5008, "Donor: Invalid ribbon MAC."},
    {6001, "Memory: Out of RAM."},
    {6002, "Memory: Out of external flash."},
    {6003, "Memory: Out of internal flash."},
    {6004, "Memory: Out of NVM."},
    {6005, "Memory: Data store error."},
    {6006, "Memory: Data delete error."},
    {6007, "Memory: Font store error."},
    {6008, "Memory: Font delete error."},
    {6009, "Memory: Program FPGA failure."},
    {6010, "Memory: Erase FPGA failure."},
    {6011, "Memory: Program EP failure."},
    {6012, "Memory: Erase EP failure."},
    {6013, "Memory: Program IP failure."},
    {6014, "Memory: Erase IP failure."},
    {6015, "Memory: Pool allocation error."},
    {6016, "Memory: Pool de-allocation error."},
    {6017, "Memory: NVM EP communication error."},
    {6018, "Memory: NVM CRC error."},
    {6019, "Memory: NVM access error."},
    {6020, "Memory: NVM initialization error."},
    {6021, "Memory: NVM backup error."},
    {6022, "Memory: NVM restore error."},
    {6023, "Memory: NVM open or close error."},
    {6024, "Memory: NVM program backup error."},
    {6025, "Memory: NVM erase backup error."},
    {7001, "Engine: Card feed error."},
    {7002, "Engine: Card cleaning error."},
    {7003, "Engine: Printhead cable disconnected."},
    {7004, "Engine: Card eject error."},
    {7005, "Engine: Printhead temperature too high."},
    {7006, "Engine: Printhead temperature too low."},
    {7007, "Engine: Protocol error."},
    {7008, "Engine: Door open."},
    {7009, "Engine: Invalid EP script."},
    {7010, "Engine: Printhead CAM home error."},
    {7011, "Engine: Transfer rollers temperature too high."},
    {7012, "Engine: Transfer rollers temperature too low."},
    {7013, "Engine: Motor voltage range error."},
    {7014, "Engine: EP script processing error."},
    {7015, "Engine: Mag retrace error."},
    {7016, "Engine: Card transfer error."},
    {7017, "Engine: Card reject error."},
    {7018, "Engine: SmartCard positioning error."},
    {7019, "Engine: EP script content error."},
    {7020, "Engine: EP script transmission error."},
    {7021, "Engine: Print path initialization error."},
    {7022, "Engine: Flipper initialization error."},
    {7023, "Engine: SmartCard cam error."},
    {7024, "Engine: Options module card jam."},
    {7025, "Engine: Print path card jam."},
    {7026, "Engine: Flipper card jam."},
    {7027, "Engine: Media drawer open."},
    {7028, "Engine: Feeder door open."},
    {7029, "Engine: Flipper move failure."},
    {7030, "Engine: Reserved."},
    {7031, "Engine: Reserved."},
    {7032, "Engine: ATM card jam."},
    {7033, "Engine: Reserved."},
    {7034, "Engine: Reject bin full."},
    {7035, "Engine: Magnetic encoder card jam."},
    {7036, "Engine: Print path card jam."},
    {7037, "Engine: Print synchronization card jam."},
    {7038, "Engine: Print entrance card jam."},
    {7039, "Engine: Print exit blocked, remove card."},
    {7040, "Engine: Flipper initialization error."},
    {7041, "Engine: Printhead initialization error."},
    {7042, "Engine: Print path initialization error."},
    {7043, "Engine: Options module initialization error."},
    {7044, "Engine: SmartCard initialization error."},
    {8001, "OCP: Unresponsive."},
    {8002, "OCP: Transmit error."},
    {9001, "Mag: Read error."},
    {9002, "Mag: Write verification error."},
    {9003, "Mag: Receive error."},
    {9004, "Mag: No magnetic stripe detected."},
    {9105, "Mag: No magnetic data read."},
    {9106, "Mag: Encoder not responding."},
    {10001, "Contact: Read error."},
    {10002, "Contact: Write verification error."},
    {11001, "Contactless: Read error."},
    {11002, "Contactless: Write verification error."},
    {12001, "USB: Locked."},
    {12002, "USB: Open failed."},
    {12003, "USB: Handle error."},
    {12004, "USB: Message short."},
    {12005, "USB: Message error."},
    {12006, "USB: Payload pending."},
    {12007, "USB: Payload too big."},
    {12008, "USB: Restart."},
    {12009, "USB: Synchronization error."},
    {13001, "Job: Create job error."},
    {13002, "Job: Queue error."},
    {13003, "Job: Action ID not found."},
    {13004, "Job: Insufficient memory available to accept job."},
    {13005, "Job: EP Processing error."},
    {13006, "Job: Job cancelled."},
    {13007, "Job: Job aborted."},
    {13008, "Job: Job buffer full."},
    {14001, "HCB: Control board missing."},
    {14002, "HCB: Bulb error."},
    {14003, "HCB: Sensor error."},
    {14004, "HCB: Bootloader mode - Firmware reload may be required."},
    {15001, "MAB: Control board missing."},
    {15002, "MAB: Bootloader mode - Firmware reload may be required."},
    {16001, "Security: Invalid passkey."},
    {16002, "Security: Invalid crypto key."},
    {16003, "Security: Authentication failed."},
    {16004, "Security: Invalid printer data."},
    {16005, "Security: Invalid HMAC."},
    {16006, "Security: Unsupported action."},
    {17001, "Laminator: Missing laminator."},
    {17002, "Laminator: Initialization error."},
    {17003, "Laminator: Unknown error."},
    {17004, "Laminator: Media authentication board missing."},
    {17005, "Laminator: Top laminate feed error."},
    {17006, "Laminator: Bottom laminate feed error."},
    {17007, "Laminator: Top laminate registration error."},
    {17008, "Laminator: Staging error."},
    {17009, "Laminator: Early card jam."},
    {17010, "Laminator: Mid card jam."},
    {17011, "Laminator: Late card jam."},
    {17012, "Laminator: Poll timeout."},
    {17013, "Laminator: Top heater error - Power off printer and correct problem."},
    {17014, "Laminator: Bottom heater error - Power off printer and correct problem."},
    {17015, "Laminator: Top heater over temperature - Power off printer and correct problem."},
    {17016, "Laminator: Bottom heater over temperature - Power off printer and correct problem."},
    {17017, "Laminator: Top cutter stall - Power off printer and correct problem."},
    {17018, "Laminator: Bottom cutter stall - Power off printer and correct problem."},
    {17019, "Laminator: Top cutter failure - Power off printer and correct problem."},
    {17020, "Laminator: Bottom cutter failure - Power off printer and correct problem."},
    {17021, "Laminator: Top sensor failure - Power off printer and correct problem."},
    {17022, "Laminator: Bottom sensor failure - Power off printer and correct problem."},
    {17023, "Laminator: Fan failure - Power off printer and correct problem."},
    {17024, "Laminator: EEPROM corrupt."},
    {17025, "Laminator: Reserved."},
    {17026, "Laminator: Out of top and bottom laminate."},
    {17027, "Laminator: Out of top laminate."},
    {17028, "Laminator: Out of bottom laminate."},
    {17029, "Laminator: Invalid top laminate."},
    {17030, "Laminator: Invalid bottom laminate."},
    {17031, "Laminator: Bottom laminate registration error."},
    {17032, "Laminator: Remove top laminate."},
    {17033, "Laminator: Remove bottom laminate."},
    {17034, "Laminator: Remove top and bottom laminate."},
    {17035, "Laminator: Reserved."},
    {17036, "Laminator: Reserved."},
    {17037, "Laminator: Reserved."},
    {17038, "Laminator: Door open."},
    {17039, "Laminator: Reserved."},
    {17040, "Laminator: Initializing."},
    {17041, "Laminator: Bootloader mode - Firmware reload may be required."},
    {17042, "Laminator: MAB Bootloader mode - Firmware reload may be required."},
    {18001, "Ethernet: Open failed."},
    {19001, "WIFI: Open failed."},
    {19002, "WIFI: Access point missing."},
    {19003, "WIFI: Link lost."},
    {19004, "WIFI: Incompatible configuration."},
    {19005, "WIFI: Association failed."},
    {19006, "WIFI: Connection failed."},
    {65001, "SDK: Device not open."},
    {65002, "SDK: Device already open."},
    {65003, "SDK: Device not available."},
    {65004, "SDK: Device not responding."},
    {65005, "SDK: Bad VRX response signature."},
    {65006, "SDK: Bad VRX Command echo."},
    {65007, "SDK: Insufficient data received from device."},
    {65008, "SDK: Invalid argument."},
    {65009, "SDK: Path to XML element not found."},
    {65010, "SDK: XML Parse error."},
    {65011, "SDK: Empty/Invalid Data Structure."},
    {65012, "SDK: Buffer overflow."},
    {65013, "SDK: SmartCard Encoder is not available."},
    {65014, "SDK: Encryption error."},
    {65015, "SDK: Job Status Error."},
    {65016, "SDK: Dual sided printing not supported."},
    {65017, "SDK: Unable to obtain exclusive access to device."},
    {65018, "SDK: Device in session with another host."},
    {65019, "SDK: Invalid device for requested operation."},
    {65020, "SDK: Passphrase or security key required for requested operation."},
    {65021, "SDK: Memory allocation error."},
    {65022, "SDK: No devices found."},
    {65023, "SDK: Disconnect error."},
    {65024, "SDK: Wi-Fi not available."},
    {65025, "SDK: Invalid media for requested operation."},
    {65026, "SDK: Requested operation timed out."},
    {65027, "SDK: Error writing data."},
    {65028, "SDK: Unexpected command response."},
    {65029, "SDK: Invalid operation."},
    {65535, "SDK: Unexpected error."},
};

// Entries 256-260 are no status texts: the event category and the insertion
// templates of the generic events, stored as given.
const struct {
    // Low part of the message id. The tests add 0xC0000000, so 257 is stored as 0xC0000101. These
    // numbers lie in the gap between status codes 8 and 1001 and clash with no row above.
    uint32_t id;
    // The text as stored, with "%r" still two characters and the numbered insertions still open.
    // 259 and 260 hold the same template under two ids.
    const wchar_t* text;
} kTemplates[] = {
    {256, L"None\r\n"},
    {257, L"%1%r\r\n"},
    {258, L"%1%r%2%r\r\n"},
    {259, L"%1%r%2%r%3%r\r\n"},
    {260, L"%1%r%2%r%3%r\r\n"},
};

// Each name of core/StatusCodes.h with the text its code must have, written out here.
const struct {
    // Taken from the constant, not from a literal: a constant with a wrong number is looked up
    // under that number and brings back whatever that entry holds.
    int32_t code;
    // Used in the failure message alone, since the name of a constant is gone once its value is
    // stored.
    const char* name;
    // Includes the area word, which matters where areas share a wording: "Command processing
    // error." stands under VRY at 1002 and under VRX at 3008, and the prefix says which of the two
    // is meant.
    const char* text;
} kNamedCodes[] = {
    {status::NoMagneticEncoder, "NoMagneticEncoder", "VRY: No magnetic encoder installed."},
    {status::PrinterBusy, "PrinterBusy", "VRX: Printer busy."},
    {status::CommandProcessingError, "CommandProcessingError", "VRX: Command processing error."},
    {status::MemoryPoolAllocation, "MemoryPoolAllocation", "VRX: Memory-pool allocation error."},
    {status::OutOfCards, "OutOfCards", "Media: Out of cards."},
    {status::OutOfRibbon, "OutOfRibbon", "Donor: Out of ribbon."},
    {status::InvalidRibbon, "InvalidRibbon", "Donor: Invalid ribbon."},
    {status::RibbonMotionError, "RibbonMotionError", "Donor: Ribbon motion error."},
    {status::DoorOpen, "DoorOpen", "Engine: Door open."},
    {status::PrintPathCardJam, "PrintPathCardJam", "Engine: Print path card jam."},
    {status::FeederDoorOpen, "FeederDoorOpen", "Engine: Feeder door open."},
    {status::PrintExitBlocked, "PrintExitBlocked", "Engine: Print exit blocked, remove card."},
    {status::NoMagneticDataRead, "NoMagneticDataRead", "Mag: No magnetic data read."},
    {status::CreateJobError, "CreateJobError", "Job: Create job error."},
    {status::QueueError, "QueueError", "Job: Queue error."},
    {status::ActionIdNotFound, "ActionIdNotFound", "Job: Action ID not found."},
    {status::JobBufferFull, "JobBufferFull", "Job: Job buffer full."},
    {status::DeviceNotOpen, "DeviceNotOpen", "SDK: Device not open."},
    {status::DeviceAlreadyOpen, "DeviceAlreadyOpen", "SDK: Device already open."},
    {status::DeviceNotAvailable, "DeviceNotAvailable", "SDK: Device not available."},
    {status::DeviceNotResponding, "DeviceNotResponding", "SDK: Device not responding."},
    {status::InsufficientData, "InsufficientData", "SDK: Insufficient data received from device."},
    {status::InvalidArgument, "InvalidArgument", "SDK: Invalid argument."},
    {status::EmptyDataStructure, "EmptyDataStructure", "SDK: Empty/Invalid Data Structure."},
    {status::BufferOverflow, "BufferOverflow", "SDK: Buffer overflow."},
    {status::NoSmartCardEncoder, "NoSmartCardEncoder", "SDK: SmartCard Encoder is not available."},
    {status::JobStatusError, "JobStatusError", "SDK: Job Status Error."},
    {status::NotDualSided, "NotDualSided", "SDK: Dual sided printing not supported."},
    {status::NoExclusiveAccess, "NoExclusiveAccess", "SDK: Unable to obtain exclusive access to device."},
    {status::InvalidDevice, "InvalidDevice", "SDK: Invalid device for requested operation."},
    {status::MemoryAllocation, "MemoryAllocation", "SDK: Memory allocation error."},
    {status::InvalidMedia, "InvalidMedia", "SDK: Invalid media for requested operation."},
    {status::TimedOut, "TimedOut", "SDK: Requested operation timed out."},
    {status::WriteError, "WriteError", "SDK: Error writing data."},
    {status::UnexpectedResponse, "UnexpectedResponse", "SDK: Unexpected command response."},
    {status::InvalidOperation, "InvalidOperation", "SDK: Invalid operation."},
    {status::Unexpected, "Unexpected", "SDK: Unexpected error."},
};

// Fixture that holds the DLL handle and the two readers. format answers for one id that the caller
// already knows; readRawTable lists what is stored, and so can reveal entries that no test asked
// for.
class TyxoMessagesTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. LOAD_LIBRARY_AS_DATAFILE maps the file
    // without calling its DllMain or loading its imports, so the DLL's code and dependencies play
    // no part. The handle serves resource calls, not GetProcAddress.
    static void SetUpTestSuite() { sModule = ::LoadLibraryExA(TYXO_TEST_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE); }
    // Runs once, after the last test. The handle is null if the load failed, hence the check, and
    // it is reset so that no stale handle stays in the static.
    static void TearDownTestSuite() {
        if (sModule) ::FreeLibrary(sModule);
        sModule = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies use sModule
    // unchecked. With a null module the Windows calls would search the test executable instead and
    // give misleading answers.
    void SetUp() override { ASSERT_NE(sModule, nullptr) << "cannot load " << TYXO_TEST_DLL_PATH; }

    // FormatMessage of one message id, insertions left alone; empty when absent.
    static std::string format(uint32_t id) {
        char* buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text and writes its address
        // through the buffer parameter, hence the cast of a char** to LPSTR and the size 0.
        // FORMAT_MESSAGE_IGNORE_INSERTS leaves "%1" in place; without it the call would want
        // insertion arguments, and none are passed. The returned length excludes the closing zero
        // and is 0 on failure.
        const DWORD length = ::FormatMessageA(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, sModule,
            id, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
        // Copied before the buffer is freed. A failed call becomes an empty string, so a missing
        // entry shows up in the caller as a text mismatch.
        std::string text = (length && buffer) ? std::string(buffer, length) : std::string();
        // A buffer that FormatMessage allocated has to go back through LocalFree; delete or free
        // would use another allocator.
        if (buffer) ::LocalFree(buffer);
        return text;
    }

    // What one walk over the stored table finds. The ids are full 32-bit message ids, not status
    // codes, so a lookup needs the 0xC0000000 part.
    struct RawTable {
        // The count in the resource header. One block covers the ids from its LowId to its HighId
        // without a gap.
        DWORD blocks = 0;
        // Text by message id, with trailing zeros removed and CR LF kept. If two blocks covered
        // the same id, the later text would replace the earlier.
        std::map<uint32_t, std::wstring> entries;
        // Ids whose entry is not flagged as UTF-16. Their texts still go into entries, read as
        // wide characters, so entries can be relied on only while this set is empty.
        std::set<uint32_t> nonUnicode;
    };

    // The message-table resource as stored: id 1, neutral language.
    static bool readRawTable(RawTable& table) {
        // The resource type and the id 1 are integers passed as pointers. The cast adapts the type
        // to the ANSI call and leaves the value alone.
        HRSRC found = ::FindResourceExA(sModule, reinterpret_cast<LPCSTR>(RT_MESSAGETABLE), MAKEINTRESOURCEA(1),
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
        if (!found) return false;
        HGLOBAL loaded = ::LoadResource(sModule, found);
        // Points into the mapped module: nothing has to be unlocked or freed, and the pointer is
        // good until TearDownTestSuite frees the library. That is why the texts are copied into
        // the table.
        const auto* base = static_cast<const BYTE*>(::LockResource(loaded));
        if (!base) return false;
        const auto* data = reinterpret_cast<const MESSAGE_RESOURCE_DATA*>(base);
        table.blocks = data->NumberOfBlocks;
        for (DWORD b = 0; b < data->NumberOfBlocks; ++b) {
            const MESSAGE_RESOURCE_BLOCK& block = data->Blocks[b];
            // The offset counts from the start of the resource, not from the block header, so it
            // is added to base.
            const BYTE* at = base + block.OffsetToEntries;
            // Both ends are included: LowId 0xC0000100 and HighId 0xC0000104 mean five entries.
            // Entries differ in size and carry no id of their own, so they are walked in order,
            // with id and at advancing together.
            for (DWORD id = block.LowId; id <= block.HighId; ++id) {
                const auto* entry = reinterpret_cast<const MESSAGE_RESOURCE_ENTRY*>(at);
                // Recorded instead of ending the walk, so that one run reports how many entries
                // have the wrong encoding.
                if (entry->Flags != MESSAGE_RESOURCE_UNICODE) table.nonUnicode.insert(id);
                // Length covers the whole entry, including the two 16-bit fields ahead of Text. An
                // entry of 20 bytes therefore gives (20 - 4) / 2 = 8 wide characters.
                std::wstring text(reinterpret_cast<const wchar_t*>(entry->Text),
                                  (entry->Length - offsetof(MESSAGE_RESOURCE_ENTRY, Text)) / sizeof(wchar_t));
                // Drops the closing zero and the padding. "None\r\n" in a 20-byte entry is 6
                // characters and 2 zeros; the last non-zero index is 5, so erasing starts at 6.
                // With nothing but zeros the search gives npos, npos + 1 wraps to 0 and the text
                // becomes empty.
                text.erase(text.find_last_not_of(L'\0') + 1);
                table.entries[id] = text;
                // The stored length, padding included, is the distance to the next entry. A length
                // worked out from the trimmed text would land inside the padding.
                at += entry->Length;
            }
        }
        return true;
    }

    // Static because gtest makes a new fixture object for each test while the DLL is loaded once.
    static HMODULE sModule;
};

HMODULE TyxoMessagesTest::sModule = nullptr;

// Compares the ids both ways: an entry missing from the DLL and one that neither list mentions
// both break the equality. This needs the raw walk, since FormatMessage cannot list the ids it
// knows.
TEST_F(TyxoMessagesTest, OneNeutralTableOfUtf16EntriesHoldsExactlyTheListedIds) {
    RawTable table;
    ASSERT_TRUE(readRawTable(table)) << "no RT_MESSAGETABLE 1 in the neutral language";
    std::set<uint32_t> expected;
    for (const auto& status : kStatusTexts) expected.insert(MessageIdOf(status.code));
    // The templates are no status codes and so bypass MessageIdOf; their ids are formed by adding
    // the high part directly.
    for (const auto& entry : kTemplates) expected.insert(0xC0000000u + entry.id);
    std::set<uint32_t> actual;
    for (const auto& [id, text] : table.entries) actual.insert(id);
    EXPECT_EQ(actual, expected);
    // 270 status texts and 5 templates. The literal catches an entry dropped from the list and the
    // DLL alike, which would leave the two sets equal.
    EXPECT_EQ(table.entries.size(), 275u);
    // The listed numbers form 24 runs without gaps, among them 0-8 and the templates 256-260. The
    // 9000 range counts twice, as 9001-9004 and 9105-9106, and 65535 stands alone after 65029.
    EXPECT_EQ(table.blocks, 24u);
    EXPECT_TRUE(table.nonUnicode.empty()) << table.nonUnicode.size() << " entries are not UTF-16";
}

TEST_F(TyxoMessagesTest, EveryStatusCodeReadsBackItsText) {
    for (const auto& status : kStatusTexts) {
        // For code 1 this expects "%1 System: Printer powering up.\r\n". The check is not fatal,
        // so one run names all the codes whose text is wrong.
        EXPECT_EQ(format(MessageIdOf(status.code)), std::string("%1 ") + status.text + "\r\n")
            << "status code " << status.code;
    }
}

// Reads the stored form, because FormatMessage would already have replaced the "%r" that this test
// is about.
TEST_F(TyxoMessagesTest, TemplatesAndCategoryAreStoredAsGiven) {
    RawTable table;
    ASSERT_TRUE(readRawTable(table));
    for (const auto& entry : kTemplates) {
        // operator[] adds an empty text for an absent id, so a lost template is reported as a
        // mismatch of that entry and the loop goes on.
        EXPECT_EQ(table.entries[0xC0000000u + entry.id], entry.text) << "entry " << entry.id;
    }
    // FormatMessage turns "%r" into a bare CR; the generic events use 257.
    EXPECT_EQ(format(0xC0000101u), "%1\r\r\n");
}

// Ties the constants to their meaning. The test of the full list uses literal codes and would
// still pass if a constant had the wrong number.
TEST_F(TyxoMessagesTest, EveryNamedStatusCodeHasTheTextOfItsName) {
    for (const auto& named : kNamedCodes) {
        EXPECT_EQ(format(MessageIdOf(named.code)), std::string("%1 ") + named.text + "\r\n")
            << "status::" << named.name << " = " << named.code;
    }
}

// Probes the edges of the listed runs: 9 follows 8, 255 and 261 enclose the templates, 1014 and
// 4018 follow their areas, 9005, 9050 and 9104 lie in the hole between 9004 and 9105, and 65030
// and 65534 in the one before 65535. The numbers 256 to 260 are left out because the table has
// entries there.
TEST_F(TyxoMessagesTest, CodesOutsideTheListHaveNoEntry) {
    for (int32_t code : {9, 255, 261, 1014, 4018, 9005, 9050, 9104, 20000, 65030, 65534}) {
        EXPECT_EQ(format(MessageIdOf(code)), "") << "status code " << code << " should have no text";
    }
}

// The string table is a resource apart from the message table, with its own ids, so the tests
// above say nothing about it.
TEST_F(TyxoMessagesTest, StringResourceOfWin32Error) {
    char text[260] = "";
    // LoadStringA returns the number of characters copied, or 0 when the string is absent. The
    // fatal check then stops the test before the comparison.
    ASSERT_GT(::LoadStringA(sModule, IDS_WIN32_ERROR, text, sizeof text), 0);
    EXPECT_STREQ(text, "Win32 Error.");
}

}  // namespace
}  // namespace tyxo
