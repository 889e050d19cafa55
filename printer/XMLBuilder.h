// The printer configuration as an XML document, for Device.GetConfiguration.
#pragma once

#include <string>

namespace tyxo {

class ConfigurationVariables;

class XMLBuilder {
public:
    XMLBuilder() = default;
    virtual ~XMLBuilder();

    void setConfigVars(ConfigurationVariables* config) { mConfig = config; }
    ConfigurationVariables* configVars() const { return mConfig; }
    // The document text, or an empty text when it could not be built.
    std::string BuildConfiguration();

private:
    ConfigurationVariables* mConfig = nullptr;
};

}  // namespace tyxo
