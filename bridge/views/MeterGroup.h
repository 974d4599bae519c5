#pragma once

#include <memory>
#include <string>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/views/DragIndicator.h"
#include "bridge/views/MeterComponent.h"
#include "bridge/views/MeterWithLabel.h"
#include "display/MeterLabel.h"
#include "display/ModalIconComponent.h"
#include "display/ModalPopupComponent.h"
#include "foundation/UUID.h"

class BridgeClientMgr;
class BridgeSettings;
class Configuration;
class Group;
class MeterDisplayScaler;

// One group of the configuration as one strip: a header with the group's name (click to
// rename, drag to move the whole group) over one plug-in strip per member, side by side. It
// follows the group's member list, takes plug-in strips dropped on it into the group and
// reorders its members; every change goes to the configuration first. A change of its
// members is announced through its change broadcaster. Message thread only.
class MeterGroup : public MeterComponent,
                   public juce::ValueTree::Listener,
                   public juce::ChangeListener,
                   public juce::Timer,
                   public juce::DragAndDropTarget
{
public:
    class LabelHeader : public juce::Component
    {
    public:
        // Dragging it drags the group strip ("MeterGroup"); a click that was no drag, or a
        // double click, starts renaming.
        class BridgeMeterLabel : public MeterLabel
        {
        public:
            BridgeMeterLabel(LabelHeader& header, const juce::String& text);
            void mouseDown(const juce::MouseEvent& e) override;
            void mouseDrag(const juce::MouseEvent& e) override;
            void mouseUp(const juce::MouseEvent& e) override;
            void mouseDoubleClick(const juce::MouseEvent& e) override;

            LabelHeader& header;
            bool dragging = false;
        };

        // The rename pop-up's content: the name field commits on Return, on losing the focus
        // and when the pop-up closes; Escape closes it without committing.
        class EditorPanel : public juce::Component, public juce::Timer
        {
        public:
            EditorPanel(LabelHeader& header, Group& group);
            ~EditorPanel() override;
            void resized() override;
            void timerCallback() override;

            LabelHeader& header;
            Group& group;
            juce::TextEditor nameField;
            bool cancelled = false;

        private:
            void commit();
            // Closes the pop-up once the current event is over (closing destroys this panel).
            void closeLater();
        };

        LabelHeader(Group& group, const juce::String& name);
        ~LabelHeader() override;
        void mouseDown(const juce::MouseEvent& e) override;
        void paint(juce::Graphics& g) override;
        void resized() override;

        void beginEditing();
        void endEditing();
        // Hides the modal background of the nearest holder, which closes an open pop-up.
        void closePopup();

        Group& group;
        BridgeMeterLabel label;
        ModalPopupComponent<EditorPanel> popup;
        std::unique_ptr<ModalIconComponent> icon;
        bool editing = false;
    };

    struct PluginMeterInfo
    {
        std::unique_ptr<MeterWithLabel> meter;
    };

    // deviceId is the column's system (the null id in the universe view); with
    // otherSystemsAllowed false only plug-ins of that system join.
    MeterGroup(BridgeClientMgr* clientMgr, Configuration& configuration, const juce::String& name,
               const GroupID& groupId, MeterDisplayScaler& scaler, const DeviceID& deviceId,
               bool otherSystemsAllowed);
    ~MeterGroup() override;

    MeterGroup(const MeterGroup&) = delete;
    MeterGroup& operator=(const MeterGroup&) = delete;

    void rebuildUIElements();
    // Adds a member strip unless one shows this plug-in; true when one was added.
    bool addMeter(const DeviceID& deviceId, const PluginID& pluginId, const std::string& name);
    void updateFlexBoxes();
    Group* getGroup() const;

    void mouseDown(const juce::MouseEvent&) override {}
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

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void timerCallback() override;
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    const GroupID& getGroupID() const { return groupID_; }
    const DeviceID& getDeviceID() const { return deviceID_; }
    const std::vector<PluginMeterInfo>& getMembers() const { return members_; }
    LabelHeader* getHeader() const { return header_.get(); }
    const DragIndicator& getDragIndicator() const { return dragIndicator_; }
    bool isDropAccepted() const { return dropAccepted_; }
    bool isRebuildPending() const { return rebuildPending_; }
    int getSpacing() const { return spacing_; }

    // Written by the views before they size the strip.
    bool compact = false;
    int channelWidth = 30;

private:
    // The ids the group shows; false when the group (or its system) cannot be found, in which
    // case members are neither added nor removed.
    bool memberIds(std::vector<PluginID>& ids) const;
    // The member nearest to a drag position, skipping `dragged`; -1 when none.
    int nearestMember(juce::Point<int> position, const juce::Component* dragged) const;
    Plugin* pluginOf(const MeterWithLabel& strip) const;
    void addToGroup(const MeterWithLabel& strip);
    void membersChanged();
    void readSettings();
    static MeterWithLabel* draggedStrip(const SourceDetails& details);

    bool rebuildPending_ = false;
    juce::ValueTree configurationTree_;
    juce::ValueTree groupNode_;
    Configuration& configuration_;
    BridgeSettings& settings_;
    BridgeClientMgr* clientMgr_;
    GroupID groupID_;
    std::unique_ptr<LabelHeader> header_;
    MeterDisplayScaler& scaler_;
    std::vector<PluginMeterInfo> members_;
    DragIndicator dragIndicator_;
    DeviceID deviceID_;
    bool otherSystemsAllowed_;
    bool dropAccepted_ = false;
    bool universeMode_ = false;
    int spacing_ = 4;
    bool layingOutParent_ = false;
};
