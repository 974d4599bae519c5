#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "bridge/x11/ChooserPlacement.h"

#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace ovk
{
namespace
{
// Whether the window is on screen. The library brings the box to front itself as it shows
// it, while a busy window manager still holds its map request: only the window manager's
// map makes it viewable.
bool isViewable(juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    return juce::X11Symbols::getInstance()->xGetWindowAttributes(
               display, reinterpret_cast<::Window>(peer->getNativeHandle()), &attributes) != 0 &&
           attributes.map_state == IsViewable;
#else
    return component.isShowing();
#endif
}
} // namespace

ChooserPlacement::ChooserPlacement()
    : box_(dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent()))
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (box_ == nullptr)
        return;
    placed_ = box_->getBounds();
    box_->addComponentListener(this);
}

ChooserPlacement::~ChooserPlacement()
{
    stop();
}

void ChooserPlacement::stop()
{
    stopTimer();
    if (auto* box = box_.getComponent())
        box->removeComponentListener(this);
    box_ = nullptr;
}

void ChooserPlacement::componentMovedOrResized(juce::Component& component, bool, bool)
{
    if (&component != box_.getComponent() || component.getBounds() == placed_ || putBacks_ == kMaxPutBacks)
        return;
    ++putBacks_;
    TRACE(kPriority_Medium | kCategory_Basic, "ChooserPlacement - shown at %s, put back at %s",
          component.getBounds().toString().toRawUTF8(), placed_.toString().toRawUTF8());
    component.setBounds(placed_);
}

void ChooserPlacement::componentBroughtToFront(juce::Component& component)
{
    // Mapped (or raised) by the window manager: its placing ends a moment later.
    if (&component == box_.getComponent() && !isTimerRunning() && isViewable(component))
        startTimer(kPlacingMilliseconds);
}

void ChooserPlacement::componentBeingDeleted(juce::Component&)
{
    stop();
}

void ChooserPlacement::timerCallback()
{
    stop();
}
} // namespace ovk
