#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/views/ContentScroller.h"
#include "bridge/views/DragIndicator.h"
#include "bridge/views/MeterComponent.h"
#include "bridge/views/MeterInfoPopover.h"
#include "bridge/views/UniverseViewLayout.h"
#include "bridge/views/UnshownWhileLaidOut.h"
#include "display/MeterTickMarks.h"
#include "display/ModalBackgroundHolder.h"

class BridgeClientMgr;
class BridgeSettings;
class Configuration;
class MeterDisplayScaler;
class MeterGroup;
class MeterWithLabel;

// The universe view: every plug-in of every system and every group of the open
// configuration as one sequence of strips in the configuration's universe order, wrapped
// into rows with a dB scale column at both ends of every row and one channel width for every
// meter; strips are reordered, and plug-ins moved into and out of groups, by drag and drop
// (every change goes to the configuration). It rebuilds its strips on its 100 ms timer after
// tree changes, feeds the pop-over, and clears peaks and clips when a system starts playing.
// Message thread only.
class UniversalMeterViewComponent : public juce::Component,
                                    public ModalBackgroundHolder,
                                    public juce::DragAndDropContainer,
                                    public juce::DragAndDropTarget,
                                    public juce::ChangeListener,
                                    public juce::Timer,
                                    public juce::ValueTree::Listener,
                                    private juce::AsyncUpdater
{
public:
    struct PluginMeterInfo
    {
        int lastTransportState = 1;
        std::unique_ptr<MeterComponent> meter;
    };

    UniversalMeterViewComponent(BridgeClientMgr* clientMgr, Configuration& configuration,
                                MeterDisplayScaler& scaler);
    ~UniversalMeterViewComponent() override;

    UniversalMeterViewComponent(const UniversalMeterViewComponent&) = delete;
    UniversalMeterViewComponent& operator=(const UniversalMeterViewComponent&) = delete;

    void updateSettingsCache(const BridgeSettings& settings);
    void rebuildUIElements();
    void monitorPeaksAndClips();
    void updateFlexBoxes();
    int computeTotalWidthOfMeters(size_t first, size_t end, int channelWidth) const;

    void resized() override;
    void paint(juce::Graphics&) override {}
    // Scrolls a view whose meters reach past it.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // The floor that keeps every meter readable in any window: a view whose rows do not fit
    // at it scrolls across.
    static constexpr int kReadableChannelWidth = 40;

    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDragEnter(const SourceDetails&) override { repaint(); }
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override { rebuildPending_ = true; }
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override { rebuildPending_ = true; }

    const std::vector<PluginMeterInfo>& getEntries() const { return entries_; }
    const std::vector<std::unique_ptr<MeterTickMarks>>& getScaleColumns() const { return scaleColumns_; }
    MeterInfoPopover& getPopover() { return *popover_; }
    const DragIndicator& getDragIndicator() const { return *dragIndicator_; }
    bool isRebuildPending() const { return rebuildPending_; }
    const UniverseViewLayout::Result& getLastLayout() const { return lastLayout_; }
    // Shown where the meters reach past the view.
    juce::ScrollBar& getHorizontalScrollBar() { return scroller_.horizontal(); }

private:
    // A rebuild that makes new strips a share at a time (ViewCommon::kStripsMadeAtOnce), the
    // rest in a message of its own (handleAsyncUpdate); rebuildUIElements makes them all.
    void rebuild(bool inShares);
    void handleAsyncUpdate() override;
    void makeStripsOnNextTurn();
    bool stripsTurnPosted_ = false;
    static constexpr double kLayoutGapWhileMakingMs = 300.0;
    double lastLayoutMs_ = 0.0;

    std::vector<StripGeometry> entryGeometry() const;
    void applyVisibilityAndZoom(bool compact);
    void placeScales();
    void setNumScaleColumns(int count);
    int nearestEntry(juce::Point<int> position, const juce::Component* dragged) const;
    int indexOf(const juce::Component* strip) const;
    void reorder(MeterComponent& dragged, MeterWithLabel& target, bool after);
    void transportReset();
    bool updating() const;

    bool rebuildPending_ = false;
    // Strips dropped during a bulk change: laid out once, and the view shown again, after it.
    bool layoutOwed_ = false;
    std::optional<UnshownWhileLaidOut> unshownForUpdate_;
    MeterDisplayScaler& scaler_;
    BridgeClientMgr* clientMgr_;
    Configuration& configuration_;
    BridgeSettings& settings_;
    juce::ValueTree configurationTree_;
    std::vector<std::unique_ptr<MeterTickMarks>> scaleColumns_;
    std::vector<PluginMeterInfo> entries_;
    std::unique_ptr<MeterInfoPopover> popover_;
    std::unique_ptr<DragIndicator> dragIndicator_;
    bool showPopover_ = false;
    int peakHoldMode_ = 2;
    int clipIndicatorMode_ = 2;
    int markIncrements_ = 3;
    int rowsToDisplay_ = 1;
    float popoverPeakLevel_ = -6.0f;
    // The bridge's meter type, whose peaks and clips the pop-over names.
    unsigned long long popoverMeterType_ = 2;
    int spacing_ = 4;
    int maxChannelWidth_ = 2000;
    int metersPerRow_ = 0;
    UniverseViewLayout::Result lastLayout_;
    // How far the content is scrolled across.
    int scrollX_ = 0;
    ContentScroller scroller_{*this, [this] { updateFlexBoxes(); }};
};
