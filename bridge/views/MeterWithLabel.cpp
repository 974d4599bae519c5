/*
 * Builds and lays out one plug-in's meter and name header, and keeps both in step with the
 * configuration tree and the settings. The strip looks the plug-in up by its ids at each use, so
 * one that has left the configuration gives neutral answers instead of a stale pointer. The meter
 * pulls names, colours, positions and state through callbacks set in the constructor. Tree changes
 * drop kept names, redo colours or the channel layout, or repaint; a settings change restyles the
 * strip. Without its plug-in at construction a strip has neither meter nor header, hence the null
 * checks.
 */
#include "bridge/views/MeterWithLabel.h"

#include <algorithm>
#include <cmath>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/LinkedPlugin.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/ViewSettings.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "metering/QVRLevelMeterChannelMapper.h"

// These are used as rates in hertz, whatever the MS in their names suggests: 15 gives a tick about
// every 67 ms, 60 one about every 17 ms.
StartupOptionInt32 sRefreshRateMSLow("RefreshRateMSLow", 15);
StartupOptionInt32 sRefreshRateMSStandard("RefreshRateMSStandard", 30);
StartupOptionInt32 sRefreshRateMSHigh("RefreshRateMSHigh", 60);

namespace
{
using namespace ViewSettingKeys;

int roundToInt(float v)
{
    return static_cast<int>(std::lround(v));
}

// Null both for a plain plug-in and for a linked one that has no group source, so callers test the
// result and not the kind. The type check must come before the cast, which is unchecked.
CustomLevelMeterSourceGroup* memberGroupOf(Plugin& plugin)
{
    if (!plugin.isLinkedPlugin())
        return nullptr;
    return static_cast<LinkedPlugin&>(plugin).getGroupSource();
}
} // namespace

// ---- Header ----

MeterWithLabel::LabelHeader::LabelHeader(Plugin& p, const juce::String& name) : plugin(p), label(name)
{
    addAndMakeVisible(label);
    setSize(30, 30);
}

void MeterWithLabel::LabelHeader::paint(juce::Graphics& g)
{
    if (editing)
        g.fillAll(QVRColours::sHeaderBarEditingBackground);
}

void MeterWithLabel::LabelHeader::resized()
{
    label.setBounds(getLocalBounds());
}

// ---- Strip ----

int MeterWithLabel::refreshRateHzFor(int refreshRateSetting)
{
    switch (refreshRateSetting)
    {
    case 1:
        return sRefreshRateMSLow.value;
    case 3:
        return sRefreshRateMSHigh.value;
    default:
        return sRefreshRateMSStandard.value;
    }
}

RISMState MeterWithLabel::rismStateOfNode(const juce::ValueTree& node)
{
    // The tests run in order of priority and the first flag set wins: a track both muted and
    // soloed shows as muted. A flag the node lacks reads as false.
    if (static_cast<bool>(node.getProperty(Ids::pluginRecordEnabled, false)))
        return kRISMState_RecordEnabled;
    if (static_cast<bool>(node.getProperty(Ids::pluginMuted, false)))
        return kRISMState_Muted;
    if (static_cast<bool>(node.getProperty(Ids::pluginInputMonitoringOn, false)))
        return kRISMState_InputMonitoring;
    if (static_cast<bool>(node.getProperty(Ids::plugintSoloed, false)))
        return kRISMState_Soloed;
    return kRISMState_None;
}

