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

// The size a window that is not resizable keeps: the one the application gave it last.
juce::Point<int> fixedSize(juce::Component& window)
{
    auto* peer = window.getPeer();
    const auto asked = peer != nullptr ? window_size_hints::askedSize(*peer) : std::nullopt;
    return asked.value_or(juce::Point<int>(window.getWidth(), window.getHeight()));
}

// A resizable window's constrainer, any other window's fixed size; nothing for a window the
// framework is left to.
std::optional<window_size_hints::Limits> limitsOf(juce::Component& window)
{
    if (!kept(window))
        return std::nullopt;
    if (auto* resizableWindow = resizable(window))
    {
        const auto* limits = resizableWindow->getConstrainer();
        return window_size_hints::Limits{{limits->getMinimumWidth(), limits->getMinimumHeight()},
                                         {limits->getMaximumWidth(), limits->getMaximumHeight()}};
    }
    const auto size = fixedSize(window);
    return window_size_hints::Limits{size, size};
}
} // namespace

WindowSizeLimits::WindowSizeLimits()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // The limits go with the framework's every write of the hints and before every first
    // showing: the watch below finds a new window only some time after it shows, and a window
    // manager that sized it meanwhile (or a hand as quick) was not held by them.
    // A window about to show is watched from then on, its hints told already.
    window_size_hints::keepInEveryWrite(
        [](juce::ComponentPeer& peer) { return limitsOf(peer.getComponent()); },
        [this](juce::ComponentPeer& peer) { watch(peer.getComponent()).peer = &peer; });
    startTimer(kWatchMilliseconds);
}

WindowSizeLimits::~WindowSizeLimits()
{
    stopTimer();
    window_size_hints::stopKeeping();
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
        auto& watched = watch(*window);
        // A window put on the desktop again has a new peer, which has heard of no limits; one
        // resized before it was watched is given its size back.
        if (watched.peer != window->getPeer())
        {
            watched.peer = window->getPeer();
            keep(*window, true);
        }
    }
}

WindowSizeLimits::Watched& WindowSizeLimits::watch(juce::Component& window)
{
    auto found = std::find_if(watched_.begin(), watched_.end(),
                              [&](const Watched& watched) { return watched.window == &window; });
    if (found != watched_.end())
        return *found;
    window.addComponentListener(this);
    return watched_.emplace_back(Watched{&window, nullptr});
}

void WindowSizeLimits::componentMovedOrResized(juce::Component& component, bool, bool resized)
{
    keep(component, resized);
}

void WindowSizeLimits::keep(juce::Component& component, bool resized)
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
    else if (resized)
    {
        // A window of a fixed size that was given another all the same takes its own back.
        const auto size = fixedSize(component);
        if (size != juce::Point<int>(component.getWidth(), component.getHeight()))
        {
            TRACE(kPriority_Low | kCategory_Basic,
                  "WindowSizeLimits - \"%s\" resized to %d x %d, kept at %d x %d",
                  component.getName().toRawUTF8(), component.getWidth(), component.getHeight(), size.x,
                  size.y);
            component.setSize(size.x, size.y);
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
    if (const auto limits = limitsOf(window))
        window_size_hints::tell(*peer, limits->smallest, limits->largest);
}
