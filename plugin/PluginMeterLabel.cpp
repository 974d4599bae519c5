#include "plugin/PluginMeterLabel.h"

#include <algorithm>
#include <cstring>

#include "display/ModalBackgroundHolder.h"
#include "display/QVRColours.h"
#include "plugin/PluginProcessor.h"

namespace
{
// A white letter T.
const char kRenameSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<path fill="white" d="M4 3 H20 V7.5 H18 V5.5 H13.5 V19 H16 V21 H8 V19 H10.5 V5.5 H6 V7.5 H4 Z"/>
</svg>)svg";

// A white paint bucket tipped over, with a drop.
const char kColourSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<path fill="white" d="M10 2 L12 4 L17.5 9.5 L9.5 17.5 L2.5 10.5 L8.5 4.5 L7 3 Z M8.5 6.5 L5.5 9.5 L16 9.5 L11.5 5 Z"/>
<path fill="white" d="M19.5 12 C19.5 12 22.5 15.6 22.5 17.5 A3 3 0 0 1 16.5 17.5 C16.5 15.6 19.5 12 19.5 12 Z"/>
</svg>)svg";

ModalBackgroundHolder* findHolder(juce::Component* from)
{
    for (auto* c = from; c != nullptr; c = c->getParentComponent())
        if (auto* holder = dynamic_cast<ModalBackgroundHolder*>(c))
            return holder;
    return nullptr;
}
} // namespace

//==============================================================================

PluginMeterLabel::BridgeMeterLabel::BridgeMeterLabel() : MeterLabel({})
{
    setJustificationType(juce::Justification::centred);
    setColour(juce::Label::textColourId, QVRColours::sChannelNameColor);
}

//==============================================================================

PluginMeterLabel::EditorPanel::EditorPanel(QVRMeterAudioProcessor* processor) : processor_(processor)
{
    addAndMakeVisible(textField_);
    textField_.setWantsKeyboardFocus(true);
    textField_.setText(processor_ != nullptr ? processor_->getTrackName() : juce::String(), true);

    textField_.onReturnKey = [this]
    {
        store();
        close();
    };
    // Inside a host's window a click into the field first takes the keyboard from the whole
    // window (the host's window manager gives it to the host's window) and then gives it back
    // to the field: the panel closes only when the field is still without it a moment later.
    textField_.onFocusLost = [this]
    {
        store();
        juce::Component::SafePointer<EditorPanel> self(this);
        juce::Timer::callAfterDelay(kRefocusGraceMs,
                                    [self]
                                    {
                                        if (self != nullptr && !self->textField_.hasKeyboardFocus(true))
                                            self->close();
                                    });
    };
    textField_.onEscapeKey = [this]
    {
        cancelled_ = true;
        close();
    };

    startTimer(100);
    setBounds(0, 0, kSize, kSize);
}

PluginMeterLabel::EditorPanel::~EditorPanel()
{
    stopTimer();
    if (!cancelled_)
        store();
}

void PluginMeterLabel::EditorPanel::store()
{
    if (processor_ != nullptr)
        processor_->setTrackName(textField_.getText());
}

void PluginMeterLabel::EditorPanel::close()
{
    juce::Component::SafePointer<juce::Component> self(this);
    juce::MessageManager::callAsync(
        [self]
        {
            if (self == nullptr)
                return;
            if (auto* holder = findHolder(self.getComponent()))
                holder->modalBackground.setVisible(false);
        });
}

void PluginMeterLabel::EditorPanel::resized()
{
    textField_.setBounds(10, 85, std::max(0, getWidth() - 20), 30);
}

void PluginMeterLabel::EditorPanel::timerCallback()
{
    if (textField_.hasKeyboardFocus(true))
        return;
    textField_.grabKeyboardFocus();
    if (textField_.hasKeyboardFocus(true))
        stopTimer();
}

//==============================================================================