MeterWithLabel::MeterWithLabel(BridgeClientMgr* clientMgr, Configuration& configuration,
                               const juce::String& name, const DeviceID& deviceId, const PluginID& pluginId,
                               MeterDisplayScaler& scaler)
    : configuration_(configuration), settings_(configuration.getSettings()), clientMgr_(clientMgr),
      deviceID_(deviceId), pluginID_(pluginId)
{
    // Leaving here keeps listening_ false and meter_ and header_ null; the destructor and the
    // queries rely on that.
    Plugin* plugin = findPlugin();
    if (plugin == nullptr)
        return; // nothing to show; every query answers zeros

    // JUCE ties a listener to the ValueTree object it was added to, not to the shared data behind
    // it. The strip therefore keeps its own handles and must remove itself through these same
    // members.
    configurationTree_ = configuration_.tree_;
    // The plug-in's own node (it adopted the first of its system's children with its id): no
    // search of the tree, whose ids would be read a system's worth of times per strip.
    if (plugin->getTree().getParent() == plugin->getDeviceTree())
        pluginNode_ = plugin->getTree();
    // A plain plug-in's strip hears its own node only; a linked plug-in's the whole tree, for
    // its members' formats, colours and state. Hundreds of strips each told of every change of
    // every plug-in would cost the square of their number.
    if (!pluginNode_.isValid() || pluginNode_.hasType(Ids::pluginGroup))
        configurationTree_.addListener(this);
    // A linked plug-in's strip needs this besides the whole tree: JUCE reports a change of parent
    // only to listeners of the very node that moved. Other changes of its own node may then arrive
    // twice, which the handlers bear since they only clear, recompute or repaint.
    if (pluginNode_.isValid())
        pluginNode_.addListener(this);

    meter_ = std::make_unique<QVRLevelMeter>(configurationTree_, pluginID_, plugin->getTree(), scaler,
                                             plugin->getLevelSource());

    settings_.getChangeBroadcaster().addChangeListener(this);
    listening_ = true;
    updateSettingsCache(settings_);

    // The callbacks hold the strip, not the plug-in pointer, and look the plug-in up when asked,
    // as it can leave its system while the meter still ticks. They may use the strip because it
    // owns the meter and destroys it in its own destructor.
    meter_->meterNameProvider = [this]
    {
        auto* p = findPlugin();
        return p != nullptr ? juce::String(p->getName()) : juce::String();
    };
    meter_->channelNameProvider = [this](int channel) { return channelNameFor(channel); };
    meter_->gradientIndexProvider = [this](int channel) { return gradientIndexFor(channel); };
    meter_->channelPositionProvider = [this](int channel) { return channelPositionFor(channel); };
    meter_->rismStateProvider = [this] { return getRISMState(); };
    meter_->showsTrackStateOf = [this](const juce::ValueTree& node) { return shows(node); };
    meter_->clipIndicatorClicked = [this](LevelMeter&, int, juce::ModifierKeys mods) { clearClips(mods); };

    header_ = std::make_unique<LabelHeader>(*plugin, name);

    addAndMakeVisible(*meter_);
    addChildComponent(*header_);
    header_->setVisible(showMeterLabel_);

    updateStyle();
    setSize(100, 360);
}

MeterWithLabel::~MeterWithLabel()
{
    if (listening_)
    {
        configurationTree_.removeListener(this);
        if (pluginNode_.isValid())
            pluginNode_.removeListener(this);
        settings_.getChangeBroadcaster().removeChangeListener(this);
    }
    if (meter_ != nullptr)
        meter_->setLookAndFeel(nullptr);
    meter_.reset();
    header_.reset();
}

Plugin* MeterWithLabel::findPlugin() const
{
    auto* device = configuration_.getDevice(deviceID_);
    return device != nullptr ? device->findPlugin(pluginID_) : nullptr;
}

// Callers make sure first that meter_ is not null. The flag is read from the node the meter holds,
// and a missing one means expanded.
bool MeterWithLabel::meterCollapsed() const
{
    return static_cast<bool>(meter_->pluginNode.getProperty(Ids::pluginCollapsed, false));
}

// ---- Meter callbacks ----

int MeterWithLabel::gradientIndexFor(int channel) const
{
    auto* plugin = findPlugin();
    if (plugin == nullptr)
        return 0;
    juce::ValueTree colour;
    if (auto* group = memberGroupOf(*plugin))
    {
        const auto& members = group->getMembers();
        if (members.empty())
            return 0;
        // Channels of a linked plug-in are dealt out to its members in turn, so the remainder is
        // the member: with 3 members, channel 4 takes the colour of member 1. A negative channel
        // counts as 0.
        const auto index = static_cast<size_t>(std::max(channel, 0)) % members.size();
        colour = members[index]->getTree().getChildWithName(Ids::meterColor);
    }
    else
    {
        colour = plugin->getTree().getChildWithName(Ids::meterColor);
    }
    if (!colour.isValid())
        return 0;
    for (const auto& definition : QVRColours::gradientDefinitions_)
        if (compare(std::get<2>(definition), colour))
            return static_cast<int>(std::get<0>(definition));
    return 0;
}

