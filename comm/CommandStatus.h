// The command status lives in core/ (the Helpers below comm/ hold one too).
#pragma once

#include "core/CommandStatus.h"
