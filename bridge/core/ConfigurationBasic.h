#pragma once

#include "bridge/core/Configuration.h"

// A configuration document (".qvrcfg"): it names real systems by their ids and stores the
// systems only; their plug-ins come from the live systems once they are connected.
class ConfigurationBasic : public Configuration
{
public:
    using Configuration::Configuration;
    ~ConfigurationBasic() override = default;

    // The shared load, then one system per stored `device` node (which it adopts).
    juce::Result loadDocument(const juce::URL& url) override;
};