juce::String MeterWithLabel::channelNameFor(int channel)
{
    if (channel < 0 || channel >= LevelMeterSource::kMaxChannels)
        return {};
    const auto index = static_cast<size_t>(channel);
    // A kept name is still the plug-in's: every change that could alter it (or remove the
    // plug-in) empties the list first, so a tick finds it without looking the plug-in up.
    if (index < channelNames_.size() && channelNames_[index].isNotEmpty())
        return channelNames_[index];
    auto* plugin = findPlugin();
    if (plugin == nullptr)
        return {};
    // Growing for a high channel leaves empty entries below it; an empty entry counts as not yet
    // read and is filled when its own channel is asked for.
    if (index >= channelNames_.size())
        channelNames_.resize(index + 1);
    channelNames_[index] = plugin->getChannelName(channel);
    return channelNames_[index];
}

int MeterWithLabel::channelPositionFor(int channel) const
{
    auto* plugin = findPlugin();
    if (plugin == nullptr)
        return channel;
    const auto format = plugin->getAudioChannelSetFormat();
    if (!plugin->isLinkedPlugin())
        return QVRLevelMeterChannelMapper(format, channel, proToolsOrder);
    auto* group = memberGroupOf(*plugin);
    // A linked plug-in interleaves its members, so the mapper works on the channel within a member
    // and its result is spread by n. With 2 members, channel 5 is channel 2 of member 1; if the
    // mapper puts channel 2 at place 1, the bar goes to 1 + 2 * 1 = 3. The floor of 1 keeps a
    // group without plug-ins from dividing by zero.
    const int n = group != nullptr ? std::max(group->getNumPlugins(), 1) : 1;
    return channel % n + n * QVRLevelMeterChannelMapper(format, channel / n, proToolsOrder);
}

void MeterWithLabel::clearClips(juce::ModifierKeys modifiers)
{
    if (meter_ == nullptr)
        return;
    if (auto* source = meter_->getSource())
    {
        source->clearAllPeaks();
        source->clearAllClips();
    }
    if (clientMgr_ == nullptr)
        return;
    // With Alt (Option) held the ids are blanked: no system matches, so only this meter clears.
    const bool localOnly = modifiers.isAltDown();
    const DeviceID deviceId = localOnly ? DeviceID() : deviceID_;
    const PluginID pluginId = localOnly ? PluginID() : pluginID_;
    clientMgr_->sendClearMeterClipIndicator(clientMgr_->getDeviceIDForSendCommand(deviceId),
                                            clientMgr_->getPluginIDForSendCommand(deviceId, pluginId));
}

// ---- State ----

RISMState MeterWithLabel::getRISMState() const
{
    auto* plugin = findPlugin();
    if (plugin == nullptr)
        return kRISMState_None;
    if (!plugin->isLinkedPlugin())
        return rismStateOfNode(plugin->getTree());
    auto* group = memberGroupOf(*plugin);
    if (group == nullptr)
        return kRISMState_None;
    // Between members the highest numeric value of RISMState wins, so the order of that enum is
    // the priority here, while rismStateOfNode() orders the flags within one member. A group
    // without members stays at none.
    int state = kRISMState_None;
    for (auto* member : group->getMembers())
        state = std::max(state, static_cast<int>(rismStateOfNode(member->getTree())));
    return static_cast<RISMState>(state);
}

RISMState MeterWithLabel::getRISMState(int memberIndex) const
{
    auto* plugin = findPlugin();
    auto* group = plugin != nullptr ? memberGroupOf(*plugin) : nullptr;
    if (group == nullptr || memberIndex < 0 || memberIndex >= static_cast<int>(group->getMembers().size()))
        return kRISMState_None;
    return rismStateOfNode(group->getMembers()[static_cast<size_t>(memberIndex)]->getTree());
}

int MeterWithLabel::getNumChannels() const
{
    // A collapsed meter counts as one channel, however many its source has. A missing meter or
    // plug-in gives 1 too, not 0.
    if (meter_ == nullptr || findPlugin() == nullptr || meterCollapsed())
        return 1;
    return static_cast<int>(meter_->meterBars.size());
}

// ---- Painting and layout ----

