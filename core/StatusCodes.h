// The status codes the library raises or looks for, each named once. Their texts are the
// message table's (resources/TyxoMessages.mc); tests/core/TyxoMessages_test.cpp checks every
// name here against its text. Codes that only appear as rows of a table of printer replies
// (the NAK map, the recoverable alarms) stay numbers in that table.
#pragma once

#include <cstdint>

namespace tyxo::status {

inline constexpr int32_t NoMagneticEncoder = 1013;        // "VRY: No magnetic encoder installed."
inline constexpr int32_t PrinterBusy = 3002;              // "VRX: Printer busy."
inline constexpr int32_t CommandProcessingError = 3008;   // "VRX: Command processing error."
inline constexpr int32_t MemoryPoolAllocation = 3020;     // "VRX: Memory-pool allocation error."
inline constexpr int32_t OutOfCards = 4001;               // "Media: Out of cards."
inline constexpr int32_t OutOfRibbon = 5001;              // "Donor: Out of ribbon."
inline constexpr int32_t InvalidRibbon = 5002;            // "Donor: Invalid ribbon."
inline constexpr int32_t RibbonMotionError = 5004;        // "Donor: Ribbon motion error."
inline constexpr int32_t DoorOpen = 7008;                 // "Engine: Door open."
inline constexpr int32_t PrintPathCardJam = 7025;         // "Engine: Print path card jam."
inline constexpr int32_t FeederDoorOpen = 7028;           // "Engine: Feeder door open."
inline constexpr int32_t PrintExitBlocked = 7039;         // "Engine: Print exit blocked, remove card."
inline constexpr int32_t NoMagneticDataRead = 9105;       // "Mag: No magnetic data read."
inline constexpr int32_t CreateJobError = 13001;          // "Job: Create job error."
inline constexpr int32_t QueueError = 13002;              // "Job: Queue error."
inline constexpr int32_t ActionIdNotFound = 13003;        // "Job: Action ID not found."
inline constexpr int32_t JobBufferFull = 13008;           // "Job: Job buffer full."
inline constexpr int32_t DeviceNotOpen = 65001;           // "SDK: Device not open."
inline constexpr int32_t DeviceAlreadyOpen = 65002;       // "SDK: Device already open."
inline constexpr int32_t DeviceNotAvailable = 65003;      // "SDK: Device not available."
inline constexpr int32_t DeviceNotResponding = 65004;     // "SDK: Device not responding."
inline constexpr int32_t InsufficientData = 65007;        // "SDK: Insufficient data received from device."
inline constexpr int32_t InvalidArgument = 65008;         // "SDK: Invalid argument."
inline constexpr int32_t EmptyDataStructure = 65011;      // "SDK: Empty/Invalid Data Structure."
inline constexpr int32_t BufferOverflow = 65012;          // "SDK: Buffer overflow."
inline constexpr int32_t NoSmartCardEncoder = 65013;      // "SDK: SmartCard Encoder is not available."
inline constexpr int32_t JobStatusError = 65015;          // "SDK: Job Status Error."
inline constexpr int32_t NotDualSided = 65016;            // "SDK: Dual sided printing not supported."
inline constexpr int32_t NoExclusiveAccess = 65017;       // "SDK: Unable to obtain exclusive access to device."
inline constexpr int32_t InvalidDevice = 65019;           // "SDK: Invalid device for requested operation."
inline constexpr int32_t MemoryAllocation = 65021;        // "SDK: Memory allocation error."
inline constexpr int32_t InvalidMedia = 65025;            // "SDK: Invalid media for requested operation."
inline constexpr int32_t TimedOut = 65026;                // "SDK: Requested operation timed out."
inline constexpr int32_t WriteError = 65027;              // "SDK: Error writing data."
inline constexpr int32_t UnexpectedResponse = 65028;      // "SDK: Unexpected command response."
inline constexpr int32_t InvalidOperation = 65029;        // "SDK: Invalid operation."
inline constexpr int32_t Unexpected = 65535;              // "SDK: Unexpected error."

}  // namespace tyxo::status
