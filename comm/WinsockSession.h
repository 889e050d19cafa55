// Windows Sockets use lives in core/ (the SNMP layer below comm/ needs it too).
#pragma once

#include "core/WinsockSession.h"
