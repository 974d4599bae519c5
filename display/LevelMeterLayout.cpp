// The layout of LevelMeter: its part lists kept to the source's channel count, and where the
// parts go for the meter's size and options. Plain geometry: a meter never shown lays out alike.

#include <algorithm>
#include <vector>

#include "display/LevelMeter.h"
#include "foundation/ThreadChecks.h"

namespace
{
constexpr float kTextRowHeight = 30.0f;
constexpr float kLampGap = 5.0f;
constexpr float kGroupGap = 5.0f;

// Casting to int drops the fraction towards zero, so a part never starts to the right of its
// computed x when x is positive.
int truncated(float v)
{
    return static_cast<int>(v);
}

template <typename Part> void setTruncatedBounds(Part& c, float x, float y, float w, float h)
{
    c.setBounds(truncated(x), truncated(y), truncated(w), truncated(h));
}

// Takes the colour of the highest-indexed stop. A gradient without stops gives transparent black,
// which avoids asking for index -1.
juce::Colour lastColourOf(const juce::ColourGradient& gradient)
{
    const int n = gradient.getNumColours();
    return n > 0 ? gradient.getColour(n - 1) : juce::Colours::transparentBlack;
}

// The rows of a meter of a height, top to bottom: text rows above, the clip row, the bars,
// the signal row, text rows below.
struct Rows
{
    // A height, not a position: the row ends where the bars begin, so its y is top - clipRow.
    float clipRow = 0.0f;
    // The bars' top and height.
    float top = 0.0f;
    float barHeight = 0.0f;
    // The signal row's height: 0 when the lamps are not shown.
    float signalRow = 0.0f;
    // The y of the value and label rows. Both are filled in even when the row is switched off, so
    // callers must check the option first.
    float valuesY = 0.0f;
    float labelsY = 0.0f;
};

// Splits the height so that resized() and getBarArea() agree on where the bars are. For height 400
// with labels on top, values below and the signal row shown: clipRow is 12, top is 30 + 12 = 42,
// the rows below take 12 + 30 = 42, barHeight is 316 and valuesY is 42 + 316 + 12 = 370.
Rows rowsFor(float height, const LevelMeter::Options& options)
{
    const bool labelsOnTop = options.showChannelLabels && !options.channelLabelsOnBottom;
    const bool labelsBelow = options.showChannelLabels && options.channelLabelsOnBottom;
    const bool valuesOnTop = options.showValueDisplay && !options.valueDisplaysOnBottom;
    const bool valuesBelow = options.showValueDisplay && options.valueDisplaysOnBottom;
    Rows rows;
    // The 10 pixel floor applies up to a height of about 333. It also keeps the lamps at least 5
    // high once kLampGap is taken off.
    rows.clipRow = std::max(height * 0.03f, 10.0f);
    rows.top = (labelsOnTop ? kTextRowHeight : 0.0f) + (valuesOnTop ? kTextRowHeight : 0.0f) + rows.clipRow;
    const float bottom = (options.showSignalPresentIndicator ? rows.clipRow : 0.0f) +
                         (valuesBelow ? kTextRowHeight : 0.0f) + (labelsBelow ? kTextRowHeight : 0.0f);
    // Only the bars give way when space is short. At height 50 in the example above they shrink to
    // 0, while the text rows keep their size and can run past the bottom edge.
    rows.barHeight = std::max(std::max(height - rows.top, 0.0f) - bottom, 0.0f);
    rows.signalRow = options.showSignalPresentIndicator ? rows.clipRow : 0.0f;
    // Labels are the outermost row on either side: on top the values start below them, at the
    // bottom the labels start below the values.
    rows.valuesY = options.valueDisplaysOnBottom ? rows.top + rows.barHeight + rows.signalRow
                                                 : (labelsOnTop ? kTextRowHeight : 0.0f);
    rows.labelsY = options.channelLabelsOnBottom
                       ? rows.top + rows.barHeight + rows.signalRow + (valuesBelow ? kTextRowHeight : 0.0f)
                       : 0.0f;
    return rows;
}
} // namespace

// Grows the four per-channel lists together. Other methods use one index for all four, so they
// must keep equal lengths.
void LevelMeter::addChannelParts(int channel, bool valueDisplayOnBottom)
{
    clipIndicators.push_back(std::make_unique<ClipIndicator>(this, channel));
    meterBars.push_back(std::make_unique<MeterBar>(this, channel));
    signalPresentIndicators.push_back(std::make_unique<SignalPresentIndicator>(this, channel));
    valueDisplays.push_back(std::make_unique<MeterValueDisplay>(this));
    valueDisplays.back()->onBottom = valueDisplayOnBottom;
}

void LevelMeter::addLabel(bool onBottom)
{
    labels.push_back(std::make_unique<Label>(this));
    labels.back()->onBottom = onBottom;
}

