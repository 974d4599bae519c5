#pragma once

#include <memory>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/views/MeterComponent.h"
#include "bridge/views/QVRLevelMeter.h"
#include "display/MeterLabel.h"
#include "display/RISMState.h"
#include "foundation/StartupOption.h"
#include "foundation/UUID.h"

class BridgeClientMgr;
class BridgeSettings;
class Configuration;
class MeterDisplayScaler;
class Plugin;

// Meter refresh rates, in timer callbacks a second, for the settings "RefreshRate" 1, 2 (and
// any other value) and 3.
extern StartupOptionInt32 sRefreshRateMSLow;
extern StartupOptionInt32 sRefreshRateMSStandard;
extern StartupOptionInt32 sRefreshRateMSHigh;

// The strip of one plug-in instance of one system: a name header above (or below) the
// plug-in's meter, tinted by the track's record/input/solo/mute state. It finds its plug-in
// by system and plug-in id; when either is missing at construction it shows nothing and
// answers zeros. A click on a clip indicator clears the meter and asks the plug-in's system
// to clear its clip state. The settings come from the configuration's settings; a change of
// them restyles the strip. Message thread only.
class MeterWithLabel : public MeterComponent, public juce::ValueTree::Listener, public juce::ChangeListener
{
public:
    class LabelHeader : public juce::Component
    {
    public:
        // The name label ignores clicks and does not start drags.
        class BridgeMeterLabel : public MeterLabel
        {
        public:
            using MeterLabel::MeterLabel;
            void mouseDown(const juce::MouseEvent&) override {}
            void mouseDrag(const juce::MouseEvent&) override {}
            void mouseUp(const juce::MouseEvent&) override { dragging = false; }
            void mouseDoubleClick(const juce::MouseEvent&) override {}

            bool dragging = false;
        };

        LabelHeader(Plugin& plugin, const juce::String& name);
        void mouseDown(const juce::MouseEvent&) override {}
        void paint(juce::Graphics& g) override;
        void resized() override;

        Plugin& plugin;
        BridgeMeterLabel label;
        bool editing = false;
    };

    MeterWithLabel(BridgeClientMgr* clientMgr, Configuration& configuration, const juce::String& name,
                   const DeviceID& deviceId, const PluginID& pluginId, MeterDisplayScaler& scaler);
    ~MeterWithLabel() override;

    MeterWithLabel(const MeterWithLabel&) = delete;
    MeterWithLabel& operator=(const MeterWithLabel&) = delete;

    // The rate the setting "RefreshRate" asks for, from the start-up options.
    static int refreshRateHzFor(int refreshRateSetting);
    // The state a plug-in node shows (safe flags do not count).
    static RISMState rismStateOfNode(const juce::ValueTree& node);

    void mouseDown(const juce::MouseEvent&) override {}
    // Never opaque, tinted or not: JUCE clips every child of a view by each later opaque
    // sibling, which with hundreds of strips costs more than painting the view under the few
    // areas of a strip outside its meter (opaque on an untinted background).
    void paint(juce::Graphics& g) override;
    void resized() override;

    int getWidthWithNoMeters() const override { return 200; }
    int getHeaderHeight() const override;
    juce::Rectangle<float> getMeterBounds() const override;
    juce::Rectangle<float> getMeterBarBounds() const override;
    juce::Rectangle<int> getMeterBarScreenBounds() const override;
    float channelWidthToMeterWidth(float channelWidth) const override;
    float meterWidthToChannelWidth(float meterWidth) const override;
    juce::Rectangle<int> getHeaderBounds() const override;

    // Whether the strip shows this plug-in node (its colours, its track state): its own
    // plug-in's, or a member's of its linked plug-in. True for a node of no plug-in.
    bool shows(const juce::ValueTree& node) const;

    int getNumChannels() const;
    RISMState getRISMState() const;
    RISMState getRISMState(int memberIndex) const;

    void updateSettingsCache(const BridgeSettings& settings);
    void updateStyle();
    void updateFlexBoxes();

    // Temporary reveals the views write: the name label of the zoomed plug-in; the channel
    // labels and value displays back to what the settings say.
    void setLabelReveal(bool reveal);
    void clearChannelLabelReveal();
    void clearValueDisplayReveal();

    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged(juce::ValueTree& node) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    const DeviceID& getDeviceID() const { return deviceID_; }
    const PluginID& getPluginID() const { return pluginID_; }
    QVRLevelMeter* getMeter() const { return meter_.get(); }
    LabelHeader* getHeader() const { return header_.get(); }
    bool isHeaderEditing() const { return header_ != nullptr && header_->editing; }

    // Written by the views before they lay the strip out: true hides the header.
    bool compact = false;
    bool proToolsOrder = true;

private:
    // The plug-in while it is in its system of the configuration; null otherwise.
    Plugin* findPlugin() const;
    // The meter's options as the settings give them.
    LevelMeter::Options meterOptions() const;
    // A revealed label or read-out row of the meter back to what the settings say.
    void restoreMeterOption(bool LevelMeter::Options::*option, bool setting);
    int gradientIndexFor(int channel) const;
    // The meter asks for its labels' names on every tick; they change only with the format or
    // the members of a linked plug-in, both of which the tree announces.
    juce::String channelNameFor(int channel);
    int channelPositionFor(int channel) const;
    void clearClips(juce::ModifierKeys modifiers);
    bool meterCollapsed() const;

    juce::ValueTree configurationTree_;
    juce::ValueTree pluginNode_;
    Configuration& configuration_;
    BridgeSettings& settings_;
    BridgeClientMgr* clientMgr_;
    DeviceID deviceID_;
    PluginID pluginID_;
    bool listening_ = false;
    std::unique_ptr<LabelHeader> header_;
    std::unique_ptr<QVRLevelMeter> meter_;
    std::vector<juce::String> channelNames_;

    bool showMeterLabel_ = true;
    bool showMeterLabelOnBottom_ = true;
    bool showChannelLabels_ = true;
    bool channelLabelOnBottom_ = true;
    bool showMeterValueDisplay_ = true;
    bool meterValueDisplaysOnBottom_ = true;

    bool labelReveal_ = false;
    bool channelLabelReveal_ = false;
    bool valueDisplayReveal_ = false;
};
