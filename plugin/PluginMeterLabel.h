#pragma once

#include <memory>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/GradientSelector.h"
#include "display/MeterLabel.h"
#include "display/ModalIconComponent.h"
#include "display/ModalPopupComponent.h"

class QVRMeterAudioProcessor;

// The track label directly above or below the meter: the instance's track name, with two
// icons that open a rename panel and a colour chooser over the window. Message thread only.
class PluginMeterLabel : public juce::Component, public juce::ChangeBroadcaster
{
public:
    // The name itself: a click or a double click never starts editing it.
    class BridgeMeterLabel : public MeterLabel
    {
    public:
        BridgeMeterLabel();
        void mouseUp(const juce::MouseEvent&) override {}
        void mouseDoubleClick(const juce::MouseEvent&) override {}
    };

    // The rename panel: a text field that stores the track name on Return, on losing the
    // focus and when the panel goes; Escape closes it without storing.
    class EditorPanel : public juce::Component, public juce::Timer
    {
    public:
        static constexpr int kSize = 200;
        // How long a field that lost the keyboard may take to get it back before the panel closes.
        static constexpr int kRefocusGraceMs = 150;

        explicit EditorPanel(QVRMeterAudioProcessor* processor);
        ~EditorPanel() override;

        void resized() override;
        void timerCallback() override;

        juce::TextEditor& getTextField() { return textField_; }
        bool isCancelled() const { return cancelled_; }

    private:
        void store();
        // Hides the window's modal background after the current message, since that
        // destroys this panel and the text field whose callback is running.
        void close();

        QVRMeterAudioProcessor* processor_;
        bool cancelled_ = false;
        juce::TextEditor textField_;
    };

    // The icons' size and the gap between them.
    static constexpr int kIconSize = 30;
    static constexpr int kIconGap = 4;

    PluginMeterLabel(juce::Component* window, QVRMeterAudioProcessor* processor);
    ~PluginMeterLabel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override {}

    // Puts the separator line on the side of the meter.
    void setOnBottom(bool onBottom);

    BridgeMeterLabel& getNameLabel() { return *nameLabel_; }
    ModalIconComponent& getRenameIcon() { return *renameIcon_; }
    ModalIconComponent& getColourIcon() { return *colourIcon_; }
    ModalPopupComponent<EditorPanel>& getRenamePopup() { return *renamePopup_; }
    ModalPopupComponent<GradientSelector>& getColourPopup() { return *colourPopup_; }

private:
    std::unique_ptr<GradientSelector> makeColourChooser();

    QVRMeterAudioProcessor* processor_;
    std::unique_ptr<ModalPopupComponent<EditorPanel>> renamePopup_;
    std::unique_ptr<ModalPopupComponent<GradientSelector>> colourPopup_;
    std::unique_ptr<BridgeMeterLabel> nameLabel_;
    std::unique_ptr<ModalIconComponent> renameIcon_;
    std::unique_ptr<ModalIconComponent> colourIcon_;
};
