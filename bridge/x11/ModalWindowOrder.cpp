#include "bridge/x11/ModalWindowOrder.h"

#include <algorithm>

#include "bridge/x11/WindowStacking.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
// How soon a new foremost modal window is stacked: a window the window manager maps takes
// longer than this to show.
constexpr int kWatchMilliseconds = 100;
} // namespace

ModalWindowOrder::ModalWindowOrder(std::function<void()> restacked) : restacked_(std::move(restacked))
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    startTimer(kWatchMilliseconds);
}

ModalWindowOrder::~ModalWindowOrder()
{
    stopTimer();
    cancelPendingUpdate();
    follow(nullptr);
}

std::vector<juce::ComponentPeer*> ModalWindowOrder::modalWindows()
{
    std::vector<juce::ComponentPeer*> windows;
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* component = modal.getModalComponent(i))
            if (auto* peer = component->getPeer();
                peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0)
                if (std::find(windows.begin(), windows.end(), peer) == windows.end())
                    windows.push_back(peer);
    return windows;
}

void ModalWindowOrder::timerCallback()
{
    auto* foremost = juce::Component::getCurrentlyModalComponent();
    if (foremost == followed_)
        return;
    follow(foremost);
    triggerAsyncUpdate();
}

void ModalWindowOrder::follow(juce::Component* foremost)
{
    if (followed_ != nullptr)
        followed_->removeComponentListener(this);
    followed_ = foremost;
    if (followed_ != nullptr)
        followed_->addComponentListener(this);
}

void ModalWindowOrder::componentBroughtToFront(juce::Component& component)
{
    // The library restacks the windows it blocks right after this, in the same turn of the
    // message loop: they are stacked again once it is done.
    if (&component == followed_)
        triggerAsyncUpdate();
}

void ModalWindowOrder::componentBeingDeleted(juce::Component& component)
{
    if (&component == followed_)
        follow(nullptr);
}

void ModalWindowOrder::handleAsyncUpdate()
{
    const auto windows = modalWindows();
    if (windows.size() < 2)
        return;
    TRACE(kPriority_Low | kCategory_Basic, "ModalWindowOrder - %d modal windows stacked, \"%s\" on top",
          static_cast<int>(windows.size()), windows.front()->getComponent().getName().toRawUTF8());
    window_stacking::stackTopFirst(windows);
    if (restacked_)
        restacked_();
}
