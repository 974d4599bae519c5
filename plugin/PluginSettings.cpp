/*
 * Keeps a plug-in instance's settings in one value tree whose colour and scale children are also
 * held as members. Member and tree refer to the same node, so updates replace a node's contents
 * rather than the node itself, and its listeners and parent link survive. Once a restore has
 * swapped the children, rebindChildren() has to run before the setters, because they write through
 * the members.
 */
#include "plugin/PluginSettings.h"

#include "display/MeterSettingDefaults.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"

namespace
{
// Returns the entry's own tree, not a copy, so callers copy from it and leave it unchanged.
juce::ValueTree defaultGradientTree()
{
    QVRColours::initMeterColors();
    for (const auto& definition : QVRColours::gradientDefinitions_)
        if (std::get<0>(definition) == 0)
            return std::get<2>(definition);
    return {};
}

void replaceContents(juce::ValueTree& target, const juce::ValueTree& source)
{
    target.copyPropertiesAndChildrenFrom(source, nullptr);
}
} // namespace

PluginSettings::PluginSettings()
    : settings_(Ids::settings), meterColor_(Ids::meterColor), meterScaling_(Ids::meterScaling)
{
    customTrackName_.referTo(settings_, Ids::customTrackName, nullptr);
    windowWidth_.referTo(settings_, Ids::windowWidth, nullptr);
    windowHeight_.referTo(settings_, Ids::windowHeight, nullptr);
    sampleOffset_.referTo(settings_, Ids::sampleOffset, nullptr);
    markIncrements_.referTo(settings_, Ids::markIncrements, nullptr);
    rismTrackNameOverride_.referTo(settings_, Ids::rismTrackNameOverride, nullptr);
    // referTo() resets the default, so the defaults are set after it. They are returned while the
    // property is absent and are not written to the tree.
    windowWidth_.setDefault(kDefaultWindowWidth);
    windowHeight_.setDefault(kDefaultWindowHeight);

    initMeterScaling();
    fillDefaultColor();
    settings_.appendChild(meterColor_, nullptr);
}

void PluginSettings::initMeterScaling()
{
    const auto defaults =
        MeterSettingDefaults::toValueTree(MeterSettingDefaults::getDbMarks(MarkIncrements(3)));
    replaceContents(meterScaling_, defaults);
    settings_.appendChild(meterScaling_, nullptr);
}

void PluginSettings::setMeterScaling(const std::vector<TickMarkData>& marks)
{
    replaceContents(meterScaling_, MeterSettingDefaults::toValueTree(marks));
}

void PluginSettings::fillDefaultColor()
{
    const auto gradient = defaultGradientTree();
    if (gradient.isValid())
        replaceContents(meterColor_, gradient);
    else
        meterColor_.removeAllChildren(nullptr);
}

void PluginSettings::repairMissingColor()
{
    if (settings_.getChildWithName(Ids::meterColor).isValid())
        return;
    // The old subtree may have been moved elsewhere; a tree has only one parent.
    if (meterColor_.getParent().isValid())
        meterColor_ = juce::ValueTree(Ids::meterColor);
    fillDefaultColor();
    settings_.appendChild(meterColor_, nullptr);
}

void PluginSettings::getPluginColor(juce::ValueTree& out)
{
    if (!settings_.hasType(Ids::settings))
        return;
    repairMissingColor();
    out = settings_.getChildWithName(Ids::meterColor);
}

void PluginSettings::setPluginColor(const juce::ValueTree& gradient)
{
    if (!settings_.hasType(Ids::settings))
        return;
    repairMissingColor();
    if (!gradient.isValid())
        return;
    // getPluginColor() hands out the live node, so gradient can be meterColor_ itself. Replacing
    // clears the target's children before reading the source's, and without the copy that would
    // leave none.
    replaceContents(meterColor_, gradient.createCopy());
}

// The property members stay bound to the settings_ node itself, so they follow replaced contents
// but not a different tree assigned to settings_.
void PluginSettings::rebindChildren()
{
    auto color = settings_.getChildWithName(Ids::meterColor);
    if (color.isValid())
    {
        meterColor_ = color;
    }
    else
    {
        meterColor_ = juce::ValueTree(Ids::meterColor);
        fillDefaultColor();
        settings_.appendChild(meterColor_, nullptr);
    }

    auto scaling = settings_.getChildWithName(Ids::meterScaling);
    if (scaling.isValid())
    {
        meterScaling_ = scaling;
    }
    else
    {
        meterScaling_ = juce::ValueTree(Ids::meterScaling);
        initMeterScaling();
    }
}