PluginMeterLabel::PluginMeterLabel(juce::Component*, QVRMeterAudioProcessor* processor)
    : processor_(processor), renamePopup_(std::make_unique<ModalPopupComponent<EditorPanel>>()),
      colourPopup_(std::make_unique<ModalPopupComponent<GradientSelector>>()),
      nameLabel_(std::make_unique<BridgeMeterLabel>())
{
    nameLabel_->setText(processor_ != nullptr ? processor_->getTrackName() : juce::String(),
                        juce::dontSendNotification);
    addAndMakeVisible(*nameLabel_);

    renamePopup_->createContent = [this]
    {
        renamePopup_->setSize(EditorPanel::kSize, EditorPanel::kSize);
        return std::make_unique<EditorPanel>(processor_);
    };
    colourPopup_->createContent = [this] { return makeColourChooser(); };
    // Shows a stored name at once rather than at the window's next settings refresh. The
    // panel stores its text once more as it is destroyed, after this call, so the label
    // reads the name after the current message.
    renamePopup_->onLeave = [this]
    {
        juce::Component::SafePointer<PluginMeterLabel> self(this);
        juce::MessageManager::callAsync(
            [self]
            {
                if (self != nullptr && self->processor_ != nullptr)
                    self->nameLabel_->setText(self->processor_->getTrackName(), juce::dontSendNotification);
            });
    };

    renameIcon_ =
        std::make_unique<ModalIconComponent>(kRenameSvg, std::strlen(kRenameSvg), renamePopup_.get());
    renameIcon_->setSize(kIconSize, kIconSize);
    colourIcon_ =
        std::make_unique<ModalIconComponent>(kColourSvg, std::strlen(kColourSvg), colourPopup_.get());
    // Without being children the icons could neither be seen nor clicked.
    addAndMakeVisible(*renameIcon_);
    addAndMakeVisible(*colourIcon_);
}

PluginMeterLabel::~PluginMeterLabel()
{
    colourIcon_.reset();
    renameIcon_.reset();
    nameLabel_.reset();
    colourPopup_.reset();
    renamePopup_.reset();
}

void PluginMeterLabel::paint(juce::Graphics& g)
{
    // The name's separator line, carried on under the icons across the whole meter.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    g.setColour(QVRColours::sChannelNameColor);
    g.fillRect(0, nameLabel_->onBottom ? 1 : getHeight() - 1, getWidth(), 1);
}

void PluginMeterLabel::resized()
{
    // The icons sit at the right end, side by side, so that they never cover the name. The
    // name is centred in the width they leave, less as much again on the left while the
    // label is wide enough, so that it stays centred over the meter.
    const int w = getWidth();
    const int iconsWidth = 2 * kIconSize + kIconGap;
    colourIcon_->setBounds(w - kIconSize, 0, kIconSize, kIconSize);
    renameIcon_->setBounds(w - iconsWidth, 0, kIconSize, kIconSize);
    const int left = w >= 3 * iconsWidth ? iconsWidth : 0;
    nameLabel_->setBounds(left, 0, std::max(0, w - iconsWidth - left), getHeight());
}

void PluginMeterLabel::setOnBottom(bool onBottom)
{
    if (nameLabel_->onBottom == onBottom)
        return;
    nameLabel_->onBottom = onBottom;
    repaint();
}

std::unique_ptr<GradientSelector> PluginMeterLabel::makeColourChooser()
{
    auto chooser = std::make_unique<GradientSelector>();
    colourPopup_->setSize(chooser->getWidth(), chooser->getHeight());

    auto& settings = processor_->getPluginSettings();
    juce::ValueTree colour;
    settings.getPluginColor(colour);
    int current = 0;
    for (const auto& definition : QVRColours::gradientDefinitions_)
    {
        if (compare(std::get<2>(definition), colour))
        {
            current = static_cast<int>(std::get<0>(definition));
            break;
        }
    }
    chooser->select(current);

    chooser->onGradientSelected = [this](unsigned int index)
    {
        auto& target = processor_->getPluginSettings();
        if (index < QVRColours::gradientDefinitions_.size())
        {
            for (const auto& definition : QVRColours::gradientDefinitions_)
            {
                if (std::get<0>(definition) == index)
                {
                    target.setPluginColor(std::get<2>(definition));
                    return;
                }
            }
        }
        target.setPluginColor(juce::ValueTree());
    };
    return chooser;
}
