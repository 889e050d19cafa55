// How a Helpers is wired to the records, raster library, streams and printer models it
// works with, written once for the Job, the records a listing lends, and the rigs.
#pragma once

#include <initializer_list>

namespace tyxo {

class ConfigurationVariables;
class Helpers;
class JobVariables;
class Raster;
class T3Prn;
class TyxoEthernetStream;
class TyxoUSBStream;

// Borrows everything it wires and owns nothing, so it may go before or after them.
class HelpersWiring {
public:
    // What the helpers point to; a part left null stays null.
    struct Parts {
        ConfigurationVariables* config = nullptr;
        JobVariables* jobVars = nullptr;
        Raster* raster = nullptr;
        TyxoUSBStream* usbStream = nullptr;
        TyxoEthernetStream* ethernetStream = nullptr;
        T3Prn* usbModel = nullptr;  // the model the USB queue lookup lists on
    };

    // The helpers get the parts, every model gets the helpers and the record, and the first
    // model is the one in use.
    HelpersWiring(Helpers& helpers, const Parts& parts, std::initializer_list<T3Prn*> models = {});
    HelpersWiring(const HelpersWiring&) = delete;
    HelpersWiring& operator=(const HelpersWiring&) = delete;

    // model becomes the printer model in use, with these helpers and this record.
    void use(T3Prn& model);
    // model has these helpers and this record again, the model in use staying the one it
    // was: how a model comes back from the records lent to it for a while.
    void lend(T3Prn& model);

private:
    Helpers& mHelpers;
    ConfigurationVariables* mConfig;
};

}  // namespace tyxo
