#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

// The two scroll bars of a view whose laid-out content may reach past it: the layout runs
// within the view less the bars its content needs, and a moved bar runs it again. Owned by
// the view, whose children the bars become. Message thread only.
class ContentScroller
{
public:
    static constexpr int kScrollBarThickness = 14;

    // onMoved: the view's layout, run whenever the user moves a bar.
    ContentScroller(juce::Component& view, std::function<void()> onMoved);
    ~ContentScroller();

    ContentScroller(const ContentScroller&) = delete;
    ContentScroller& operator=(const ContentScroller&) = delete;

    // layout(w, h) lays out in w x h and returns the content's size. Returns the part of the
    // content the view shows (its origin is what to subtract from the content's positions).
    juce::Rectangle<int> fit(int width, int height, const std::function<juce::Point<int>(int, int)>& layout);
    // Places the bars shown by the last fit; steps are the bars' single steps.
    void placeBars(double stepAcross, double stepDown);
    void hide();
    // Scrolls vertically first, else horizontally (a wheel without a horizontal axis too).
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel);

    juce::ScrollBar& horizontal() { return horizontal_; }
    juce::ScrollBar& vertical() { return vertical_; }

private:
    struct Follower : juce::ScrollBar::Listener
    {
        explicit Follower(std::function<void()> f) : onMoved(std::move(f)) {}
        void scrollBarMoved(juce::ScrollBar*, double) override { onMoved(); }
        std::function<void()> onMoved;
    };

    juce::ScrollBar horizontal_{false};
    juce::ScrollBar vertical_{true};
    Follower follower_;
    juce::Rectangle<int> shown_;
    juce::Point<int> content_;
};
