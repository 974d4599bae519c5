// The child components of LevelMeter: clip lamp, bar, signal-present lamp, read-out and
// channel label.

#include <algorithm>
#include <cmath>
#include <limits>

#include "display/LevelMeter.h"
#include "display/QVRColours.h"

namespace
{
struct ScaleRange
{
    float bottom = -100.0f;
    float top = 0.0f;
};

int thousandths(float position)
{
    return static_cast<int>(position * 1000.0f);
}

// The levels that the scale actually spreads over the bar: marks piled up at the very
// bottom (1.0) or top (0.0) of a scale add nothing visible.
ScaleRange scaleRange(const std::vector<TickMarkData>& marks)
{
    ScaleRange range;
    if (marks.empty())
        return range;
    if (thousandths(marks.back().scaleFactor) == 1000)
    {
        size_t i = marks.size() - 1;
        while (i > 0 && thousandths(marks[i - 1].scaleFactor) == 1000)
            --i;
        range.bottom = std::trunc(marks[i].levelDb);
    }
    if (thousandths(marks.front().scaleFactor) == 0)
    {
        size_t i = 0;
        while (i + 1 < marks.size() && thousandths(marks[i + 1].scaleFactor) == 0)
            ++i;
        range.top = std::trunc(marks[i].levelDb);
    }
    return range;
}

// A level brought to a whole number of segments, halves away from zero. A segment size
// that is not a positive number leaves the level as it is.
float toSegment(float db, float segmentSize)
{
    if (!(segmentSize > 0.0f))
        return db;
    return segmentSize * std::round(db / segmentSize);
}

juce::Colour unlitColour(const juce::Colour& colour)
{
    return colour.withBrightness(0.25f).withAlpha(static_cast<juce::uint8>(0x80));
}

// The colour of a peak segment: the first stop below the peak, taken from the loud end.
juce::Colour peakSegmentColour(int gradientIndex, float peakDb)
{
    const auto& definitions = QVRColours::gradientDefinitions_;
    if (gradientIndex < 0 || static_cast<size_t>(gradientIndex) >= definitions.size() ||
        std::get<1>(definitions[static_cast<size_t>(gradientIndex)]).empty())
    {
        // An index without stops gets the gradient that getGradient falls back to.
        return QVRColours::getGradient(std::numeric_limits<unsigned int>::max(), -100.0f, 0.0f, 0.0f, 1.0f,
                                       nullptr, nullptr)
            .getColour(0);
    }
    const auto& stops = std::get<1>(definitions[static_cast<size_t>(gradientIndex)]);
    if (stops.size() == 1 || peakDb > stops.front().first)
        return stops.front().second;
    for (size_t i = 1; i < stops.size(); ++i)
        if (stops[i].first < peakDb)
            return stops[i].second;
    return stops.front().second;
}

} // namespace

// ---------------------------------------------------------------------------------------
LevelMeter::ClipIndicator::ClipIndicator(LevelMeter* meter, int ch)
    : owner(meter), channel(ch), clicked(&meter->clipIndicatorClicked)
{
}

void LevelMeter::ClipIndicator::paint(juce::Graphics& g)
{
    g.fillAll(clipped ? QVRColours::sClipColor : QVRColours::sNoClipColor);
}

void LevelMeter::ClipIndicator::mouseDown(const juce::MouseEvent& e)
{
    if (clicked != nullptr && *clicked)
        (*clicked)(*owner, channel, e.mods);
}

// ---------------------------------------------------------------------------------------
LevelMeter::MeterBar::MeterBar(LevelMeter* meter, int ch)
    : owner(meter), channel(ch), doubleClicked(&meter->meterBarDoubleClicked)
{
    // Not marked opaque although it fills itself: each opaque part costs every paint pass a cut
    // out of the window's repaint region and of each earlier sibling's, which with hundreds of
    // meters costs more than filling the meter's background under a few repainted rows.
}

void LevelMeter::MeterBar::resized()
{
    updateColour();
}

void LevelMeter::MeterBar::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (doubleClicked != nullptr && *doubleClicked)
        (*doubleClicked)(*owner, channel, e.mods);
}

