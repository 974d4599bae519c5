#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps every window of the application within its own size limits whatever resizes it: the
// window manager (Alt+right-drag, a resize request from another client) as well as its own
// border. The framework gives the window manager no limits for a window whose title bar it
// draws (the dialogs, the alerts) and answers the window manager's resize of one with any
// size, 100 x 100 included. Here each such window tells the window manager its limits again
// after every move and resize (the framework takes them back each time): a resizable window
// those of its constrainer, any other window its size as it is, so that it cannot be resized.
// A size past the limits that arrives all the same is answered with the nearest size within
// them, so the contents are laid out for the size the window has. Windows whose title bar the
// desktop draws are left to the framework, which tells their limits itself. Message thread.
class WindowSizeLimits : private juce::Timer, private juce::ComponentListener
{
public:
    WindowSizeLimits();
    ~WindowSizeLimits() override;
    WindowSizeLimits(const WindowSizeLimits&) = delete;
    WindowSizeLimits& operator=(const WindowSizeLimits&) = delete;

private:
    struct Watched
    {
        juce::Component* window = nullptr;
        juce::ComponentPeer* peer = nullptr;
    };

    void timerCallback() override;
    void componentMovedOrResized(juce::Component& component, bool moved, bool resized) override;
    // Watched from now on; the entry of the watched window.
    Watched& watch(juce::Component& window);
    // Its size put back within its limits when it is not, else its limits told again.
    void keep(juce::Component& window, bool resized);
    void componentBeingDeleted(juce::Component& component) override;
    void tell(juce::Component& window);

    std::vector<Watched> watched_;
};
