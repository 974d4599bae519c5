#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "bridge/core/BridgeSettings.h"
#include "foundation/CheckedPropertiesFile.h"

// The bridge's settings kept in a JUCE properties file, which also broadcasts every change.
// The file is not owned and must outlive this object.
class PropertiesFileSettings : public BridgeSettings
{
public:
    explicit PropertiesFileSettings(juce::PropertiesFile& file) : file_(file) {}

    int getIntValue(const juce::String& key, int defaultValue) const override
    {
        return file_.getIntValue(key, defaultValue);
    }
    bool getBoolValue(const juce::String& key, bool defaultValue) const override
    {
        return file_.getBoolValue(key, defaultValue);
    }
    double getDoubleValue(const juce::String& key, double defaultValue) const override
    {
        return file_.getDoubleValue(key, defaultValue);
    }
    juce::String getValue(const juce::String& key, const juce::String& defaultValue) const override
    {
        return file_.getValue(key, defaultValue);
    }
    std::unique_ptr<juce::XmlElement> getXmlValue(const juce::String& key) const override
    {
        return file_.getXmlValue(key);
    }
    bool containsKey(const juce::String& key) const override { return file_.containsKey(key); }
    void setValue(const juce::String& key, const juce::var& value) override { file_.setValue(key, value); }
    void setValue(const juce::String& key, const juce::XmlElement* xml) override { file_.setValue(key, xml); }
    juce::ChangeBroadcaster& getChangeBroadcaster() override { return file_; }
    juce::File getLocation() const override
    {
        // The checked file holds its file itself; the library's part of it holds none.
        if (const auto* checked = dynamic_cast<const qvr::CheckedPropertiesFile*>(&file_))
            return checked->getFile();
        return file_.getFile();
    }

    juce::PropertiesFile& getFile() { return file_; }

private:
    juce::PropertiesFile& file_;
};
