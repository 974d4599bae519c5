#pragma once

#include <memory>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/LevelMeter.h"
#include "display/MeterDisplayScaler.h"
#include "display/MeterTickMarks.h"
#include "display/ModalBackgroundHolder.h"
#include "display/QVRLookAndFeel.h"
#include "display/WorkArea.h"
#include "display/picoevents.h"
#include "foundation/StartupOption.h"

class QVRMeterAudioProcessor;
class HeaderComponent;
class PluginMeterLabel;
class SettingsComponent;
class TextFieldKeyboard;

extern StartupOptionInt32 sRefreshRateMSLow;
extern StartupOptionInt32 sRefreshRateMSStandard;
extern StartupOptionInt32 sRefreshRateMSHigh;
extern StartupOptionBool sDisplayLevels;
extern StartupOptionBool sBallisticsTuning;

// The window of one plug-in instance: header, track label, the instance's meter with a
// dB scale on each side and, on demand, the settings panel over everything. It applies
// the device-wide display settings and the instance's own settings and follows their
// changes, and keeps its size in the instance. Message thread only.
class QVRMeterAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::ChangeListener,
                                     public ModalBackgroundHolder,
                                     public juce::ValueTree::Listener,
                                     public picoevents::ScopedCallbacksHolder
{
public:
    // Window size limits and the size the settings panel is made at.
    static constexpr int kMinSize = 200;
    static constexpr int kSettingsWidth = 735;
    static constexpr int kSettingsHeight = 792;
    static constexpr int kHeaderHeight = 30;
    static constexpr int kLabelHeight = 30;
    static constexpr int kDefaultWidth = 450;
    static constexpr int kDefaultHeight = 550;
    // Size limit when the desktop reports no primary display (nothing to measure against).
    static constexpr int kNoDisplayMaxSize = 16384;

    explicit QVRMeterAudioProcessorEditor(QVRMeterAudioProcessor& processor);
    ~QVRMeterAudioProcessorEditor() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override {}
    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void parentSizeChanged() override;

    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}

    // Applies the device and instance settings to every part of the window; with true
    // the device-wide mark increments replace the instance's scale too.
    void updateUIToSettings(bool applyMarkIncrements);
    // Reloads the instance's scale and lines the tick marks up with the meter's bars.
    void updateMeterTickMarks();
    // Places every child for the current size and stores the size in the instance.
    void updateFlexBoxes();
    // Offers the machine's IPv4 addresses; a choice moves the meter-data server to it.
    void showNetworkPopupMenu(juce::Point<int> position);

    // The header's settings button: shows the panel over the whole window, growing a
    // window smaller than the panel's size to it (as far as the screen allows).
    void showSettings();
    // The panel's "OK": hides it and gives the window back the size it had before the
    // panel grew it (a host that cannot shrink its window sizes the editor back).
    void hideSettings();
    // The window's size before the panel grew it; 0 x 0 when the panel did not.
    juce::Point<int> getSizeBeforeSettings() const
    {
        return {sizeBeforeSettingsWidth, sizeBeforeSettingsHeight};
    }

    // The largest size the editor may take: the display's work area less the frame that
    // the window holding the editor draws around it.
    juce::Point<int> maximumSize() const;

    // Width of each scale column for a window width and channel count.
    static int scaleColumnWidth(int windowWidth, int numChannels);

    QVRMeterAudioProcessor& getProcessor() { return processor_; }
    LevelMeter& getMeter() { return *meter_; }
    MeterTickMarks& getLeftTickMarks() { return *leftTickMarks_; }
    MeterTickMarks& getRightTickMarks() { return *rightTickMarks_; }
    HeaderComponent& getHeader() { return *header_; }
    PluginMeterLabel& getTrackLabel() { return *trackLabel_; }
    SettingsComponent& getSettingsPanel() { return *settingsPanel_; }
    MeterDisplayScaler& getScaler() { return *scaler_; }
    juce::PopupMenu* getNetworkMenu() { return networkMenu_.get(); }
    bool isTooltipWindowShowing() const { return tooltips_.isShowing(); }
    int getGradientIndex() const { return gradientIndex_; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void clipIndicatorClicked(juce::ModifierKeys modifiers);
    void traceServerState();
    int limitedHeight(int storedHeight) const;
    // What a window of JUCE's own (the standalone's) adds around the editor: its title bar
    // and border, and the window manager's frame; nothing inside a host's window, whose
    // frame counts only where the settings panel grows it (a host may dock the editor in a
    // window of its own much larger than the editor, which must not shrink its limits).
    juce::BorderSize<int> frameAround() const;
    // The host's whole window around an editor embedded in it (its toolbars and frame, as
    // the desktop measures them); nothing in a window of JUCE's own, before the editor is on
    // the desktop or where it cannot be measured.
    std::optional<work_area::OuterWindow> hostWindow() const;
    // The work area of the display the window is on (of the primary display before it shows).
    juce::Rectangle<int> workArea() const;
    // Keeps the resize limits within the screen's work area for the frame the editor is in.
    void updateSizeLimits();
    // Where the settings panel goes: the whole window, or inside a host's window the part of it
    // the host shows (a host may keep its window smaller than the size the panel asked for).
    juce::Rectangle<int> settingsPanelArea() const;
    void fitSettingsPanel();
    // The meter's options as the device settings give them.
    LevelMeter::Options meterOptions() const;
    juce::String channelLabel(int channel);
    // The host may prepare the instance for another channel count while the window is open
    // (or first after opening it): the meter and the layout follow.
    void followChannelCount();

    juce::Rectangle<int> displayUserArea_;
    std::unique_ptr<juce::PopupMenu> networkMenu_;
    QVRMeterAudioProcessor& processor_;
    std::unique_ptr<HeaderComponent> header_;
    std::unique_ptr<PluginMeterLabel> trackLabel_;
    SettingsComponent* settingsPanel_ = nullptr;
    int sizeBeforeSettingsWidth = 0;
    int sizeBeforeSettingsHeight = 0;
    std::unique_ptr<MeterDisplayScaler> scaler_;
    std::unique_ptr<LevelMeter> meter_;
    QVRLookAndFeel lookAndFeel_;
    std::unique_ptr<juce::Drawable> resizerImage_;
    std::unique_ptr<MeterTickMarks> leftTickMarks_;
    std::unique_ptr<MeterTickMarks> rightTickMarks_;
    int gradientIndex_ = 0;
    // The tooltip window polls the mouse eight times a second while it exists, so it exists
    // only while the mouse is over the window.
    class TooltipWhileHovered : public juce::MouseListener
    {
    public:
        explicit TooltipWhileHovered(QVRMeterAudioProcessorEditor& owner) : owner_(owner) {}
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        bool isShowing() const { return window_ != nullptr; }

    private:
        QVRMeterAudioProcessorEditor& owner_;
        std::unique_ptr<juce::TooltipWindow> window_;
    };
    TooltipWhileHovered tooltips_{*this};
    // While the settings panel shows, it follows the part of the window the host shows: a host
    // answers a new size late, or never.
    class PanelFit : private juce::Timer
    {
    public:
        explicit PanelFit(QVRMeterAudioProcessorEditor& owner) : owner_(owner) {}
        ~PanelFit() override { stopTimer(); }
        void follow() { startTimer(kPeriodMs); }
        void stop() { stopTimer(); }

    private:
        static constexpr int kPeriodMs = 150;
        void timerCallback() override { owner_.fitSettingsPanel(); }
        QVRMeterAudioProcessorEditor& owner_;
    };
    PanelFit panelFit_{*this};
    // The text fields take the keyboard inside a host's window too.
    std::unique_ptr<TextFieldKeyboard> keyboard_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QVRMeterAudioProcessorEditor)
};
