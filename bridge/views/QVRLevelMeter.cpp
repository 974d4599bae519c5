#include "bridge/views/QVRLevelMeter.h"

#include <utility>

// Sits where a component keeps its cached image (none here): every repaint of the meter or of
// a child passes through invalidate() before it reaches the parent, and a false answer keeps it
// from going further. Painting is untouched.
class QVRLevelMeter::TickRepaints : public juce::CachedComponentImage
{
public:
    explicit TickRepaints(QVRLevelMeter& meter) : meter_(meter) {}
    void paint(juce::Graphics& g) override { meter_.paintEntireComponent(g, false); }
    bool invalidateAll() override { return !meter_.gather(meter_.getLocalBounds()); }
    bool invalidate(const juce::Rectangle<int>& area) override { return !meter_.gather(area); }
    void releaseResources() override {}

private:
    QVRLevelMeter& meter_;
};

QVRLevelMeter::QVRLevelMeter(juce::ValueTree& configurationTree, const PluginID& pluginID,
                             juce::ValueTree& pluginNode, MeterDisplayScaler& scaler,
                             LevelMeterSource* source)
    : LevelMeter(pluginID, scaler, source, pluginNode), configurationTree_(configurationTree)
{
    configurationTree_.addListener(this);
    meterBarDoubleClicked = [this](LevelMeter&, int, juce::ModifierKeys) { sendChangeMessage(); };
    setCachedComponentImage(new TickRepaints(*this));
}

QVRLevelMeter::~QVRLevelMeter()
{
    // The base's destructor still repaints children; the hook must not reach this part of
    // the object once it is gone.
    setCachedComponentImage(nullptr);
    configurationTree_.removeListener(this);
}

void QVRLevelMeter::mouseDoubleClick(const juce::MouseEvent&)
{
    sendChangeMessage();
}

bool QVRLevelMeter::gather(juce::Rectangle<int> area)
{
    if (!ticking_)
        return false;
    const bool inBars = !meterBars.empty() && area.getY() >= meterBars.front()->getY() &&
                        area.getBottom() <= meterBars.front()->getBottom();
    auto& pending = inBars ? pendingBars_ : pendingOther_;
    pending = pending.isEmpty() ? area : pending.getUnion(area);
    return true;
}

void QVRLevelMeter::timerCallback()
{
    ticking_ = true;
    LevelMeter::timerCallback();
    ticking_ = false;
    const auto bars = std::exchange(pendingBars_, {});
    const auto other = std::exchange(pendingOther_, {});
    const auto all = bars.isEmpty() ? other : other.isEmpty() ? bars : bars.getUnion(other);
    if (!all.isEmpty())
        repaint(all);
}