void MeterWithLabel::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    g.fillAll(LevelMeter::rismColour(getRISMState()));
}

void MeterWithLabel::resized()
{
    updateFlexBoxes();
}

void MeterWithLabel::updateFlexBoxes()
{
    if (header_ == nullptr)
        return;
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    const bool headerShown = labelReveal_ || showMeterLabel_;
    // 2 % of the height, but at least 30 pixels: a strip 1000 high gets 30, one 2000 high gets 40.
    const float h = headerShown ? std::max(30.0f, 0.02f * H) : 0.0f;
    if (compact)
    {
        header_->setVisible(false);
        if (meter_ != nullptr)
            meter_->setBounds(0, 0, roundToInt(W), roundToInt(H));
        return;
    }
    header_->setVisible(headerShown);
    // A strip lower than its header, say 20 pixels against 30, leaves the meter a height of 0 and
    // not -10.
    const float meterHeight = std::max(H - h, 0.0f);
    if (showMeterLabelOnBottom_)
    {
        if (meter_ != nullptr)
            meter_->setBounds(0, 0, roundToInt(W), roundToInt(meterHeight));
        if (headerShown)
            header_->setBounds(0, roundToInt(meterHeight), roundToInt(W), roundToInt(h));
    }
    else
    {
        if (meter_ != nullptr)
            meter_->setBounds(0, roundToInt(h), roundToInt(W), roundToInt(meterHeight));
        if (headerShown)
            header_->setBounds(0, 0, roundToInt(W), roundToInt(h));
    }
}

// ---- Settings ----

void MeterWithLabel::updateSettingsCache(const BridgeSettings& settings)
{
    showMeterLabel_ = settings.getBoolValue(sShowMeterLabel, kShowMeterLabelDefault);
    showMeterLabelOnBottom_ = settings.getBoolValue(sShowMeterLabelOnBottom, kShowMeterLabelOnBottomDefault);
    showChannelLabels_ = settings.getBoolValue(sShowChannelLabels, kShowChannelLabelsDefault);
    channelLabelOnBottom_ = settings.getBoolValue(sChannelLabelOnBottom, kChannelLabelOnBottomDefault);
    showMeterValueDisplay_ = settings.getBoolValue(sShowMeterValueDisplay, kShowMeterValueDisplayDefault);
    meterValueDisplaysOnBottom_ =
        settings.getBoolValue(sMeterValueDisplaysOnBottom, kMeterValueDisplaysOnBottomDefault);
}

LevelMeter::Options MeterWithLabel::meterOptions() const
{
    // Read from the settings and not from the cached flags or the meter, so the result carries no
    // reveal: setting these options ends one that a view wrote into the meter.
    LevelMeter::Options options;
    const bool segmented = settings_.getBoolValue(sUseSegmentedMeters, kUseSegmentedMetersDefault);
    options.useSegmentedMeters = segmented;
    options.peakAsSegment = segmented;
    options.segmentSizeDb = static_cast<float>(settings_.getIntValue(sSegmentSize, kSegmentSizeDefault));
    options.showSignalPresentIndicator =
        settings_.getBoolValue(sShowSignalPresentIndicator, kShowSignalPresentIndicatorDefault);
    options.showChannelLabels = settings_.getBoolValue(sShowChannelLabels, kShowChannelLabelsDefault);
    options.channelLabelsOnBottom =
        settings_.getBoolValue(sChannelLabelOnBottom, kChannelLabelOnBottomDefault);
    options.showValueDisplay = settings_.getBoolValue(sShowMeterValueDisplay, kShowMeterValueDisplayDefault);
    options.valueDisplaysOnBottom =
        settings_.getBoolValue(sMeterValueDisplaysOnBottom, kMeterValueDisplaysOnBottomDefault);
    options.refreshRateHz = refreshRateHzFor(settings_.getIntValue(sRefreshRate, kRefreshRateDefault));
    options.meterType = static_cast<unsigned long long>(
        settings_.getIntValue(BridgeSettingKeys::sBallisticsType, BridgeSettingKeys::kBallisticsTypeDefault));
    return options;
}

