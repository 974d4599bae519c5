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

namespace
{
// What one more rectangle in a window's repaint region costs, in pixels painted: a measured
// guess for the software renderer under X (clear, clip bookkeeping and one more blit).
constexpr int kRectangleCostPixels = 600;

int area(const juce::Rectangle<int>& r)
{
    return r.getWidth() * r.getHeight();
}

// The pixels that joining a and b into their union adds.
int joinWaste(const juce::Rectangle<int>& a, const juce::Rectangle<int>& b)
{
    return area(a.getUnion(b)) - area(a) - area(b) + area(a.getIntersection(b));
}
} // namespace

bool QVRLevelMeter::gather(juce::Rectangle<int> area)
{
    if (!ticking_)
        return false;
    if (area.isEmpty())
        return true;
    // Joined with the area it wastes least on, when that is cheaper than a rectangle of its own
    // or when there is no room left; a union may now overlap another area, which it then takes in.
    for (;;)
    {
        int best = -1;
        int bestWaste = 0;
        for (int i = 0; i < numPending_; ++i)
        {
            const int waste = joinWaste(pending_[i], area);
            if (best < 0 || waste < bestWaste)
            {
                best = i;
                bestWaste = waste;
            }
        }
        if (best < 0 || (bestWaste > kRectangleCostPixels && numPending_ < kMaxPending))
        {
            pending_[numPending_++] = area;
            return true;
        }
        area = pending_[best].getUnion(area);
        pending_[best] = pending_[--numPending_];
    }
}

void QVRLevelMeter::timerCallback()
{
    ticking_ = true;
    LevelMeter::timerCallback();
    ticking_ = false;
    const int count = std::exchange(numPending_, 0);
    for (int i = 0; i < count; ++i)
        repaint(pending_[i]);
}
