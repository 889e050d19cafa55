// Status codes of the SNMP layer and their texts: 0 is success, every failure is negative.
#pragma once

namespace tyxo::snmp {

enum Status : int {
    StatusSuccess = 0,
    StatusGeneralError = -1,
    StatusResourceUnavailable = -2,
    StatusInvalidAddress = -3,
    StatusTimeout = -5,
    StatusUnsupportedVersion = -7,
    StatusEncodeFailed = -8,
    StatusDecodeFailed = -9,
    StatusInvalidTarget = -10,
    StatusInvalidPdu = -11,
    StatusAgentError = -12,
    StatusInvalidOid = -13,
    StatusTransportFailure = -22,
};

// The text of a status code; an unknown code gives "Unknown SNMP status".
const char* StatusText(int status);

}  // namespace tyxo::snmp