void MeterWithLabel::updateStyle()
{
    if (header_ != nullptr)
        header_->label.onBottom =
            settings_.getBoolValue(sShowMeterLabelOnBottom, kShowMeterLabelOnBottomDefault);
    if (meter_ != nullptr)
        meter_->setOptions(meterOptions());
    // Each restyle returns to Pro Tools order; a view that wants another order has to write the
    // flag again afterwards.
    proToolsOrder = true;
    updateFlexBoxes();
}

void MeterWithLabel::setLabelReveal(bool reveal)
{
    labelReveal_ = reveal;
    // A compact strip has no header, revealed or not: it would cover the meter's top (and
    // take the clicks meant for the clip lamps) until the next change of the strip's size.
    if (header_ != nullptr)
        header_->setVisible(!compact && (reveal || showMeterLabel_));
}

void MeterWithLabel::clearChannelLabelReveal()
{
    channelLabelReveal_ = false;
    // The target is the cached setting, not simply off: labels the settings ask for stay.
    restoreMeterOption(&LevelMeter::Options::showChannelLabels, showChannelLabels_);
}

void MeterWithLabel::clearValueDisplayReveal()
{
    valueDisplayReveal_ = false;
    restoreMeterOption(&LevelMeter::Options::showValueDisplay, showMeterValueDisplay_);
}

void MeterWithLabel::restoreMeterOption(bool LevelMeter::Options::*option, bool setting)
{
    // Every layout of the view clears the reveals of every strip: the meter lays out only
    // when what it shows changes.
    if (meter_ == nullptr || meterCollapsed() || meter_->getOptions().*option == setting)
        return;
    auto options = meter_->getOptions();
    options.*option = setting;
    meter_->setOptions(options);
}

void MeterWithLabel::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &settings_.getChangeBroadcaster())
        return;
    // Cache first: updateStyle() ends in a layout that reads these flags, and would otherwise
    // place the header by the old settings.
    updateSettingsCache(settings_);
    updateStyle();
}

// ---- Configuration changes ----

void MeterWithLabel::valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property)
{
    if (property == Ids::pluginName)
    {
        // A linked plug-in's strip hears renames across the whole tree, so the id decides; a
        // member's new name must not replace the linked plug-in's own.
        if (header_ != nullptr &&
            PluginID::fromString(node.getProperty(Ids::pluginID).toString().toStdString()) == pluginID_)
            header_->label.setText(node.getProperty(Ids::pluginName).toString(), juce::dontSendNotification);
        return;
    }
    if (property == Ids::pluginChannelFormat)
    {
        // Emptied before the new layout, so that a name the meter asks for during it is read
        // afresh.
        channelNames_.clear();
        if (meter_ != nullptr)
            meter_->updateChannelLayout();
        return;
    }
    // paint() reads the state anew each time, so a repaint is all a flag change needs; shows()
    // keeps a linked plug-in's strip from repainting for unrelated plug-ins.
    if (property == Ids::pluginRecordEnabled || property == Ids::pluginRecordEnabledSafe ||
        property == Ids::pluginInputMonitoringOn || property == Ids::plugintSoloed ||
        property == Ids::pluginSoloedSafe || property == Ids::pluginMuted)
        if (shows(node))
            repaint();
}

namespace
{
// A plug-in node joined or left (a linked plug-in's member among them): channel names may change.
bool isPluginNode(const juce::ValueTree& node)
{
    return node.hasType(Ids::plugin) || node.hasType(Ids::pluginGroup);
}
} // namespace

bool MeterWithLabel::shows(const juce::ValueTree& node) const
{
    if (!isPluginNode(node))
        return true; // no plug-in in particular
    if (node == pluginNode_)
        return true;
    // A plain plug-in's strip shows its own node only (other nodes carrying its id, such as
    // group members' and the universe list's entries, hold no colours and no state). Every
    // strip asks this for every other plug-in's change, so it must not look anything up.
    if (pluginNode_.isValid() && !pluginNode_.hasType(Ids::pluginGroup))
        return false;
    // Reached only by the strip of a linked plug-in, or by one that has no node of its own.
    // Members are compared by id, so the node need not be the very object a member holds.
    const auto id = TreeIds::read<PluginID>(node, Ids::pluginID);
    if (id == pluginID_)
        return true;
    auto* plugin = findPlugin();
    auto* group = plugin != nullptr ? memberGroupOf(*plugin) : nullptr;
    if (group == nullptr)
        return false;
    const auto& members = group->getMembers();
    return std::any_of(members.begin(), members.end(), [&id](const Plugin* m) { return m->getID() == id; });
}

