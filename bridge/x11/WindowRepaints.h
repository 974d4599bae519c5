#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// Paints every shown window of the application whole, a few times over the second after one
// of its windows closed or was hidden, or the application restacked its windows. On X11 the
// library repaints what another window uncovered only when its Expose reaches it, and at
// times it did not: a closed file chooser stayed painted in the gaps between the meter
// strips of the main window (the strips repaint themselves, the gaps never), and an alert
// raised above the dialog it blocks kept showing the dialog's pixels. The window manager
// removes a closed window's frame whenever it gets to it, so one paint at once can come too
// early: the paints follow at growing intervals. Message thread only.
class WindowRepaints : private juce::Timer
{
public:
    WindowRepaints();
    ~WindowRepaints() override;

    // The application changed the stacking of its windows itself.
    void stackingChanged();

private:
    void timerCallback() override;
    std::vector<juce::Component*> shownWindows() const;
    void start();
    void repaintAll();

    std::vector<juce::Component*> shown_;
    // Milliseconds since the last change at which the windows are painted again; the next one
    // due is `next_`.
    juce::uint32 changedAt_ = 0;
    size_t next_ = 0;
};
