#pragma once

#include <vector>

#include <juce_data_structures/juce_data_structures.h>

struct TickMarkData;

// One plug-in instance's own settings: the "settings" value tree saved with the host
// session, holding the meter gradient ("meterColor"), the meter scale ("meterScaling"),
// the custom track name, the sample offset and the window size.
class PluginSettings
{
public:
    static constexpr int kDefaultWindowWidth = 550;
    static constexpr int kDefaultWindowHeight = 450;

    PluginSettings();

    // Replaces the scale subtree by the default scale and appends it to the settings tree.
    void initMeterScaling();
    // Replaces the marks of the scale subtree; its listeners see the change.
    void setMeterScaling(const std::vector<TickMarkData>& marks);

    // Sets out to the settings tree's "meterColor" child (shared, not copied), adding the
    // default gradient first when the child is missing.
    void getPluginColor(juce::ValueTree& out);
    // Copies a gradient into the "meterColor" child; an invalid gradient changes nothing.
    void setPluginColor(const juce::ValueTree& gradient);

    // After a restore replaced the settings tree's contents: binds the colour and scale
    // members to the restored children, or adds the defaults where one is missing.
    void rebindChildren();

    // Copies the default gradient (id 0) into the colour subtree; an empty tree when the
    // gradient list has no id 0.
    void fillDefaultColor();

    juce::ValueTree settings_;
    juce::ValueTree meterColor_;
    juce::ValueTree meterScaling_;
    juce::ValueTreePropertyWithDefault customTrackName_;
    juce::ValueTreePropertyWithDefault windowWidth_;
    juce::ValueTreePropertyWithDefault windowHeight_;
    juce::ValueTreePropertyWithDefault sampleOffset_;
    juce::ValueTreePropertyWithDefault markIncrements_;
    juce::ValueTreePropertyWithDefault rismTrackNameOverride_;

private:
    void repairMissingColor();
};
