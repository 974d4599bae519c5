#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ovk
{
// The library's own file chooser (where the platform has none) is made at its smallest size
// in the top left corner and then centred at its own size before it shows. A window manager
// that frames and maps it late can leave it where it was made: the library takes the window
// manager's report of the earlier place as a move and keeps it there, at 300 x 300 with its
// path cut. Made right after a chooser was launched, this keeps the chooser where it was
// centred until a moment after the window manager has shown it, or the user acts in it:
// a move or resize it did not ask for in that time is undone, a few times at most. Nothing
// for a platform's own dialog (no box). Message thread only.
class ChooserPlacement : private juce::ComponentListener, private juce::Timer
{
public:
    ChooserPlacement();
    ~ChooserPlacement() override;

private:
    void componentMovedOrResized(juce::Component& component, bool, bool) override;
    void componentBroughtToFront(juce::Component& component) override;
    void componentBeingDeleted(juce::Component& component) override;
    void timerCallback() override;
    void stop();

    juce::Component::SafePointer<juce::Component> box_;
    juce::Rectangle<int> placed_;
    int putBacks_ = 0;
    static constexpr int kMaxPutBacks = 4;
    // How long after the window manager showed the box a move is still its doing.
    static constexpr int kPlacingMilliseconds = 1000;

    JUCE_DECLARE_NON_COPYABLE(ChooserPlacement)
};
} // namespace ovk