void LevelMeter::MeterBar::updateColour()
{
    gradientIndex = owner->gradientIndexProvider ? owner->gradientIndexProvider(channel) : 0;
    const auto range = scaleRange(owner->scaler.getDbMarks());
    const auto index = static_cast<unsigned int>(gradientIndex);
    const auto position = [this](float db) { return owner->scaler.dBToPct(db); };
    const float height = static_cast<float>(getHeight());
    litGradient = QVRColours::getGradient(index, range.bottom, range.top, 0.0f, height, position, nullptr);
    unlitGradient =
        QVRColours::getGradient(index, range.bottom, range.top, 0.0f, height, position, unlitColour);
    cachedBarsValid = false;
}

void LevelMeter::MeterBar::updateCachedBars()
{
    const int w = getWidth();
    const int h = getHeight();
    // Segment gaps and scale lines lie over both parts of the bar alike, so they are
    // drawn into both.
    const bool segmented = owner->useSegmentedMeters;
    const float gapsEvery = owner->segmentSizeDb;
    if (cachedBarsValid && cachedWidth == w && static_cast<int>(litRows.size()) == h &&
        cachedSegmented == segmented && (!segmented || cachedGapsEvery == gapsEvery))
        return;
    const auto make = [this, w, h, segmented, gapsEvery](const juce::ColourGradient& gradient)
    {
        juce::Image image(juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.setColour(QVRColours::sBackgroundColour);
        g.fillRect(0, 0, w, h);
        g.setGradientFill(gradient);
        g.fillRect(0, 0, w, h);
        if (segmented)
            paintSegmentGaps(g, static_cast<float>(w), static_cast<float>(h), gapsEvery);
        else
            paintScaleLines(g, static_cast<float>(w), static_cast<float>(h));
        std::vector<Row> rows(static_cast<size_t>(std::max(h, 0)));
        for (int y = 0; y < h; ++y)
            rows[static_cast<size_t>(y)] = {image.getPixelAt(0, y), image.getPixelAt(w / 2, y)};
        return rows;
    };
    cachedSegmented = segmented;
    cachedGapsEvery = gapsEvery;
    cachedWidth = w;
    unlitRows = make(unlitGradient);
    litRows = make(litGradient);
    cachedBarsValid = true;
}

void LevelMeter::MeterBar::fillRow(juce::Graphics& g, const Row& row, int y) const
{
    const int w = getWidth();
    g.setColour(row.edge);
    if (w < 3 || row.inner == row.edge)
    {
        g.fillRect(0, y, w, 1);
        return;
    }
    g.fillRect(0, y, 1, 1);
    g.fillRect(w - 1, y, 1, 1);
    g.setColour(row.inner);
    g.fillRect(1, y, w - 2, 1);
}

void LevelMeter::MeterBar::fillRows(juce::Graphics& g, const std::vector<Row>& rows, int from, int to) const
{
    for (int y = from; y < to; ++y)
        fillRow(g, rows[static_cast<size_t>(y)], y);
}

void LevelMeter::MeterBar::paint(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    if (W <= 0.0f || H <= 0.0f)
        return;

    const float segmentSize = owner->segmentSizeDb;
    float levelDb = shownLevelDb;
    float peakDb = shownPeakDb;
    if (owner->useSegmentedMeters)
    {
        levelDb = toSegment(levelDb, segmentSize);
        if (owner->peakAsSegment)
            peakDb = toSegment(peakDb, segmentSize);
    }

    // Unlit above the level, lit below it; the row that the level cuts is covered by
    // both in proportion.
    updateCachedBars();
    const float levelY = juce::jlimit(0.0f, H, owner->scaler.dBToPct(levelDb) * H);
    const int h = getHeight();
    const int cutRow = std::min(static_cast<int>(levelY), h);
    const float unlitShare = levelY - static_cast<float>(cutRow);
    // Only the rows inside the clip are filled: a frame repaints a few rows of each bar.
    const auto clip = g.getClipBounds();
    const int firstRow = std::max(clip.getY(), 0);
    const int endRow = std::min(clip.getBottom(), h);
    fillRows(g, unlitRows, firstRow, std::min(cutRow, endRow));
    if (cutRow < h)
    {
        fillRows(g, litRows, std::max(cutRow, firstRow), endRow);
        if (unlitShare > 0.0f && cutRow >= firstRow && cutRow < endRow)
        {
            const auto& lit = litRows[static_cast<size_t>(cutRow)];
            const auto& unlit = unlitRows[static_cast<size_t>(cutRow)];
            fillRow(g,
                    {lit.edge.interpolatedWith(unlit.edge, unlitShare),
                     lit.inner.interpolatedWith(unlit.inner, unlitShare)},
                    cutRow);
        }
    }

    // The scale lines lie over the peak too: drawn again where the peak covered them.
    const auto peakArea = paintPeak(g, W, H, peakDb, segmentSize);
    if (!owner->useSegmentedMeters && !peakArea.isEmpty() &&
        peakArea.getSmallestIntegerContainer().intersects(clip))
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(peakArea.getSmallestIntegerContainer());
        paintScaleLines(g, W, H);
    }
}