// Maps a bar's index to its column on screen, or returns it unchanged without a provider. The
// provider's result is not range checked here; resized() does that before placing parts.
int LevelMeter::displayPosition(int barIndex) const
{
    return channelPositionProvider ? channelPositionProvider(barIndex) : barIndex;
}

// Adds or removes parts until they match the source's channel count, then lays out again. Without
// a source the existing parts stay as they are.
void LevelMeter::updateChannelLayout()
{
    auto* src = getSource();
    if (src == nullptr)
        return;
    const int n = static_cast<int>(src->getNumChannels());
    const int bars = static_cast<int>(meterBars.size());
    // This also ends the recursion: resized() calls this method, which calls resized() after a
    // change, and on that second entry the counts are equal.
    if (bars == n)
        return;

    if (src->getNumPlugins() >= 2)
        numLinkedPlugins = src->getNumPlugins();

    for (int ch = bars; ch < n; ++ch)
        addChannelParts(ch, options_.valueDisplaysOnBottom);
    // One label per group of linked channels, by integer division: 8 channels with 2 linked need 4
    // labels.
    while (static_cast<int>(labels.size()) < n / numLinkedPlugins)
        addLabel(options_.channelLabelsOnBottom);

    // Surplus parts go from the end, one from each list per step, so the remaining channels keep
    // their parts and indices.
    while (static_cast<int>(meterBars.size()) > n)
    {
        clipIndicators.pop_back();
        meterBars.pop_back();
        signalPresentIndicators.pop_back();
        valueDisplays.pop_back();
    }
    while (static_cast<int>(labels.size()) > n / numLinkedPlugins)
        labels.pop_back();

    resized();
}

// Returns the total width of the group gaps to the left of a column. With 8 channels, position 4
// has passed only boundary 3 and gets 5, while position 7 has passed all three and gets 15.
// Collapsed meters and other channel counts have no gaps.
float LevelMeter::getChannelExtraOffset(int position) const
{
    auto* src = getSource();
    if (src == nullptr || position < 0)
        return 0.0f;
    const int n = isCollapsed() ? 1 : std::max(static_cast<int>(src->getNumChannels()), 1);

    // Gaps between the channel groups: L C R | Ls Rs | ... | LFE.
    static const std::vector<int> none;
    static const std::vector<int> six{3, 5};
    static const std::vector<int> eight{3, 5, 7};
    static const std::vector<int> ten{3, 5, 7, 8};
    const auto& boundaries = n == 6 ? six : n == 8 ? eight : n == 10 ? ten : none;

    float offset = 0.0f;
    for (int boundary : boundaries)
        if (boundary <= position)
            offset += kGroupGap;
    return offset;
}

void LevelMeter::updateColour()
{
    if (getSource() == nullptr)
        return;
    for (size_t ch = 0; ch < meterBars.size(); ++ch)
    {
        meterBars[ch]->updateColour();
        meterBars[ch]->repaint();
        if (ch < signalPresentIndicators.size())
        {
            // Read after the bar's own updateColour(), so the lamp follows any change that call
            // makes to the gradient.
            signalPresentIndicators[ch]->colour = lastColourOf(meterBars[ch]->litGradient);
            signalPresentIndicators[ch]->repaint();
        }
    }
}

void LevelMeter::updateMeterVisibility()
{
    if (getSource() == nullptr)
        return;
    const bool visible = !isCollapsed();
    // Starts at 1 because the first channel's parts stand for the whole meter when it is
    // collapsed.
    for (size_t ch = 1; ch < meterBars.size(); ++ch)
    {
        clipIndicators[ch]->setVisible(visible);
        meterBars[ch]->setVisible(visible);
        signalPresentIndicators[ch]->setVisible(visible);
        valueDisplays[ch]->setVisible(visible);
    }
    for (size_t i = 1; i < labels.size(); ++i)
        labels[i]->setVisible(visible);
    // Collapsing changes the number of columns to 1, so the first bar must be widened, or narrowed
    // again on expanding.
    resized();
}

void LevelMeter::setOptions(const Options& options)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    const Options previous = options_;
    options_ = options;
    // While collapsed, the label and value switches keep their current state; every other option
    // is taken from the argument.
    if (isCollapsed())
    {
        options_.showChannelLabels = previous.showChannelLabels;
        options_.showValueDisplay = previous.showValueDisplay;
    }
    for (auto& label : labels)
        label->onBottom = options_.channelLabelsOnBottom;
    for (auto& value : valueDisplays)
        value->onBottom = options_.valueDisplaysOnBottom;
    // The timer is restarted for a new rate; with an unchanged rate it is restarted only when
    // tickIntervalMs_ is non-zero.
    if (tickIntervalMs_ != 0 || options_.refreshRateHz != previous.refreshRateHz)
        startTimerHz(options_.refreshRateHz);
    resized();
}

