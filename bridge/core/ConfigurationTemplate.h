#pragma once

#include "bridge/core/Configuration.h"

// A template (".qvrtmp"): the whole tree, with systems, plug-ins, linked plug-ins and
// groups, matched to live systems by name.
class ConfigurationTemplate : public Configuration
{
public:
    using Configuration::Configuration;
    ~ConfigurationTemplate() override = default;

    // Reads and checks the whole document first: one whose plug-ins, linked plug-ins or
    // groups lack ids, or whose linked plug-ins show themselves (directly or through each
    // other), is refused and the configuration stays as it was. Then the tree becomes the
    // configuration's and every stored node its object.
    juce::Result loadDocument(const juce::URL& url) override;
};
