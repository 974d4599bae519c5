#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/views/DragIndicator.h"
#include "bridge/views/MeterComponent.h"
#include "bridge/views/StripGeometry.h"
#include "bridge/views/UnshownWhileLaidOut.h"
#include "display/AutoSizingComponent.h"
#include "display/ModalIconComponent.h"
#include "display/ModalPopupComponent.h"
#include "foundation/UUID.h"

class BridgeClientMgr;
class BridgeSettings;
class Configuration;
class MeterDisplayScaler;
class MeterGroup;
class MeterWithLabel;

// One system of the configuration as a column of the system view: a name header over one
// strip per plug-in and one per group of the system. It follows the configuration by polling
// it every 100 ms, reorders strips and moves plug-ins into and out of groups by drag and drop
// (every change goes to the configuration), offers a pop-up list that shows or hides each
// strip, and answers the view's geometry questions; the view sizes and places it. Dragging
// the name drags the whole system ("DeviceComponent"), which the view handles. Message
// thread only.
class DeviceComponent : public juce::Component,
                        public juce::ListBoxModel,
                        public juce::Timer,
                        public juce::ValueTree::Listener,
                        public juce::ChangeListener,
                        public juce::DragAndDropTarget,
                        private juce::AsyncUpdater
{
public:
    class DeviceNameHeader : public juce::Component
    {
    public:
        class DeviceLabel : public AutoSizingComponent<juce::Label>
        {
        public:
            DeviceLabel(DeviceNameHeader& header, const juce::String& name);
            void paint(juce::Graphics& g) override;
            void mouseDown(const juce::MouseEvent& e) override;
            void mouseDrag(const juce::MouseEvent& e) override;
            void mouseUp(const juce::MouseEvent& e) override;
            void mouseDoubleClick(const juce::MouseEvent& e) override;
            // The tooltip follows the name.
            void textWasChanged() override;

            DeviceNameHeader& header;
            bool dragging = false;
        };

        DeviceNameHeader(DeviceComponent& column, const juce::String& name);
        ~DeviceNameHeader() override;
        void paint(juce::Graphics& g) override;
        void resized() override;

        void beginEditing();
        void endEditing();

        DeviceComponent& column;
        ModalPopupComponent<juce::ListBox> popup;
        DeviceLabel label;
        std::unique_ptr<ModalIconComponent> icon;
        bool editing = false;
    };

    struct PluginMeterInfo
    {
        std::unique_ptr<MeterComponent> meter;
    };

    DeviceComponent(MeterDisplayScaler& scaler, BridgeClientMgr* clientMgr, Configuration& configuration,
                    const DeviceID& deviceId, const juce::String& name);
    ~DeviceComponent() override;

    DeviceComponent(const DeviceComponent&) = delete;
    DeviceComponent& operator=(const DeviceComponent&) = delete;

    // Brings the strips in step with the system's plug-ins and groups. Many new plug-ins are
    // given strips a share at a time (ViewCommon::kStripsMadeAtOnce), the rest on later turns
    // of the event loop (EventLoopTurns), so the window answers between the shares of every
    // column; the column's timer and a plug-in list being applied make none themselves.
    void metersChanged();
    // The same, once the message being handled is done (a plug-in list being applied).
    void metersChangedSoon();
    // The same with every strip made at once (a view built anew).
    void makeAllStrips();

    // The geometry the view's layout reads and writes.
    int getNumberOfVisibleChannels() const;
    int getNumberOfChannelSpacers() const;
    void setTotalHeight(int height);
    void setChannelWidth(int channelWidth);
    juce::Rectangle<float> getFirstVisibleMeterBarBounds() const;
    // The strips as the layouts see them, in list order.
    std::vector<StripGeometry> getStripGeometry() const;
    // The header height of the last visible group strip; 0 without one.
    int getGroupHeaderHeight() const;

    void paint(juce::Graphics& g) override;

    int getNumRows() override;
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow(int row, bool selected, juce::Component* existing) override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails&) override {}
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void timerCallback() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;

    const DeviceID& getDeviceID() const { return deviceID_; }
    const std::vector<PluginMeterInfo>& getStrips() const { return strips_; }
    DeviceNameHeader& getHeader() { return *header_; }
    const DragIndicator& getDragIndicator() const { return *dragIndicator_; }
    int getLastTransportState() const { return lastTransportState_; }

    // Written by the view before it sizes the column: true hides the header.
    bool compact = false;

    // The drag description of a whole system.
    static const char* const sDragDescription;

private:
    int nearestStrip(juce::Point<int> position, const juce::Component* dragged) const;
    void removeStripAt(size_t index);
    void layOutAgain();
    // Has the view lay out; while the configuration is updating, once the update is done.
    void layOutParentOnce();
    enum class StripMaking
    {
        none,
        share,
        all
    };
    void rebuild(StripMaking making);
    void handleAsyncUpdate() override;
    void makeStripsOnNextTurn();
    void readSettings();
    void transportReset();

    MeterDisplayScaler& scaler_;
    int widestRow_ = 0;
    std::unique_ptr<DeviceNameHeader> header_;
    BridgeClientMgr* clientMgr_;
    Configuration& configuration_;
    BridgeSettings& settings_;
    juce::ValueTree configurationTree_;
    DeviceID deviceID_;
    juce::Colour background_;
    std::vector<PluginMeterInfo> strips_;
    int lastTransportState_ = 1;
    std::unique_ptr<DragIndicator> dragIndicator_;
    int peakHoldMode_ = 2;
    int clipIndicatorMode_ = 2;
    int spacing_ = 4;
    bool layoutOwed_ = false;
    bool stripsTurnPosted_ = false;
    // Holds the column hidden from its first dropped strip of a bulk change until it catches
    // up after it.
    std::optional<UnshownWhileLaidOut> unshownForUpdate_;
};