// The area of the bars as a whole, inset at both sides by 5% of the width but at least 1. A width
// of 200 gives x 10 and width 180.
juce::Rectangle<float> LevelMeter::getBarArea() const
{
    const float w = static_cast<float>(getWidth());
    const auto rows = rowsFor(static_cast<float>(getHeight()), options_);
    float inset = std::min(0.05f * w, 5000.0f);
    if (!(inset > 1.0f))
        inset = 1.0f;
    return {inset, rows.top, std::max(std::max(w - inset, 0.0f) - inset, 0.0f), rows.barHeight};
}

void LevelMeter::resized()
{
    // Options and layout change only here: the image is drawn afresh.
    invalidateImage();
    backgroundKnown_ = false;
    repaint();
    // Must come before anything reads the part lists. If the count changed, a nested resized() has
    // already done a full layout and this pass repeats it with the same counts.
    updateChannelLayout();
    auto* src = getSource();
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    if (W <= 0.0f || H <= 0.0f || src == nullptr)
        return;

    const bool collapsed = isCollapsed();
    const int n = collapsed ? 1 : static_cast<int>(src->getNumChannels());
    const int numBars = static_cast<int>(meterBars.size());
    const auto rows = rowsFor(H, options_);
    const float clipRow = rows.clipRow;
    const float top = rows.top;
    const float barHeight = rows.barHeight;

    // The gap before the last column is the sum of all gaps, so it is taken off before dividing.
    // At width 615 with 8 channels, (615 - 15) / 8 gives columns of 75 and a gap of 3.75.
    const float columnWidth = std::max((W - getChannelExtraOffset(n - 1)) / static_cast<float>(n), 0.0f);
    const float gap = juce::jlimit(1.0f, 5000.0f, columnWidth * 0.05f);

    struct BarSpan
    {
        float x = 0.0f;
        float width = 0.0f;
    };
    // Indexed by bar, not by screen position, and kept for the label pass below.
    std::vector<BarSpan> spans(static_cast<size_t>(std::max(n, 0)));

    for (int i = 0; i < n; ++i)
    {
        const int p = displayPosition(i);
        const bool only = n == 1;
        const bool first = !only && p == 0;
        const bool last = !only && !first && p == n - 1;
        const bool middle = !only && !first && !last;

        const float columnX = static_cast<float>(p) * columnWidth + getChannelExtraOffset(p);
        // Outer edges stay flush with the meter: the first bar loses width only on its right, the
        // last only on its left, and a single bar loses none. In the example above, position 3
        // starts at 3 * 75 + 5 + 3.75 = 233.75 and is 67.5 wide.
        const float leftLoss = (last || middle) ? gap : 0.0f;
        const float rightLoss = (first || middle) ? gap : 0.0f;
        const float barX = columnX + leftLoss;
        const float barWidth = std::max(std::max(columnWidth - leftLoss, 0.0f) - rightLoss, 0.0f);
        spans[static_cast<size_t>(i)] = {barX, barWidth};

        // A position outside the existing bars leaves that channel's parts where they were.
        if (p < 0 || p >= numBars || i >= numBars)
            continue;
        const auto index = static_cast<size_t>(i);
        setTruncatedBounds(*clipIndicators[index], barX, top - clipRow, barWidth, clipRow - kLampGap);
        setTruncatedBounds(*meterBars[index], barX, top, barWidth, barHeight);

        auto& lamp = *signalPresentIndicators[index];
        lamp.colour = lastColourOf(meterBars[index]->litGradient);
        if (options_.showSignalPresentIndicator)
            setTruncatedBounds(lamp, barX, top + barHeight + kLampGap, barWidth, clipRow - kLampGap);
        else
            lamp.setBounds(0, 0, 0, 0);

        auto& value = *valueDisplays[index];
        if (options_.showValueDisplay)
            setTruncatedBounds(value, barX, rows.valuesY, barWidth, kTextRowHeight);
        else
            value.setBounds(0, 0, 0, 0);
    }

    // Labels span the bars of one linked plug-in (one bar each without linking).
    const int k = collapsed ? 1 : std::max(numLinkedPlugins, 1);
    size_t labelIndex = 0;
    float spanStart = 0.0f;
    for (int i = 0; i < n && labelIndex < labels.size(); ++i)
    {
        const auto& span = spans[static_cast<size_t>(i)];
        // The group's first bar sets the left edge and its last bar places the label. With k = 2,
        // bar 0 stores its x and bar 1 sets label 0 across both.
        if (i % k == 0)
            spanStart = span.x;
        if (i % k != k - 1)
            continue;

        auto& label = *labels[labelIndex++];
        // A hidden label keeps its place in the order, so the later groups keep theirs.
        if (!label.isVisible())
            continue;
        const juce::String text = collapsed ? juce::String("CR") : channelName(i);
        if (text.isEmpty())
            continue;
        label.setText(text);
        if (options_.showChannelLabels)
            setTruncatedBounds(label, spanStart, rows.labelsY, span.x + span.width - spanStart,
                               kTextRowHeight);
        else
            label.setBounds(0, 0, 0, 0);
    }

    updateColour();
}