// A colour stop arrives as the child of a meterColor node, whose parent is the plug-in's node:
// that grandparent is what shows() is asked about. A gradient filled in stop by stop thus redoes
// the colour at each stop.
void MeterWithLabel::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child)
{
    if (isPluginNode(child))
        channelNames_.clear();
    // With hundreds of strips, every strip redoing its colours for every colour stop any
    // plug-in receives would cost the square of their number.
    if (parent.hasType(Ids::meterColor) && meter_ != nullptr && shows(parent.getParent()))
        meter_->updateColour();
}

void MeterWithLabel::valueTreeParentChanged(juce::ValueTree& node)
{
    // The plug-in left its system: the kept names are no longer its.
    if (node == pluginNode_ && !pluginNode_.getParent().isValid())
        channelNames_.clear();
}

void MeterWithLabel::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree& child, int)
{
    if (isPluginNode(child))
        channelNames_.clear();
    // Losing colour stops alters no channel, so the layout stays as it is; the colour is redone
    // when new stops are added. The removal of another child may change the channels, for instance
    // when a member leaves a linked plug-in.
    if (child.hasType(Ids::ColorSegment) || child.hasType(Ids::meterColor))
        return;
    if (meter_ != nullptr)
        meter_->updateChannelLayout();
}

// ---- Geometry ----

int MeterWithLabel::getHeaderHeight() const
{
    return header_ != nullptr ? header_->getHeight() : 0;
}

juce::Rectangle<int> MeterWithLabel::getHeaderBounds() const
{
    return header_ != nullptr ? header_->getBounds() : juce::Rectangle<int>();
}

juce::Rectangle<float> MeterWithLabel::getMeterBounds() const
{
    return meter_ != nullptr ? meter_->getBounds().toFloat() : juce::Rectangle<float>();
}

juce::Rectangle<float> MeterWithLabel::getMeterBarBounds() const
{
    return meter_ != nullptr ? meter_->getBarArea() : juce::Rectangle<float>();
}

juce::Rectangle<int> MeterWithLabel::getMeterBarScreenBounds() const
{
    if (meter_ == nullptr || meter_->meterBars.empty())
        return {};
    // From the leftmost bar to the rightmost one: in Pro Tools order the bar of the last
    // channel is not always the rightmost.
    const auto first = meter_->meterBars.front()->getScreenBounds();
    int left = first.getX();
    int right = first.getRight();
    for (const auto& bar : meter_->meterBars)
    {
        const auto b = bar->getScreenBounds();
        left = std::min(left, b.getX());
        right = std::max(right, b.getRight());
    }
    // Top and height come from the first bar, so the bars are taken to stand side by side at one
    // height. Bars at 10 to 20, 40 to 50 and 25 to 35 give left 10 and width 40.
    return {left, first.getY(), right - left, first.getHeight()};
}

float MeterWithLabel::channelWidthToMeterWidth(float channelWidth) const
{
    if (meter_ == nullptr || meter_->getSource() == nullptr)
        return 0.0f;
    // A collapsed meter is one bar wide. The extra offset of the last channel comes on top of the
    // bars' own widths: 6 channels of 10 with an offset of 4 make 64.
    const int n = meterCollapsed() ? 1 : static_cast<int>(meter_->getSource()->getNumChannels());
    return static_cast<float>(n) * channelWidth + meter_->getChannelExtraOffset(n - 1);
}

float MeterWithLabel::meterWidthToChannelWidth(float meterWidth) const
{
    if (meter_ == nullptr || meter_->getSource() == nullptr)
        return 0.0f;
    // Undoes channelWidthToMeterWidth(): a meter 64 wide with 6 channels and the same offset of 4
    // gives (64 - 4) / 6 = 10. A source without channels divides by 1.
    const int n = meterCollapsed() ? 1 : static_cast<int>(meter_->getSource()->getNumChannels());
    return (meterWidth - meter_->getChannelExtraOffset(n - 1)) / static_cast<float>(std::max(n, 1));
}
