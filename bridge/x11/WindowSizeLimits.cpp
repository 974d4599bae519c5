#include "bridge/x11/WindowSizeLimits.h"

#include <algorithm>

#include "bridge/x11/WindowSizeHints.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
// How soon a new window is found: sooner than a person reaches its edge.
constexpr int kWatchMilliseconds = 100;

// The windows this keeps: on the desktop, not a menu or tooltip, and not one whose limits
// the framework tells (a resizable window with the desktop's title bar).
bool kept(const juce::Component& window)
{
    const auto* peer = window.getPeer();
    if (peer == nullptr || window.getParentComponent() != nullptr)
        return false;
    const auto style = peer->getStyleFlags();
    if ((style & juce::ComponentPeer::windowIsTemporary) != 0)
        return false;
    const auto nativeResizable =
        juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable;
    return (style & nativeResizable) != nativeResizable;
}

juce::ResizableWindow* resizable(juce::Component& window)
{
    auto* resizableWindow = dynamic_cast<juce::ResizableWindow*>(&window);
    return resizableWindow != nullptr && resizableWindow->isResizable() &&
                   resizableWindow->getConstrainer() != nullptr
               ? resizableWindow
               : nullptr;
}
} // namespace

WindowSizeLimits::WindowSizeLimits()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    startTimer(kWatchMilliseconds);
}

WindowSizeLimits::~WindowSizeLimits()
{
    stopTimer();
    for (const auto& watched : watched_)
        watched.window->removeComponentListener(this);
}

void WindowSizeLimits::timerCallback()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent(i);
        if (window == nullptr || !kept(*window))
            continue;
        auto found = std::find_if(watched_.begin(), watched_.end(),
                                  [&](const Watched& watched) { return watched.window == window; });
        if (found == watched_.end())
        {
            window->addComponentListener(this);
            watched_.push_back({window, nullptr});
            found = std::prev(watched_.end());
        }
        // A window put on the desktop again has a new peer, which has heard of no limits.
        if (found->peer != window->getPeer())
        {
            found->peer = window->getPeer();
            tell(*window);
        }
    }
}

void WindowSizeLimits::componentMovedOrResized(juce::Component& component, bool, bool resized)
{
    if (!kept(component))
        return;
    if (auto* window = resizable(component); window != nullptr && resized)
    {
        const auto* limits = window->getConstrainer();
        const auto width = window->getWidth();
        const auto height = window->getHeight();
        if (width < limits->getMinimumWidth() || width > limits->getMaximumWidth() ||
            height < limits->getMinimumHeight() || height > limits->getMaximumHeight())
        {
            TRACE(kPriority_Low | kCategory_Basic,
                  "WindowSizeLimits - \"%s\" resized to %d x %d, kept within %d x %d to %d x %d",
                  window->getName().toRawUTF8(), width, height, limits->getMinimumWidth(),
                  limits->getMinimumHeight(), limits->getMaximumWidth(), limits->getMaximumHeight());
            // The resize that follows tells the limits again.
            window->setBoundsConstrained(window->getBounds());
            return;
        }
    }
    tell(component);
}

void WindowSizeLimits::componentBeingDeleted(juce::Component& component)
{
    component.removeComponentListener(this);
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                  [&](const Watched& watched) { return watched.window == &component; }),
                   watched_.end());
}

void WindowSizeLimits::tell(juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    if (const auto* limits = resizable(window) != nullptr ? resizable(window)->getConstrainer() : nullptr)
        window_size_hints::tell(*peer, {limits->getMinimumWidth(), limits->getMinimumHeight()},
                                {limits->getMaximumWidth(), limits->getMaximumHeight()});
    else
        window_size_hints::tell(*peer, {window.getWidth(), window.getHeight()},
                                {window.getWidth(), window.getHeight()});
}