void LevelMeter::MeterBar::repaintChange(float oldLevelDb, float oldPeakDb)
{
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    const float H = static_cast<float>(h);
    const float segmentSize = owner->segmentSizeDb;
    const auto& scaler = owner->scaler;
    // The rows that paint() draws differently for a level and for a peak, with a row to spare
    // on each side for rounding.
    const bool segmented = owner->useSegmentedMeters;
    const bool peakAsSegment = owner->peakAsSegment;
    const auto levelRows = [&](float levelDb)
    {
        if (segmented)
            levelDb = toSegment(levelDb, segmentSize);
        const int cutRow = static_cast<int>(juce::jlimit(0.0f, H, scaler.dBToPct(levelDb) * H));
        return juce::Range<int>(cutRow - 1, cutRow + 2);
    };
    const auto peakRows = [&](float peakDb)
    {
        if (peakAsSegment)
        {
            if (segmented)
                peakDb = toSegment(peakDb, segmentSize);
            const float peakY = scaler.dBToPct(peakDb) * H;
            const float segmentY = scaler.dBToPct(peakDb - segmentSize) * H;
            return juce::Range<int>(static_cast<int>(std::floor(std::min(peakY, segmentY))) - 1,
                                    static_cast<int>(std::ceil(std::max(peakY, segmentY))) + 2);
        }
        int y = juce::roundToInt(scaler.dBToPct(peakDb) * H);
        if (peakDb == -100.0f)
            y -= 1;
        return juce::Range<int>(y - 1, y + 3);
    };
    // The level's rows and the peak's rows go as separate areas: a held peak far above a moving
    // level would otherwise make every frame repaint all the rows between them.
    juce::Range<int> levelBand;
    juce::Range<int> peakBand;
    if (oldLevelDb != shownLevelDb)
        levelBand = levelRows(oldLevelDb).getUnionWith(levelRows(shownLevelDb));
    if (oldPeakDb != shownPeakDb)
        peakBand = peakRows(oldPeakDb).getUnionWith(peakRows(shownPeakDb));
    if (levelBand.isEmpty() && peakBand.isEmpty())
        return;
    if (levelBand.isEmpty() || peakBand.isEmpty() || levelBand.intersects(peakBand.expanded(2)))
    {
        const auto rows = levelBand.isEmpty()  ? peakBand
                          : peakBand.isEmpty() ? levelBand
                                               : levelBand.getUnionWith(peakBand);
        repaint(0, rows.getStart(), w, rows.getLength());
        return;
    }
    repaint(0, levelBand.getStart(), w, levelBand.getLength());
    repaint(0, peakBand.getStart(), w, peakBand.getLength());
}

void LevelMeter::MeterBar::invalidateCachedBars()
{
    cachedBarsValid = false;
    repaint();
}

