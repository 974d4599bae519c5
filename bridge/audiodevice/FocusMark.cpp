/*
 * Paints the focus ring on a transparent component laid over the whole dialog content. A focus
 * change anywhere on the desktop only triggers a repaint, and painting works out afresh which
 * control to ring, so no focus state is stored. The content must outlive the mark, whose
 * destructor unregisters from it.
 */
#include "bridge/audiodevice/FocusMark.h"

#include "bridge/audiodevice/TabStops.h"
#include "foundation/ThreadChecks.h"

namespace
{
const juce::Identifier kMarksItself{"tesselMarksItsOwnFocus"};
// A sky blue that stands out on the dialogs' dark grey and on their blue buttons alike.
const juce::Colour kRingColour{0xff40c8ff};
constexpr int kRingGap = 2;
} // namespace

FocusMark::FocusMark(juce::Component& content) : content_(content)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // The overlay covers every control, so clicks have to pass through it.
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    setAlwaysOnTop(true);
    content_.addAndMakeVisible(this);
    setBounds(content_.getLocalBounds());
    content_.addComponentListener(this);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

FocusMark::~FocusMark()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    content_.removeComponentListener(this);
}

juce::Rectangle<int> FocusMark::markedArea() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The content and a tab page clicked where no control is hold the focus for no control.
    if (focused == nullptr || focused == &content_ || !content_.isParentOf(focused) ||
        !focused->isShowing() || focused->getProperties()[kMarksItself] || TabStops::passesBy(focused))
        return {};
    // The overlay fills the content from its origin, so these coordinates also serve for painting.
    return content_.getLocalArea(focused, focused->getLocalBounds());
}

void FocusMark::paint(juce::Graphics& g)
{
    const auto area = markedArea();
    if (!area.isEmpty())
        drawRing(g, area.expanded(kRingGap));
}

void FocusMark::drawRing(juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour(kRingColour);
    // The 2-pixel line is centred on its path, so insetting by 1 keeps it within the area. With
    // the gap of 2 its inner edge just meets the control.
    g.drawRoundedRectangle(area.toFloat().reduced(1.0f), 3.0f, 2.0f);
}

void FocusMark::marksItself(juce::Component& control)
{
    control.getProperties().set(kMarksItself, true);
}

void FocusMark::globalFocusChanged(juce::Component*)
{
    repaint();
}

void FocusMark::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        setBounds(content_.getLocalBounds());
}
