/*
 * Works out which scroll bars a view's content needs and which part of the content shows. The
 * view's layout calls fit, which stores the content size and visible part, then placeBars, which
 * turns them into bar positions and ranges. A bar the user moves runs the view's callback, and the
 * fit in that layout reads the new offset back from the bar.
 */
#include "bridge/views/ContentScroller.h"

#include <algorithm>

#include "display/QVRColours.h"

ContentScroller::ContentScroller(juce::Component& view, std::function<void()> onMoved)
    : follower_(std::move(onMoved))
{
    for (auto* bar : {&horizontal_, &vertical_})
    {
        bar->setColour(juce::ScrollBar::thumbColourId, QVRColours::sScrollbarColor);
        // fit alone decides visibility, so the bars must not hide themselves.
        bar->setAutoHide(false);
        bar->addListener(&follower_);
        view.addChildComponent(*bar);
    }
}

ContentScroller::~ContentScroller()
{
    // follower_ is declared after the bars and so destroyed before them; they must not keep a
    // pointer to it.
    horizontal_.removeListener(&follower_);
    vertical_.removeListener(&follower_);
}

juce::Rectangle<int> ContentScroller::fit(int width, int height,
                                          const std::function<juce::Point<int>(int, int)>& layout)
{
    // A scroll bar takes room from the other direction, which may need one in turn.
    bool across = false;
    bool down = false;
    int w = width;
    int h = height;
    // Bars are only ever added, so two passes can add them and a third lays out in the final size.
    // In a 100 x 100 view, content of 95 x 120 first needs the vertical bar; that leaves a width
    // of 86, so it needs the horizontal one too.
    for (int pass = 0; pass < 3; ++pass)
    {
        content_ = layout(w, h);
        const bool needAcross = content_.x > w;
        const bool needDown = content_.y > h;
        if (needAcross == across && needDown == down)
            break;
        across = across || needAcross;
        down = down || needDown;
        w = std::max(width - (down ? kScrollBarThickness : 0), 0);
        h = std::max(height - (across ? kScrollBarThickness : 0), 0);
    }
    // The bar may still hold an offset from larger content: at 300 wide in 86, it is cut to 214.
    const int x = across ? juce::jlimit(0, std::max(content_.x - w, 0),
                                        static_cast<int>(horizontal_.getCurrentRangeStart()))
                         : 0;
    const int y = down ? juce::jlimit(0, std::max(content_.y - h, 0),
                                      static_cast<int>(vertical_.getCurrentRangeStart()))
                       : 0;
    shown_ = {x, y, w, h};
    horizontal_.setVisible(across);
    vertical_.setVisible(down);
    return shown_;
}

void ContentScroller::placeBars(double stepAcross, double stepDown)
{
    if (horizontal_.isVisible())
    {
        horizontal_.setBounds(0, shown_.getHeight(), shown_.getWidth(), kScrollBarThickness);
        // Limits go first, as the range is clamped to them; a notification would run the layout
        // again from within itself.
        horizontal_.setRangeLimits(0.0, content_.x, juce::dontSendNotification);
        horizontal_.setCurrentRange(shown_.getX(), shown_.getWidth(), juce::dontSendNotification);
        horizontal_.setSingleStepSize(stepAcross);
        horizontal_.toFront(false);
    }
    if (vertical_.isVisible())
    {
        vertical_.setBounds(shown_.getWidth(), 0, kScrollBarThickness, shown_.getHeight());
        vertical_.setRangeLimits(0.0, content_.y, juce::dontSendNotification);
        vertical_.setCurrentRange(shown_.getY(), shown_.getHeight(), juce::dontSendNotification);
        vertical_.setSingleStepSize(stepDown);
        vertical_.toFront(false);
    }
}

// The bars keep their ranges, so a later fit resumes from the same offset.
void ContentScroller::hide()
{
    horizontal_.setVisible(false);
    vertical_.setVisible(false);
}

void ContentScroller::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (vertical_.isVisible())
    {
        vertical_.mouseWheelMove(e, wheel);
        return;
    }
    if (horizontal_.isVisible())
    {
        auto across = wheel;
        // A horizontal bar reads only deltaX, which a plain wheel leaves at zero.
        if (across.deltaX == 0.0f)
            across.deltaX = wheel.deltaY;
        horizontal_.mouseWheelMove(e, across);
    }
}
