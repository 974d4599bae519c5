#pragma once

#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps the application's modal windows (alerts, prompts, file choosers, its dialogs) stacked
// in the order in which they block each other: the foremost one on top, each one above the
// ones it blocks, so that the window that takes the clicks is the one the user sees.
//
// The library brings its modal windows to the front itself whenever a window they block gets
// the focus or a click, or a modal window ends: it raises the foremost one and then puts each
// of the others "behind" the one before it. On X11 that request stacks the other window
// beneath instead, so with two modal windows the foremost went under the one it blocks (an
// alert shown over Add or Remove Systems sat beneath it, and a click on the dialog, which the
// alert blocks, only put it back on top). This follows each such turn (the foremost modal
// window is brought to the front, or another one becomes the foremost) and then stacks the
// modal windows again in their order. Message thread only.
class ModalWindowOrder : private juce::Timer, private juce::AsyncUpdater, private juce::ComponentListener
{
public:
    // `restacked` runs after each restacking (the windows may then need painting).
    explicit ModalWindowOrder(std::function<void()> restacked);
    ~ModalWindowOrder() override;

    // The desktop windows of the modal components, foremost first, each once; menus and
    // other temporary windows, which stack above all others anyway, are left out.
    static std::vector<juce::ComponentPeer*> modalWindows();

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void componentBroughtToFront(juce::Component& component) override;
    void componentBeingDeleted(juce::Component& component) override;
    void follow(juce::Component* foremost);

    std::function<void()> restacked_;
    // The foremost modal component, heard from when it is brought to the front.
    juce::Component* followed_ = nullptr;
};
