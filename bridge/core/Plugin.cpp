/*
 * Keeps a plug-in's tree node, its level source and the hold settings in step. Name and format
 * live in the node and are read back from it on each call, so the object holds no second copy.
 * Changes are written without an undo manager and reach the tree's listeners directly. A settings
 * change comes in through the change callback and goes on to the level source.
 */
#include "bridge/core/Plugin.h"

#include "bridge/core/AudioDeviceMeterFeed.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/HoldTimes.h"
#include "bridge/core/TreeIds.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"

Plugin::Plugin(const PluginID& id, const juce::ValueTree& deviceTree, uint64_t ballisticsType,
               std::unique_ptr<CustomLevelMeterSource> levelSource, BridgeSettings& settings,
               AudioDeviceMeterFeed* meterFeed)
    : meterColor_(Ids::meterColor), deviceTree_(deviceTree), id_(id), ballisticsType_(ballisticsType),
      levelSource_(std::move(levelSource)), settings_(settings), meterFeed_(meterFeed)
{
    settings_.getChangeBroadcaster().addChangeListener(this);
}

Plugin::~Plugin()
{
    settings_.getChangeBroadcaster().removeChangeListener(this);
    // The node is taken out only if it still hangs under the system's node; one already removed or
    // moved elsewhere is left alone.
    if (tree_.isValid() && tree_.getParent() == deviceTree_)
        deviceTree_.removeChild(tree_, nullptr);
    // The audio callback may still list this source (an audio-device meter removed on its
    // own); it must not meet it deleted. Taking out a source it does not list does nothing.
    if (meterFeed_ != nullptr && levelSource_ != nullptr)
        meterFeed_->removeLevelMeterSource(levelSource_.get());
    levelSource_.reset();
}

std::string Plugin::getName() const
{
    // A missing node or property reads as an empty name.
    return tree_.getProperty(Ids::pluginName).toString().toStdString();
}

void Plugin::setName(const std::string& name)
{
    if (tree_.isValid())
        tree_.setProperty(Ids::pluginName, qvr::decodeText(name), nullptr);
}

AudioChannelSetFormat Plugin::getAudioChannelSetFormat() const
{
    return static_cast<AudioChannelSetFormat>(static_cast<int>(tree_.getProperty(Ids::pluginChannelFormat)));
}

juce::String Plugin::getChannelName(int channel) const
{
    return qvr::decodeText(::getChannelLabel(getAudioChannelSetFormat(), channel));
}

void Plugin::setAudioChannelSetFormat(AudioChannelSetFormat format)
{
    // The source is resized before the node changes, so a listener that reacts to the new format
    // finds the matching channel count; a mono format gives 1.
    if (levelSource_ != nullptr)
        levelSource_->setNumChannels(static_cast<unsigned int>(createAudioChannelSet(format).size()));
    tree_.setProperty(Ids::pluginChannelFormat, static_cast<int>(format), nullptr);
}

void Plugin::copyDefaultGradient(juce::ValueTree& colour)
{
    for (const auto& definition : QVRColours::gradientDefinitions_)
    {
        // Goes by the number in the definition, not by its place in the list. When none has number
        // 0 the colour tree stays as it was.
        if (std::get<0>(definition) == 0)
        {
            colour.copyPropertiesAndChildrenFrom(std::get<2>(definition), nullptr);
            return;
        }
    }
}

void Plugin::setNewNodeProperties(juce::ValueTree& node, const PluginID& id, const std::string& name)
{
    node.setProperty(Ids::pluginID, TreeIds::text(id), nullptr);
    node.setProperty(Ids::pluginName, qvr::decodeText(name), nullptr);
    node.setProperty(Ids::pluginIsVisible, true, nullptr);
    node.setProperty(Ids::pluginZoom, false, nullptr);
    node.setProperty(Ids::pluginCollapsed, false, nullptr);
    // Mono is only a starting value; setAudioChannelSetFormat replaces it once the real format is
    // known.
    node.setProperty(Ids::pluginChannelFormat, static_cast<int>(kFormat_Mono), nullptr);
    node.setProperty(Ids::pluginRecordEnabled, false, nullptr);
    node.setProperty(Ids::pluginRecordEnabledSafe, false, nullptr);
    node.setProperty(Ids::pluginInputMonitoringOn, false, nullptr);
    node.setProperty(Ids::plugintSoloed, false, nullptr);
    node.setProperty(Ids::pluginSoloedSafe, false, nullptr);
    node.setProperty(Ids::pluginMuted, false, nullptr);
}

void Plugin::setColor(const juce::ValueTree& colour)
{
    if (!tree_.isValid())
        return;
    auto child = tree_.getChildWithName(Ids::meterColor);
    if (!child.isValid())
    {
        // A tree node can have only one parent, so if the kept colour node still hangs somewhere,
        // a new one is made for this plug-in.
        if (meterColor_.getParent().isValid())
            meterColor_ = juce::ValueTree(Ids::meterColor);
        // Filled before it is appended, so listeners told of the new child can already read the
        // default gradient from it.
        copyDefaultGradient(meterColor_);
        tree_.appendChild(meterColor_, nullptr);
        child = meterColor_;
    }
    child.copyPropertiesAndChildrenFrom(colour, nullptr);
    // Sent on the plug-in's node after the copy is complete, so a listener waiting for this
    // message reads the whole new gradient, not a half-replaced one.
    tree_.sendPropertyChangeMessage(Ids::meterColor);
}

void Plugin::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The callback does not tell which setting changed, so both hold times are set again each
    // time.
    if (levelSource_ != nullptr)
        HoldTimes::apply(*levelSource_, settings_);
}
