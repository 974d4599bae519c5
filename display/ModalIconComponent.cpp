/*
 * Shows a drawing at half opacity until the mouse is over it, and sorts presses by position: on
 * the drawing they reach the target's toggleModal, elsewhere onOutsideIconClick. Unreadable image
 * data leaves the drawing null, so nothing is shown and every press on an enabled icon counts as
 * outside.
 */
#include "display/ModalIconComponent.h"

namespace
{
constexpr float kIdleAlpha = 0.5f;
constexpr int kEdgeInset = 4;
} // namespace

ModalIconComponent::ModalIconComponent(const void* imageData, size_t imageDataSize, ModalTarget* modalTarget,
                                       IconAlignment)
    : target(modalTarget)
{
    icon = juce::Drawable::createFromImageData(imageData, imageDataSize);
    if (icon != nullptr)
        addAndMakeVisible(*icon);
    // This multiplies with the alpha paint() gives the drawing: disabled and idle, it shows at 0.5
    // × 0.5 = 0.25.
    setAlpha(kIdleAlpha);
}

ModalIconComponent::~ModalIconComponent() = default;

juce::Rectangle<int> ModalIconComponent::getIconBounds() const
{
    return icon != nullptr ? icon->getBounds() : juce::Rectangle<int>();
}

void ModalIconComponent::mouseEnter(const juce::MouseEvent&)
{
    setAlpha(1.0f);
}

void ModalIconComponent::mouseExit(const juce::MouseEvent&)
{
    setAlpha(kIdleAlpha);
}

void ModalIconComponent::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    if (icon != nullptr && icon->getBounds().contains(e.position.roundToInt()))
    {
        if (target != nullptr)
            target->toggleModal(this);
        return;
    }
    if (onOutsideIconClick)
        onOutsideIconClick(e);
}

void ModalIconComponent::paint(juce::Graphics&)
{
    // A disabled icon (or one inside a disabled component) shows its drawing faded.
    if (icon != nullptr)
        icon->setAlpha(isEnabled() ? 1.0f : 0.5f);
}

void ModalIconComponent::resized()
{
    if (icon == nullptr)
        return;
    // With a width of 100 and a 20-wide drawing, the centre lies at x = 14 when leftAligned and 86
    // when rightAligned.
    const int halfWidth = icon->getWidth() / 2;
    switch (alignment)
    {
    case leftAligned:
        icon->setCentrePosition(kEdgeInset + halfWidth, getHeight() / 2);
        break;
    case rightAligned:
        icon->setCentrePosition(getWidth() - kEdgeInset - halfWidth, getHeight() / 2);
        break;
    case centred:
    default:
        icon->setCentrePosition(getWidth() / 2, getHeight() / 2);
        break;
    }
}
