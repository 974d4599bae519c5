#pragma once

#include <memory>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/views/ContentScroller.h"
#include "bridge/views/DeviceComponent.h"
#include "bridge/views/DragIndicator.h"
#include "bridge/views/MeterInfoPopover.h"
#include "bridge/views/SystemViewLayout.h"
#include "display/MeterTickMarks.h"
#include "display/ModalBackgroundHolder.h"
#include "foundation/UUID.h"

class BridgeClientMgr;
class BridgeSettings;
class Configuration;
class MeterDisplayScaler;

// The system view: one column per system of the open configuration, side by side or one per
// row, with dB scale columns beside them, one channel width for every meter, the pop-over
// naming a clipped or loud plug-in, and systems reordered by dragging their names. It is
// the drag-and-drop container of every drag inside it and the holder of the pop-ups of its
// strips. Its order follows the configuration's additions and removals; only a drop
// reorders it. Message thread only.
class DeviceMeterViewComponent : public juce::Component,
                                 public ModalBackgroundHolder,
                                 public juce::ChangeListener,
                                 public juce::ValueTree::Listener,
                                 public juce::DragAndDropContainer,
                                 public juce::DragAndDropTarget,
                                 public juce::Timer,
                                 private juce::AsyncUpdater
{
public:
    struct SystemEntry
    {
        DeviceID id;
        std::unique_ptr<DeviceComponent> column;
    };

    DeviceMeterViewComponent(MeterDisplayScaler& scaler, BridgeClientMgr* clientMgr,
                             Configuration& configuration);
    ~DeviceMeterViewComponent() override;

    DeviceMeterViewComponent(const DeviceMeterViewComponent&) = delete;
    DeviceMeterViewComponent& operator=(const DeviceMeterViewComponent&) = delete;

    void addDeviceUI(const DeviceID& id, const juce::String& name);
    void updateSettingsCache(const BridgeSettings& settings);
    // Keeps `count` scale columns (count >= 2); paired: one row (outer columns face the
    // meters, inner ones centred), else one system per row.
    void setNumTickMarks(int count, bool paired);
    void updateFlexBoxes();
    // Lays out once after the messages waiting now (systems removed together), however many
    // ask.
    void layOutSoon();

    void resized() override;
    void paint(juce::Graphics&) override {}
    // Scrolls a view whose meters reach past it (vertically first, else horizontally).
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // Floors of the layout that keep every system's meters readable in any window: a view
    // whose meters do not fit at them scrolls.
    static constexpr int kReadableChannelWidth = 40;
    static constexpr int kReadableRowHeight = 320;
    static constexpr int kScrollBarThickness = ContentScroller::kScrollBarThickness;

    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDragEnter(const SourceDetails&) override { repaint(); }
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails&) override {}
    void itemDropped(const SourceDetails& details) override;

    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}

    const std::vector<SystemEntry>& getSystems() const { return systems_; }
    const std::vector<std::unique_ptr<MeterTickMarks>>& getScaleColumns() const { return scaleColumns_; }
    MeterInfoPopover& getPopover() { return *popover_; }
    const DragIndicator& getDragIndicator() const { return *dragIndicator_; }
    // The last layout's result.
    const SystemViewLayout::Result& getLastLayout() const { return lastLayout_; }
    // Shown where the meters reach past the view.
    juce::ScrollBar& getHorizontalScrollBar() { return scroller_.horizontal(); }
    juce::ScrollBar& getVerticalScrollBar() { return scroller_.vertical(); }

private:
    int nearestSystem(juce::Point<int> position, const juce::Component* dragged) const;
    void applyVisibilityAndZoom(bool compact);
    void placeScales(const std::vector<juce::Rectangle<float>>& bars);
    juce::Rectangle<float> meterAreaOf(const DeviceComponent& column) const;
    void forEachPluginStrip(const std::function<void(MeterWithLabel&)>& fn);
    // The strips showing the colours of this plug-in node reread them.
    void updateColoursOf(const juce::ValueTree& owner);
    void rebuildColumns();
    bool updating() const;
    void handleAsyncUpdate() override;
    // Lays out at the readable floors, within the view less the scroll bars it needs.
    void computeScrolledLayout(const std::vector<SystemViewLayout::Column>& columns);
    void placeScrollBars();

    MeterDisplayScaler& scaler_;
    BridgeClientMgr* clientMgr_;
    Configuration& configuration_;
    BridgeSettings& settings_;
    juce::ValueTree configurationTree_;
    std::vector<std::unique_ptr<MeterTickMarks>> scaleColumns_;
    std::vector<SystemEntry> systems_;
    std::unique_ptr<MeterInfoPopover> popover_;
    std::unique_ptr<DragIndicator> dragIndicator_;
    bool showPopover_ = false;
    bool oneSystemPerRow_ = false;
    float popoverPeakLevel_ = -6.0f;
    // The bridge's meter type, whose peaks and clips the pop-over names.
    unsigned long long popoverMeterType_ = 2;
    int spacing_ = 4;
    int maxChannelWidth_ = 2000;
    int markIncrements_ = 3;
    SystemViewLayout::Result lastLayout_;
    ContentScroller scroller_{*this, [this] { updateFlexBoxes(); }};
};
