#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Hides a showing component while its children are made, moved and resized, and shows it
// again when the scope ends: its old area is repainted when it hides, its new one when it
// shows. A move or
// resize of a showing component asks the window system whether its window is minimised, a
// synchronous round trip to the X server; hidden, hundreds of strips are laid out without
// one. The component is left as it is when it holds the keyboard focus (hiding would take
// it away) or is not showing anyway. Message thread only; the component outlives the scope.
class UnshownWhileLaidOut
{
public:
    explicit UnshownWhileLaidOut(juce::Component& component) : component_(component)
    {
        hidden_ = component.isVisible() && !component.hasKeyboardFocus(true) && component.isShowing();
        if (hidden_)
            component.setVisible(false);
    }
    ~UnshownWhileLaidOut()
    {
        if (hidden_)
            component_.setVisible(true);
    }

    UnshownWhileLaidOut(const UnshownWhileLaidOut&) = delete;
    UnshownWhileLaidOut& operator=(const UnshownWhileLaidOut&) = delete;

    // Whether the component was hidden for the scope.
    bool hidden() const { return hidden_; }

private:
    juce::Component& component_;
    bool hidden_ = false;
};
