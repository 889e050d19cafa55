// Every named mutex the library takes, in one place. "Global\" names are shared by all
// sessions of the machine; the log-file mutex is local to the session.
#pragma once

#include <array>
#include <string>

namespace tyxo::MutexNames {

inline constexpr char kAtomicOperationPrefix[] = "Global\\Tyxo3-AtomicOperation-";

inline constexpr char FileAccess[] = "Global\\Tyxo3-AtomicOperation-FileAccess";
inline constexpr char JobControl[] = "Global\\Tyxo3-AtomicOperation-JobControl";
inline constexpr char Job[] = "Global\\Tyxo3-AtomicOperation-Job";
inline constexpr char BuildGraphicsLayers[] = "Global\\Tyxo3-AtomicOperation-BuildGraphicsLayers";
inline constexpr char UpdateJobStatus[] = "Global\\Tyxo3-AtomicOperation-UpdateJobStatus";
inline constexpr char GetJobCountInfo[] = "Global\\Tyxo3-AtomicOperation-GetJobCountInfo";
inline constexpr char SnmpPP[] = "Global\\Tyxo3-AtomicOperation-SNMP_PP";

inline constexpr std::array<const char*, 7> kFixed = {
    FileAccess, JobControl, Job, BuildGraphicsLayers, UpdateJobStatus, GetJobCountInfo, SnmpPP,
};

// Second of the device pair; deviceName is the Job's device name narrowed to 8 bits.
inline std::string Device(const std::string& deviceName) { return kAtomicOperationPrefix + deviceName; }

// First of the device pair: taken before Device() and released after it.
inline std::string Symbolic(const std::string& symbolicName) {
    return "Global\\<<<Tyxo3-Mutex-" + symbolicName + ">>>";
}

inline std::string Log(const std::string& encodedPath) { return "<<<log[" + encodedPath + "]>>>"; }

}  // namespace tyxo::MutexNames
