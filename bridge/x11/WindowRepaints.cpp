/*
 * A timer compares the windows shown now with those of its previous tick; a missing one, or a call
 * to stackingChanged, restarts a series of delayed repaints that later ticks work through.
 */
#include "bridge/x11/WindowRepaints.h"

#include <algorithm>
#include <array>

#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
constexpr int kWatchMilliseconds = 50;
// After a change: at once, once the window manager has had time for it, and once more late.
constexpr std::array<juce::uint32, 5> kRepaintsAfter{0, 150, 400, 1000, 2500};
} // namespace

WindowRepaints::WindowRepaints() : shown_(shownWindows())
{
    // Past the last delay, so nothing is due until a first change.
    next_ = kRepaintsAfter.size();
    startTimer(kWatchMilliseconds);
}

WindowRepaints::~WindowRepaints()
{
    stopTimer();
}

std::vector<juce::Component*> WindowRepaints::shownWindows() const
{
    std::vector<juce::Component*> shown;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent(i); window != nullptr && window->isVisible())
            shown.push_back(window);
    // Ordered by address, not stacking, because std::includes needs both lists sorted.
    std::sort(shown.begin(), shown.end());
    return shown;
}

void WindowRepaints::stackingChanged()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    start();
}

void WindowRepaints::start()
{
    // A change during a running series drops its remaining paints and starts again from delay 0.
    changedAt_ = juce::Time::getMillisecondCounter();
    next_ = 0;
}

void WindowRepaints::timerCallback()
{
    auto shown = shownWindows();
    // A window that went (closed or hidden) uncovered what lay under it.
    const bool oneWent = !std::includes(shown.begin(), shown.end(), shown_.begin(), shown_.end());
    // Pointers from the earlier tick are only compared; repaintAll uses this fresh list.
    shown_ = std::move(shown);
    if (oneWent)
    {
        TRACE(kPriority_Low | kCategory_Basic, "WindowRepaints - a window closed");
        start();
    }
    // At most one paint a tick; unsigned subtraction keeps the elapsed time right when the counter
    // wraps.
    if (next_ < kRepaintsAfter.size() &&
        juce::Time::getMillisecondCounter() - changedAt_ >= kRepaintsAfter[next_])
    {
        ++next_;
        repaintAll();
    }
}

void WindowRepaints::repaintAll()
{
    for (auto* window : shown_)
        window->repaint();
}