void LevelMeter::MeterBar::paintSegmentGaps(juce::Graphics& g, float W, float H, float segmentSize) const
{
    int d = static_cast<int>(-segmentSize);
    if (d < -100 || std::isnan(segmentSize))
        return;
    g.setColour(owner->findColour(segmentGapColourId));
    float boundary = 0.0f;
    for (;;)
    {
        g.fillRect(0.0f, boundary, W, 2.0f);
        boundary = owner->scaler.dBToPct(static_cast<float>(d)) * H;
        int next = static_cast<int>(static_cast<float>(d) - segmentSize);
        // A segment size under 1 dB truncates to no step at all: step by 1 dB instead of
        // looping for ever.
        if (next >= d)
            next = d - 1;
        d = next;
        if (d < -100)
            break;
    }
}

juce::Rectangle<float> LevelMeter::MeterBar::paintPeak(juce::Graphics& g, float W, float H, float peakDb,
                                                       float segmentSize) const
{
    const auto& scaler = owner->scaler;
    if (owner->peakAsSegment)
    {
        g.setColour(peakSegmentColour(gradientIndex, peakDb));
        const float peakY = scaler.dBToPct(peakDb) * H;
        const float segmentY = scaler.dBToPct(peakDb - segmentSize) * H;
        const juce::Rectangle<float> area(0.0f, std::min(peakY, segmentY), W,
                                          std::max(segmentY - peakY, 0.0f));
        g.fillRect(area);
        return area;
    }

    const auto colourId = peakDb > -0.3f   ? peakOverColourId
                          : peakDb > -5.0f ? peakWarnColourId
                                           : peakNormalColourId;
    g.setColour(owner->findColour(colourId));
    int y = juce::roundToInt(scaler.dBToPct(peakDb) * H);
    if (peakDb == -100.0f)
        y -= 1;
    const juce::Rectangle<float> area(0.0f, static_cast<float>(y), W, 1.0f);
    g.fillRect(area);
    return area;
}

void LevelMeter::MeterBar::paintScaleLines(juce::Graphics& g, float W, float H) const
{
    const auto& marks = owner->scaler.getDbMarks();
    if (marks.empty() || W <= 2.0f)
        return;
    const auto range = scaleRange(marks);
    g.setColour(owner->findColour(tickLineColourId).withAlpha(static_cast<juce::uint8>(0x1a)));
    for (const auto& mark : marks)
    {
        if (!(mark.levelDb > range.bottom && mark.levelDb < range.top))
            continue;
        const int y = juce::roundToInt(1.0f + owner->scaler.dBToPct(mark.levelDb) * (H - 2.0f));
        g.fillRect(1.0f, static_cast<float>(y), W - 2.0f, 1.0f);
    }
}

// ---------------------------------------------------------------------------------------
// Not opaque: a gradient's colour may be translucent.
LevelMeter::SignalPresentIndicator::SignalPresentIndicator(int ch) : channel(ch) {}

void LevelMeter::SignalPresentIndicator::paint(juce::Graphics& g)
{
    g.fillAll(signalPresent ? colour : QVRColours::sNoClipColor);
}

// ---------------------------------------------------------------------------------------
void LevelMeter::TextPart::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(QVRColours::sChannelNameColor);
    g.fillRect(0, onBottom ? 6 : h - 6, w, 1);
    if (text.isEmpty())
        return;
    const juce::Rectangle<int> area =
        onBottom ? juce::Rectangle<int>(0, 0, w, std::max(h, 8) - 8) : getLocalBounds();
    if (text != glyphsText_ || area != glyphsArea_ || onBottom != glyphsOnBottom_)
    {
        // As Graphics::drawText lays out one line: curtailed with an ellipsis, then justified.
        glyphs_.clear();
        glyphs_.addCurtailedLineOfText(font_, text, 0.0f, 0.0f, static_cast<float>(area.getWidth()), true);
        glyphs_.justifyGlyphs(0, glyphs_.getNumGlyphs(), static_cast<float>(area.getX()),
                              static_cast<float>(area.getY()), static_cast<float>(area.getWidth()),
                              static_cast<float>(area.getHeight()),
                              onBottom ? juce::Justification::centredBottom : juce::Justification::centred);
        glyphsText_ = text;
        glyphsArea_ = area;
        glyphsOnBottom_ = onBottom;
    }
    glyphs_.draw(g);
}
