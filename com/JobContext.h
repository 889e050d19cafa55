// What a Job lends its Device and JobControl while it holds a printer: its records, its
// open printer model, its helpers and its device name. Borrowed: the Job sets and clears
// it (initInterfaces, clearInterfaces); the companion never frees any of it.
#pragma once

#include <string>

namespace tyxo {
class ConfigurationVariables;
class Helpers;
class JobVariables;
class T3Prn;
}  // namespace tyxo

namespace tyxo::com {

struct JobContext {
    ConfigurationVariables* config = nullptr;
    JobVariables* jobVars = nullptr;  // JobControl's only
    T3Prn* printer = nullptr;
    Helpers* helpers = nullptr;
    std::wstring deviceName;
};

}  // namespace tyxo::com
