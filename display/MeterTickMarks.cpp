#include "display/MeterTickMarks.h"

#include <algorithm>
#include <cmath>

#include "display/QVRColours.h"
#include "foundation/TextDecoding.h"

namespace
{
// Hides labels that would pile up at the very top or bottom of the scale, so that only
// the innermost label of each end position shows: the range of levels that show.
struct ShownRange
{
    float lowest = -100.0f;
    float highest = 0.0f;
};

int thousandths(float position)
{
    return static_cast<int>(std::trunc(position * 1000.0f));
}

ShownRange shownRange(const std::vector<TickMarkData>& marks)
{
    ShownRange range;
    if (marks.empty())
        return range;

    if (thousandths(marks.back().scaleFactor) == 1000)
    {
        size_t i = marks.size() - 1;
        while (i > 0 && thousandths(marks[i - 1].scaleFactor) == 1000)
            --i;
        range.lowest = std::trunc(marks[i].levelDb);
    }
    if (thousandths(marks.front().scaleFactor) == 0)
    {
        size_t i = 0;
        while (i + 1 < marks.size() && thousandths(marks[i + 1].scaleFactor) == 0)
            ++i;
        range.highest = std::trunc(marks[i].levelDb);
    }
    return range;
}

bool shows(const ShownRange& range, float levelDb)
{
    return range.lowest <= levelDb && levelDb <= range.highest;
}

juce::String labelText(const TickMarkData& mark)
{
    if (!mark.customLabel.empty())
        return qvr::decodeText(mark.customLabel);
    if (mark.levelDb == -100.0f)
        return "-Inf";
    return juce::String(mark.levelDb);
}
} // namespace

MeterTickMarks::TickLabel::TickLabel(const juce::String& text, float levelDb, MeterDisplayScaler& scaler)
    : juce::Label({}, text), levelDb_(levelDb), scaler_(scaler)
{
}

MeterTickMarks::TickLabel::~TickLabel() = default;

void MeterTickMarks::TickLabel::paint(juce::Graphics& g)
{
    juce::Label::paint(g);
}

MeterTickMarks::MeterTickMarks(MeterDisplayScaler& scaler) : scaler_(scaler)
{
    updateTickMarks();
    setSize(100, 360);
    add(scaler_.getMarksChangedEvent().add([this] { resized(); }));
    add(scaler_.getMarksChangedLateEvent().add(
        [this]
        {
            updateVisibility();
            resized();
        }));
}

MeterTickMarks::~MeterTickMarks()
{
    deleteLabels();
    // The subscriptions end with the holder base, after this.
}

void MeterTickMarks::deleteLabels()
{
    for (auto* label : tickLabels_)
    {
        removeChildComponent(label);
        delete label;
    }
    tickLabels_.clear();
}

void MeterTickMarks::updateVisibility()
{
    const auto range = shownRange(scaler_.getDbMarks());
    for (auto* label : tickLabels_)
        label->setVisible(shows(range, label->getLevelDb()));
}

void MeterTickMarks::updateTickMarks()
{
    deleteLabels();
    const auto& marks = scaler_.getDbMarks();
    const auto range = shownRange(marks);
    tickLabels_.reserve(marks.size());
    for (const auto& mark : marks)
    {
        auto* label = new TickLabel(labelText(mark), mark.levelDb, scaler_);
        label->setColour(juce::Label::textColourId, QVRColours::sTickMarksColor);
        label->setMinimumHorizontalScale(1.0f);
        label->setBorderSize(juce::BorderSize<int>(0));
        tickLabels_.push_back(label);
        addAndMakeVisible(label);
        label->setVisible(shows(range, mark.levelDb));
    }
    // Placed at once: an owner whose layout leaves this component's bounds as they were
    // gets no resized() from the library, and the new labels would stay without bounds.
    resized();
}

void MeterTickMarks::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sBackgroundColour);
}

void MeterTickMarks::resized()
{
    if (tickLabels_.empty())
        return;
    const float h = scaleArea_.getHeight() - 2.0f;
    const int labelHeight = juce::roundToInt(0.06f * h);
    const int offset = -(labelHeight / 2);
    const float fontHeight = juce::jlimit(0.1f, 10000.0f, juce::jmax(0.015f * h, 12.0f));
    const int x = juce::roundToInt(scaleArea_.getX());
    const int width = juce::roundToInt(scaleArea_.getWidth());
    // A label is centred on its mark, but its text never reaches past the column's top or
    // bottom edge: where the bars run down to the window's edge, the scale's last label would
    // otherwise show only its upper half.
    const int textHeight = std::min(labelHeight, static_cast<int>(std::ceil(fontHeight)));
    const int highestY = -(labelHeight - textHeight) / 2;
    const int lowestY = getHeight() - (labelHeight + textHeight + 1) / 2;
    for (auto* label : tickLabels_)
    {
        int y = juce::roundToInt(scaler_.dBToPct(label->getLevelDb()) * h + scaleArea_.getY()) + offset;
        if (lowestY >= highestY)
            y = juce::jlimit(highestY, lowestY, y);
        label->setBounds(x, y, width, labelHeight);
        label->setFont(juce::Font(fontHeight));
    }
}
