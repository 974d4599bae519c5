#include "bridge/x11/ChooserPlacement.h"

#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace ovk
{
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
    if (&component == box_.getComponent() && !isTimerRunning())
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
