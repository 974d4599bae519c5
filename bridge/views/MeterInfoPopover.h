#pragma once

#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

class Configuration;

// The panel a meter view keeps above its meters to name a plug-in that clipped (red) or whose
// peak rose above the level of the preferences (yellow). The views feed it names on their
// timers; it shows itself only while it holds one. A click clears every clip and peak of the
// configuration's level sources (locally: the systems are not told).
class MeterInfoPopover : public juce::Component, public juce::Timer
{
public:
    explicit MeterInfoPopover(Configuration& configuration);
    ~MeterInfoPopover() override;

    // A non-empty name sets the state and shows the name; an empty one clears the state and
    // leaves the text.
    void setClipped(const std::string& name);
    void setPeak(const std::string& name);

    // In front of the meters, yet behind an open pop-up of the view (its modal background and
    // panel, such as a system's show/hide list): that is what the engineer works in then.
    void bringForward();

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    bool isClipped() const { return clipped_; }
    bool isPeak() const { return peak_; }
    const juce::Label& getLabel() const { return *label_; }

private:
    void name(const std::string& text, bool& state);

    Configuration& configuration_;
    std::unique_ptr<juce::Label> label_;
    bool clipped_ = false;
    bool peak_ = false;
};
