#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

class QVRMeterAudioProcessor;
class QVRMeterAudioProcessorEditor;

// The 30-pixel bar at the top of the plug-in window: the product logo, which opens the
// maker's web page, and the settings button, which opens the settings panel.
class HeaderComponent : public juce::Component
{
public:
    // The maker's web page; the logo opens nothing when it is empty.
    static constexpr const char* sMakerAddress = "https://corvane-audio.invalid/";

    HeaderComponent(QVRMeterAudioProcessor& processor, QVRMeterAudioProcessorEditor& editor);
    ~HeaderComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::DrawableButton& getSettingsButton() { return *settingsButton_; }
    juce::DrawableButton& getLogoButton() { return *logoButton_; }

    // What a click on the logo does with the address; opens it in the default browser
    // unless replaced.
    std::function<void(const juce::URL&)> openAddress;

private:
    QVRMeterAudioProcessor& processor_;
    QVRMeterAudioProcessorEditor& editor_;
    std::unique_ptr<juce::Drawable> settingsImage_;
    std::unique_ptr<juce::DrawableButton> settingsButton_;
    std::unique_ptr<juce::Drawable> logoImage_;
    std::unique_ptr<juce::DrawableButton> logoButton_;
};
