/*
 * Builds the header bar's two image buttons from SVG text held in the code and paints the bar
 * behind them. The constructor turns each drawing into a button and wires its click: the gear goes
 * to the editor, which must therefore outlive this bar, and the logo goes through a replaceable
 * callback. On a resize the gear follows the right edge while the logo stays at the left.
 */
#include "plugin/HeaderComponent.h"

#include <cstring>

#include "display/QVRColours.h"
#include "plugin/PluginEditor.h"

namespace
{
// A white gear: a ring with eight teeth.
const char kGearSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="white">
<rect x="10.5" y="1" width="3" height="5"/><rect x="10.5" y="18" width="3" height="5"/>
<rect x="1" y="10.5" width="5" height="3"/><rect x="18" y="10.5" width="5" height="3"/>
<rect x="10.5" y="1" width="3" height="5" transform="rotate(45 12 12)"/>
<rect x="10.5" y="18" width="3" height="5" transform="rotate(45 12 12)"/>
<rect x="1" y="10.5" width="5" height="3" transform="rotate(45 12 12)"/>
<rect x="18" y="10.5" width="5" height="3" transform="rotate(45 12 12)"/>
</g>
<circle cx="12" cy="12" r="6.5" fill="none" stroke="white" stroke-width="3"/>
</svg>)svg";

// The product logo in white: three meter bars and the product's name.
const char kLogoSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="80" viewBox="0 0 480 80">
<g fill="white">
<rect x="16" y="34" width="14" height="32" rx="2"/>
<rect x="36" y="22" width="14" height="44" rx="2"/>
<rect x="56" y="12" width="14" height="54" rx="2"/>
<text x="88" y="60" font-family="Sans" font-size="44" font-weight="bold">Sprig Meter</text>
</g>
</svg>)svg";

std::unique_ptr<juce::Drawable> makeImage(const char* svg)
{
    // The result is null when the text does not parse as a drawing. The length stops at the first
    // zero byte, so the SVG must be plain text.
    return juce::Drawable::createFromImageData(svg, std::strlen(svg));
}
// The images sit on the header bar itself, not on a button face.
void clearBackground(juce::DrawableButton& button)
{
    // The chosen button style paints a face behind the image, so its off and on colours and its
    // outline all have to vanish.
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    button.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
}
} // namespace

HeaderComponent::HeaderComponent(QVRMeterAudioProcessor& processor, QVRMeterAudioProcessorEditor& editor)
    : processor_(processor), editor_(editor)
{
    // The click looks this member up each time, so a replacement set after construction takes
    // effect.
    openAddress = [](const juce::URL& url) { url.launchInDefaultBrowser(); };

    settingsImage_ = makeImage(kGearSvg);
    settingsButton_ = std::make_unique<juce::DrawableButton>("settingsButton_",
                                                             juce::DrawableButton::ImageOnButtonBackground);
    settingsButton_->setImages(settingsImage_.get());
    clearBackground(*settingsButton_);
    settingsButton_->setAlpha(0.5f);
    if (settingsImage_ != nullptr)
        settingsImage_->setAlpha(0.5f);
    settingsButton_->setBounds(300, 0, 30, 30);
    settingsButton_->onClick = [this] { editor_.showSettings(); };
    addAndMakeVisible(*settingsButton_);

    logoImage_ = makeImage(kLogoSvg);
    logoButton_ = std::make_unique<juce::DrawableButton>(
        "QVRMeterAudioProcessorEditor::QVRMeterAudioProcessorEditor - logoButton_",
        juce::DrawableButton::ImageOnButtonBackground);
    logoButton_->setImages(logoImage_.get());
    clearBackground(*logoButton_);
    // Its top lies above the header so that the logo fills the bar's height.
    logoButton_->setBounds(4, -6, 150, 42);
    logoButton_->onClick = [this]
    {
        // Calling an empty std::function throws, so a cleared callback is checked for as well as
        // an empty address.
        const juce::String address(sMakerAddress);
        if (address.isNotEmpty() && openAddress)
            openAddress(juce::URL(address));
    };
    // Added last, the logo lies in front: below a width of 184 it overlaps the gear and takes the
    // clicks there.
    addAndMakeVisible(*logoButton_);
}

HeaderComponent::~HeaderComponent()
{
    // An image may go before its button, which draws a copy of its own.
    logoImage_.reset();
    logoButton_.reset();
    settingsImage_.reset();
    settingsButton_.reset();
}

void HeaderComponent::paint(juce::Graphics& g)
{
    if (getWidth() > 0 && getHeight() > 0)
        g.fillAll(QVRColours::sHeaderBarColor);
}

void HeaderComponent::resized()
{
    // A width of 480 puts the gear at x = 450. The button must exist before the first resize.
    settingsButton_->setBounds(static_cast<int>(static_cast<float>(getWidth()) - 30.0f), 0, 30, 30);
}
