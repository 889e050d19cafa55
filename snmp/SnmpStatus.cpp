// The texts of the SNMP layer's status codes, as one table.
#include "snmp/SnmpStatus.h"

namespace tyxo::snmp {

namespace {

// Turns a status code into fixed English text by searching one table from the top. The texts are
// string literals, so a caller may keep the pointer and must not free it.
struct StatusName {
    int status;
    const char* text;
};

// A code without a row here falls back to the unknown text, so a new status needs its row as well.
const StatusName kStatusTexts[] = {
    {StatusSuccess, "Success"},
    {StatusGeneralError, "SNMP general error"},
    {StatusResourceUnavailable, "SNMP resource unavailable"},
    {StatusInvalidAddress, "Invalid address"},
    {StatusTimeout, "No response from the agent within the time-out"},
    {StatusUnsupportedVersion, "Unsupported SNMP version"},
    {StatusEncodeFailed, "The message could not be encoded"},
    {StatusDecodeFailed, "The message could not be decoded"},
    {StatusInvalidTarget, "Invalid target"},
    {StatusInvalidPdu, "Invalid PDU"},
    {StatusAgentError, "The agent answered with an error status"},
    {StatusInvalidOid, "Invalid object id"},
    {StatusTransportFailure, "Transport failure"},
};

}  // namespace

const char* StatusText(int status) {
    for (const StatusName& entry : kStatusTexts)
        if (entry.status == status) return entry.text;
    return "Unknown SNMP status";
}

}  // namespace tyxo::snmp
