/*
 * Shows one name on a coloured rounded panel for as long as a clip flag or a peak flag is set.
 * Both setters end in name(), which writes the flag and the shared label, so the text is the name
 * given last, whichever flag it came with. Visibility is not changed there: a 30 ms timer compares
 * the flags with what is on screen and shows or hides the panel. A click clears the level sources
 * and both flags, and the next tick hides the panel.
 */
#include "bridge/views/MeterInfoPopover.h"

#include "bridge/core/Configuration.h"
#include "display/ModalBackground.h"
#include "foundation/TextDecoding.h"

MeterInfoPopover::MeterInfoPopover(Configuration& configuration) : configuration_(configuration)
{
    label_ = std::make_unique<juce::Label>("meterName_", juce::String());
    addAndMakeVisible(*label_);
    label_->setJustificationType(juce::Justification::centred);
    setSize(400, 150);
    label_->setFont(juce::Font(32.0f, juce::Font::plain));
    label_->setSize(400, 60);
    label_->setCentrePosition(200, 75);
    label_->setColour(juce::Label::textColourId, juce::Colours::black);
    // A click on the name is a click on the panel.
    label_->setInterceptsMouseClicks(false, false);
    startTimer(30);
}

MeterInfoPopover::~MeterInfoPopover()
{
    stopTimer();
    label_.reset();
}

void MeterInfoPopover::name(const std::string& text, bool& state)
{
    if (text.empty())
    {
        if (state)
        {
            state = false;
            repaint();
        }
        return;
    }
    // The panel's colour depends only on the flags, so a new name under a flag already set needs
    // no repaint here; the label repaints itself.
    const bool was = state;
    state = true;
    label_->setText(qvr::decodeText(text), juce::dontSendNotification);
    bringForward();
    if (!was)
        repaint();
}

void MeterInfoPopover::bringForward()
{
    // First above all siblings, without taking the keyboard focus, then down behind the background
    // of an open pop-up if one is visible.
    toFront(false);
    if (auto* parent = getParentComponent())
        for (auto* sibling : parent->getChildren())
            if (auto* background = dynamic_cast<ModalBackground*>(sibling);
                background != nullptr && background->isVisible())
            {
                toBehind(background);
                return;
            }
}

void MeterInfoPopover::setClipped(const std::string& text)
{
    name(text, clipped_);
}

void MeterInfoPopover::setPeak(const std::string& text)
{
    name(text, peak_);
}

void MeterInfoPopover::paint(juce::Graphics& g)
{
    // A clip outranks a peak: with both flags set the panel is red.
    g.setColour(clipped_ ? juce::Colours::red : peak_ ? juce::Colours::yellow : juce::Colours::black);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 5.0f);
}

void MeterInfoPopover::timerCallback()
{
    const bool show = clipped_ || peak_;
    if (isVisible() != show)
        setVisible(show);
}

void MeterInfoPopover::mouseDown(const juce::MouseEvent&)
{
    for (const auto& id : configuration_.getDevices())
    {
        auto* device = configuration_.getDevice(id);
        if (device == nullptr)
            continue;
        for (const auto& pluginId : device->getPlugins())
        {
            auto* plugin = device->findPlugin(pluginId);
            auto* source = plugin != nullptr ? plugin->getLevelSource() : nullptr;
            if (source == nullptr)
                continue;
            source->clearAllClips();
            source->clearAllPeaks();
        }
    }
    clipped_ = false;
    peak_ = false;
}
