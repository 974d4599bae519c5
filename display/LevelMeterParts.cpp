// The parts of LevelMeter: clip lamp, bar, signal-present lamp, read-out and channel label.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "display/LevelMeter.h"
#include "display/QVRColours.h"
#include "display/ReadoutGlyphs.h"

namespace
{
struct ScaleRange
{
    float bottom = -100.0f;
    float top = 0.0f;
};

// Truncates towards zero, so positions compare as whole thousandths: 0.0009 becomes 0 and still
// counts as the top, while 0.9996 becomes 999 and does not count as the bottom.
int thousandths(float position)
{
    return static_cast<int>(position * 1000.0f);
}

// The levels that the scale actually spreads over the bar: marks piled up at the very
// bottom (1.0) or top (0.0) of a scale add nothing visible.
ScaleRange scaleRange(const std::vector<TickMarkData>& marks)
{
    // An empty table, or an end of the scale without a mark exactly there, keeps the default of
    // -100 or 0 dB.
    ScaleRange range;
    if (marks.empty())
        return range;
    if (thousandths(marks.back().scaleFactor) == 1000)
    {
        // The marks run from the top of the bar (front) to its bottom (back). The walk goes back
        // through the pile to its first mark: with -60, -80 and -100 all at 1.0, bottom becomes
        // -60. A fractional level loses its fraction, so -62.5 gives -62.
        size_t i = marks.size() - 1;
        while (i > 0 && thousandths(marks[i - 1].scaleFactor) == 1000)
            --i;
        range.bottom = std::trunc(marks[i].levelDb);
    }
    if (thousandths(marks.front().scaleFactor) == 0)
    {
        // The mirror image of the search above: it stops at the last mark of the pile at 0.0, the
        // one from which the scale starts to spread.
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
    // Written as a negated comparison so that NaN is caught together with zero and negative sizes,
    // which keeps the division below well defined.
    if (!(segmentSize > 0.0f))
        return db;
    // With 3 dB segments, -7.4 / 3 = -2.47 rounds to -2 and gives -6, while -7.5 / 3 = -2.5 rounds
    // to -3 and gives -9.
    return segmentSize * std::round(db / segmentSize);
}

juce::Colour unlitColour(const juce::Colour& colour)
{
    // The half-transparent result depends on what lies beneath it, which is why updateCachedBars()
    // paints the background before the gradient.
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
    // The comparison is strict: with stops at 0, -10 and -20, a peak of -4 takes the colour at
    // -10, and a peak of exactly -10 takes the one at -20.
    for (size_t i = 1; i < stops.size(); ++i)
        if (stops[i].first < peakDb)
            return stops[i].second;
    return stops.front().second;
}

} // namespace

// ---------------------------------------------------------------------------------------
juce::Rectangle<int> LevelMeter::Part::getScreenBounds() const
{
    return owner->localAreaToGlobal(bounds_);
}

// Moves or resizes the part within its owner. The old area is reported before bounds_ changes and
// the new one after it, so that both the vacated and the newly covered pixels are redrawn. A
// hidden part reports neither, but still gets resized().
void LevelMeter::Part::setBounds(juce::Rectangle<int> bounds)
{
    if (bounds == bounds_)
        return;
    const bool sizeChanged =
        bounds.getWidth() != bounds_.getWidth() || bounds.getHeight() != bounds_.getHeight();
    if (visible_)
        owner->areaChanged(bounds_);
    bounds_ = bounds;
    if (visible_)
        owner->areaChanged(bounds_);
    // Runs last because the overrides read the new size through getWidth() and getHeight(). A pure
    // move skips it: what the parts cache is in their own coordinates and stays valid.
    if (sizeChanged)
        resized();
}

void LevelMeter::Part::setVisible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    // Reported for hiding as well as showing, since a part that disappears leaves pixels that its
    // owner must cover.
    owner->areaChanged(bounds_);
}

// Takes an area in the part's own coordinates and passes it on in the owner's. The intersection
// cuts off spare rows: for a part at y = 20, an area starting at -1 and 3 rows high becomes rows
// 20 and 21, without touching row 19 of a neighbour.
void LevelMeter::Part::repaint(juce::Rectangle<int> area)
{
    if (visible_)
        owner->partChanged(*this, (area + bounds_.getPosition()).getIntersection(bounds_));
}

namespace
{
// Overwrites pixels without blending or clipping, so the rectangle must lie inside the image. The
// cast requires pixels stored as consecutive PixelARGB values.
void fillPixels(juce::Image::BitmapData& pixels, juce::Rectangle<int> r, juce::PixelARGB colour)
{
    for (int y = r.getY(); y < r.getBottom(); ++y)
    {
        auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y)) + r.getX();
        std::fill(line, line + r.getWidth(), colour);
    }
}
} // namespace

void LevelMeter::Part::Canvas::fillBackground(juce::Rectangle<int> area)
{
    fillPixels(pixels, area, background.getPixelARGB());
}

// Gives the result of painting the colour over a fresh background. An opaque colour can simply
// replace the pixels.
void LevelMeter::Part::Canvas::fill(juce::Rectangle<int> area, juce::Colour colour)
{
    if (colour.isOpaque())
    {
        fillPixels(pixels, area, colour.getPixelARGB());
        return;
    }
    // The image still holds the previous drawing. Without this reset a translucent colour would be
    // blended over itself and grow stronger with each redraw.
    fillBackground(area);
    const auto pixel = colour.getPixelARGB();
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y)) + area.getX();
        for (int x = 0; x < area.getWidth(); ++x)
            line[x].blend(pixel);
    }
}

// The general way to draw a part: clear the area, then let paint() draw through the Graphics
// context. Overrides write pixels directly where they can and fall back to this.
void LevelMeter::Part::drawInto(Canvas& canvas, juce::Rectangle<int> area)
{
    canvas.fillBackground(area);
    juce::Graphics::ScopedSaveState state(canvas.g);
    // The area is in the canvas's coordinates, so the clip has to be set before the origin moves
    // to the part's corner. The saved state undoes both when the method returns.
    canvas.g.reduceClipRegion(area);
    canvas.g.setOrigin(bounds_.getPosition());
    paint(canvas.g);
}

// ---------------------------------------------------------------------------------------
LevelMeter::ClipIndicator::ClipIndicator(LevelMeter* meter, int ch) : Part(*meter), channel(ch) {}

// Used by paint() and drawInto() alike, so that both ways of drawing show the same lamp.
juce::Colour LevelMeter::ClipIndicator::colour() const
{
    return clipped ? QVRColours::sClipColor : QVRColours::sNoClipColor;
}

void LevelMeter::ClipIndicator::paint(juce::Graphics& g)
{
    g.fillAll(colour());
}

void LevelMeter::ClipIndicator::drawInto(Canvas& canvas, juce::Rectangle<int> area)
{
    canvas.fill(area, colour());
}

// ---------------------------------------------------------------------------------------
LevelMeter::MeterBar::MeterBar(LevelMeter* meter, int ch) : Part(*meter), channel(ch) {}

// The gradients span the bar's height in pixels, so a new size needs new ones.
void LevelMeter::MeterBar::resized()
{
    updateColour();
}

// Rebuilds both gradients from the channel's gradient index, the scale's marks and the bar's
// height. It has to run again when one of these changes. It only marks the cached rows as stale;
// the next drawing renders them, and asking for that drawing is left to the caller.
void LevelMeter::MeterBar::updateColour()
{
    gradientIndex = owner->gradientIndexProvider ? owner->gradientIndexProvider(channel) : 0;
    const auto range = scaleRange(owner->scaler.getDbMarks());
    const auto index = static_cast<unsigned int>(gradientIndex);
    const auto position = [this](float db) { return owner->scaler.dBToPct(db); };
    const float height = static_cast<float>(getHeight());
    litGradient = QVRColours::getGradient(index, range.bottom, range.top, 0.0f, height, position, nullptr);
    // Same stops and positions as the lit gradient, with each colour passed through unlitColour(),
    // so that the two line up row by row.
    unlitGradient =
        QVRColours::getGradient(index, range.bottom, range.top, 0.0f, height, position, unlitColour);
    cachedBarsValid = false;
}

// Renders the whole bar once fully lit and once fully unlit, and keeps two colours per row: the
// edge column and the inside. That is enough because a row differs only between its outermost
// columns, which the scale lines leave out, and the rest. Drawing a frame then only chooses
// between the two sets of rows.
void LevelMeter::MeterBar::updateCachedBars()
{
    const int w = getWidth();
    const int h = getHeight();
    // Segment gaps and scale lines lie over both parts of the bar alike, so they are
    // drawn into both.
    const bool segmented = owner->getOptions().useSegmentedMeters;
    const float gapsEvery = owner->getOptions().segmentSizeDb;
    // The height is checked through the number of rows. The gap size counts only in segmented
    // mode, as it does not show otherwise. Colours are not compared: whoever changes them has to
    // clear cachedBarsValid.
    if (cachedBarsValid && cachedWidth == w && static_cast<int>(litRows.size()) == h &&
        cachedSegmented == segmented && (!segmented || cachedGapsEvery == gapsEvery))
        return;
    const auto make = [this, w, h, segmented, gapsEvery](const juce::ColourGradient& gradient)
    {
        // The image is created uncleared, so the background fill below must cover the columns
        // first. Having no alpha channel, it yields opaque row colours, which paintRowsInto()
        // relies on when it replaces pixels.
        juce::Image image(juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        juce::Graphics g(image);
        // Only the two columns read below are drawn: each pixel's colour is its own, so
        // they come out as in the whole bar, at a fraction of the cost for hundreds of meters.
        juce::RectangleList<int> columns(juce::Rectangle<int>(0, 0, 1, h));
        columns.add(juce::Rectangle<int>(w / 2, 0, 1, h));
        g.reduceClipRegion(columns);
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

    // Where paintScaleLines() draws, counted: two marks on one row draw it twice.
    scaleLineRows.assign(static_cast<size_t>(std::max(h, 0)), 0);
    scaleLineColour = owner->findColour(tickLineColourId).withAlpha(static_cast<juce::uint8>(0x1a));
    const auto& marks = owner->scaler.getDbMarks();
    if (!segmented && !marks.empty() && w > 2)
    {
        const auto range = scaleRange(marks);
        for (const auto& mark : marks)
        {
            if (!(mark.levelDb > range.bottom && mark.levelDb < range.top))
                continue;
            // With h = 102, a mark at position 0.5 gives 1 + 0.5 * 100 = row 51.
            const int y =
                juce::roundToInt(1.0f + owner->scaler.dBToPct(mark.levelDb) * (static_cast<float>(h) - 2.0f));
            if (y >= 0 && y < h)
                ++scaleLineRows[static_cast<size_t>(y)];
        }
    }
    cachedBarsValid = true;
}

void LevelMeter::MeterBar::fillRow(juce::Graphics& g, const Row& row, int y) const
{
    const int w = getWidth();
    g.setColour(row.edge);
    // A bar under three pixels wide has no inside, and a row of one colour needs only one
    // rectangle. Otherwise, at w = 8, columns 0 and 7 take the edge colour and 1 to 6 the inner
    // one.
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

// Draws the rows from `from` up to but not including `to`; an empty or reversed range draws
// nothing. The caller keeps the range within the cached rows.
void LevelMeter::MeterBar::fillRows(juce::Graphics& g, const std::vector<Row>& rows, int from, int to) const
{
    for (int y = from; y < to; ++y)
        fillRow(g, rows[static_cast<size_t>(y)], y);
}

float LevelMeter::MeterBar::drawnLevelDb() const
{
    const auto& options = owner->getOptions();
    return options.useSegmentedMeters ? toSegment(shownLevelDb, options.segmentSizeDb) : shownLevelDb;
}

// The peak snaps to segments only when it is itself drawn as a segment. A peak line stays at its
// exact level even on a segmented bar.
float LevelMeter::MeterBar::drawnPeakDb() const
{
    const auto& options = owner->getOptions();
    return options.useSegmentedMeters && options.peakAsSegment ? toSegment(shownPeakDb, options.segmentSizeDb)
                                                               : shownPeakDb;
}

// Mixes the two states of one row: a share of 0 gives the lit colours, 1 the unlit ones.
LevelMeter::MeterBar::Row LevelMeter::MeterBar::cutRow(int row, float unlitShare) const
{
    const auto& lit = litRows[static_cast<size_t>(row)];
    const auto& unlit = unlitRows[static_cast<size_t>(row)];
    return {lit.edge.interpolatedWith(unlit.edge, unlitShare),
            lit.inner.interpolatedWith(unlit.inner, unlitShare)};
}

void LevelMeter::MeterBar::paint(juce::Graphics& g)
{
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    if (W <= 0.0f || H <= 0.0f)
        return;

    const float segmentSize = owner->getOptions().segmentSizeDb;
    const float levelDb = drawnLevelDb();
    const float peakDb = drawnPeakDb();

    // Unlit above the level, lit below it; the row that the level cuts is covered by
    // both in proportion.
    updateCachedBars();
    // Position 0 is the top of the bar. At H = 200 a position of 0.2525 gives levelY = 50.5: rows
    // 0 to 49 are unlit, row 50 is half unlit and rows from 51 down are lit. At position 1.0 the
    // cut equals h and no lit row remains.
    const float levelY = juce::jlimit(0.0f, H, owner->scaler.dBToPct(levelDb) * H);
    const int h = getHeight();
    const int cut = std::min(static_cast<int>(levelY), h);
    const float unlitShare = levelY - static_cast<float>(cut);
    // Only the rows inside the clip are filled: a frame repaints a few rows of each bar.
    const auto clip = g.getClipBounds();
    const int firstRow = std::max(clip.getY(), 0);
    const int endRow = std::min(clip.getBottom(), h);
    fillRows(g, unlitRows, firstRow, std::min(cut, endRow));
    if (cut < h)
    {
        // The cut row is first filled as lit and then replaced by the mixture, unless the level
        // falls exactly on a row boundary.
        fillRows(g, litRows, std::max(cut, firstRow), endRow);
        if (unlitShare > 0.0f && cut >= firstRow && cut < endRow)
            fillRow(g, cutRow(cut, unlitShare), cut);
    }

    // The scale lines lie over the peak too: drawn again where the peak covered them.
    const auto peakArea = paintPeak(g, W, H, peakDb, segmentSize);
    if (!owner->getOptions().useSegmentedMeters && !peakArea.isEmpty() &&
        peakArea.getSmallestIntegerContainer().intersects(clip))
    {
        juce::Graphics::ScopedSaveState state(g);
        // The cached rows already contain the scale lines, which are translucent. Without this
        // clip they would be blended a second time outside the peak and stand out there.
        g.reduceClipRegion(peakArea.getSmallestIntegerContainer());
        paintScaleLines(g, W, H);
    }
}

namespace
{
// Writes one row of the bar, replacing what is there; w must be at least 1. At w = 2 the fill in
// the middle is empty and both pixels are edges.
void writeRow(juce::Image::BitmapData& pixels, int x, int y, int w, juce::PixelARGB edge,
              juce::PixelARGB inner)
{
    auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y)) + x;
    line[0] = edge;
    if (w <= 1)
        return;
    std::fill(line + 1, line + w - 1, inner);
    line[w - 1] = edge;
}
} // namespace

void LevelMeter::MeterBar::drawInto(Canvas& canvas, juce::Rectangle<int> area)
{
    // Rows are written whole: a bar that reaches out of the image is drawn clipped, by paint().
    const auto origin = getBounds().getPosition();
    const juce::Rectangle<int> image(canvas.pixels.width, canvas.pixels.height);
    // The containment test comes first because paintRowsInto() does not clip to the image. The
    // area is converted to rows of the bar: with the bar at y = 20, an area from 50 to 60 means
    // rows 30 to 40.
    if (!image.contains(getBounds()) ||
        !paintRowsInto(canvas.pixels, origin, area.getY() - origin.y, area.getBottom() - origin.y))
        Part::drawInto(canvas, area);
}

// Writes the same picture as paint() straight into the pixels. It returns false only before
// touching any pixel, for a peak drawn as a segment, so that the caller can start over with
// paint(). A bar without area counts as done. Changes to paint() have to be repeated here.
bool LevelMeter::MeterBar::paintRowsInto(juce::Image::BitmapData& pixels, juce::Point<int> origin, int from,
                                         int to)
{
    if (owner->getOptions().peakAsSegment)
        return false;
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return true;
    updateCachedBars();
    // Clamping keeps the indices into the cached rows valid, and also the peak row, which is
    // tested against the same limits below.
    from = std::max(from, 0);
    to = std::min(to, h);

    // As paint() draws them: the rows are opaque, so they replace what is there.
    const float H = static_cast<float>(h);
    const float levelY = juce::jlimit(0.0f, H, owner->scaler.dBToPct(drawnLevelDb()) * H);
    const int cut = std::min(static_cast<int>(levelY), h);
    const float unlitShare = levelY - static_cast<float>(cut);
    for (int y = from; y < to; ++y)
    {
        const auto index = static_cast<size_t>(y);
        // The same choice as in paint(): mixed at the cut, unlit above it, lit below it.
        const Row row = y == cut && unlitShare > 0.0f ? cutRow(y, unlitShare)
                        : y < cut                     ? unlitRows[index]
                                                      : litRows[index];
        const auto edge = row.edge.getPixelARGB();
        writeRow(pixels, origin.x, origin.y + y, w, edge,
                 w < 3 || row.inner == row.edge ? edge : row.inner.getPixelARGB());
    }

    const float peakDb = drawnPeakDb();
    const int peakRow = peakLineRow(peakDb);
    if (peakRow < from || peakRow >= to)
        return true;
    auto* line = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(origin.y + peakRow)) + origin.x;
    // Blended rather than written, since the peak colour may be translucent.
    const auto peak = peakLineColour(peakDb).getPixelARGB();
    for (int x = 0; x < w; ++x)
        line[x].blend(peak);
    // The peak line has covered any scale line on this row, so it is blended again, as often as
    // marks fall on the row and without the edge columns. On a segmented bar the count is 0.
    const auto lines = scaleLineRows[static_cast<size_t>(peakRow)];
    const auto scaleLine = scaleLineColour.getPixelARGB();
    for (int i = 0; i < lines; ++i)
        for (int x = 1; x < w - 1; ++x)
            line[x].blend(scaleLine);
    return true;
}

// Asks for a repaint of just the rows that differ from the last drawing. The new values must
// already be in shownLevelDb and shownPeakDb, as the old ones are passed in. The rows are worked
// out the way paint() does it, so the two must change together.
void LevelMeter::MeterBar::repaintChange(float oldLevelDb, float oldPeakDb)
{
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    const float H = static_cast<float>(h);
    const float segmentSize = owner->getOptions().segmentSizeDb;
    const auto& scaler = owner->scaler;
    // The rows that paint() draws differently for a level and for a peak, with a row to spare
    // on each side for rounding.
    const bool segmented = owner->getOptions().useSegmentedMeters;
    const bool peakAsSegment = owner->getOptions().peakAsSegment;
    const auto levelRows = [&](float levelDb)
    {
        if (segmented)
            levelDb = toSegment(levelDb, segmentSize);
        const int cutRow = static_cast<int>(juce::jlimit(0.0f, H, scaler.dBToPct(levelDb) * H));
        // The end is exclusive: a cut at row 50 gives rows 49 to 51.
        return juce::Range<int>(cutRow - 1, cutRow + 2);
    };
    const auto peakRows = [&](float peakDb)
    {
        if (peakAsSegment)
        {
            // Snaps under the same conditions as drawnPeakDb(), then covers everything from the
            // peak down to one segment below it.
            if (segmented)
                peakDb = toSegment(peakDb, segmentSize);
            const float peakY = scaler.dBToPct(peakDb) * H;
            const float segmentY = scaler.dBToPct(peakDb - segmentSize) * H;
            return juce::Range<int>(static_cast<int>(std::floor(std::min(peakY, segmentY))) - 1,
                                    static_cast<int>(std::ceil(std::max(peakY, segmentY))) + 2);
        }
        // The same row as peakLineRow(), with one spare row above and two below.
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
    // Bands less than two rows apart are joined, as two repaints would gain nothing: rows 10 to 12
    // and 14 to 17 go as one area from 10 to 17.
    if (levelBand.isEmpty() || peakBand.isEmpty() || levelBand.intersects(peakBand.expanded(2)))
    {
        // An unchanged value leaves its band at the default 0 to 0. A plain union with that would
        // stretch the area up to row 0, so the other band is taken alone.
        const auto rows = levelBand.isEmpty()  ? peakBand
                          : peakBand.isEmpty() ? levelBand
                                               : levelBand.getUnionWith(peakBand);
        repaint(0, rows.getStart(), w, rows.getLength());
        return;
    }
    repaint(0, levelBand.getStart(), w, levelBand.getLength());
    repaint(0, peakBand.getStart(), w, peakBand.getLength());
}

// Has the rows rendered again and the whole bar redrawn, but keeps the gradients; those are
// renewed by updateColour().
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
    // Each pass draws the boundary found by the pass before, so the first gap lies at the top
    // edge. With 6 dB segments the next ones follow at -6, -12 and so on, placed by the scale and
    // thus not evenly spaced on a non-linear one.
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

// Draws the peak and returns the area it covered, which paint() needs to restore the scale lines
// there.
juce::Rectangle<float> LevelMeter::MeterBar::paintPeak(juce::Graphics& g, float W, float H, float peakDb,
                                                       float segmentSize) const
{
    const auto& scaler = owner->scaler;
    if (owner->getOptions().peakAsSegment)
    {
        g.setColour(peakSegmentColour(gradientIndex, peakDb));
        const float peakY = scaler.dBToPct(peakDb) * H;
        // The segment reaches from the peak down to one segment size below it. A peak of -100 has
        // both ends at the same position, because dBToPct() limits levels to -100, so the area is
        // empty and nothing shows.
        const float segmentY = scaler.dBToPct(peakDb - segmentSize) * H;
        const juce::Rectangle<float> area(0.0f, std::min(peakY, segmentY), W,
                                          std::max(segmentY - peakY, 0.0f));
        g.fillRect(area);
        return area;
    }

    g.setColour(peakLineColour(peakDb));
    const juce::Rectangle<float> area(0.0f, static_cast<float>(peakLineRow(peakDb)), W, 1.0f);
    g.fillRect(area);
    return area;
}

juce::Colour LevelMeter::MeterBar::peakLineColour(float peakDb) const
{
    // Both limits are exclusive: a peak of exactly -0.3 gets the warning colour and one of exactly
    // -5 the normal one.
    const auto colourId = peakDb > -0.3f   ? peakOverColourId
                          : peakDb > -5.0f ? peakWarnColourId
                                           : peakNormalColourId;
    return owner->findColour(colourId);
}

int LevelMeter::MeterBar::peakLineRow(float peakDb) const
{
    int y = juce::roundToInt(owner->scaler.dBToPct(peakDb) * static_cast<float>(getHeight()));
    // A resting peak at the very bottom would round to the row just past the bar: at a height of
    // 100, position 1.0 gives 100, and the step back gives the visible row 99. Other levels can
    // still yield a row outside the bar, so code that writes pixels must check the result.
    if (peakDb == -100.0f)
        y -= 1;
    return y;
}

void LevelMeter::MeterBar::paintScaleLines(juce::Graphics& g, float W, float H) const
{
    const auto& marks = owner->scaler.getDbMarks();
    if (marks.empty() || W <= 2.0f)
        return;
    // Marks at or beyond the ends of the range get no line, which leaves out the ones piled up
    // there.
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
LevelMeter::SignalPresentIndicator::SignalPresentIndicator(LevelMeter* meter, int ch)
    : Part(*meter), channel(ch)
{
}

void LevelMeter::SignalPresentIndicator::paint(juce::Graphics& g)
{
    g.fillAll(signalPresent ? colour : QVRColours::sNoClipColor);
}

// The gradient's colour may be translucent, which Canvas::fill() handles by restoring the
// background first.
void LevelMeter::SignalPresentIndicator::drawInto(Canvas& canvas, juce::Rectangle<int> area)
{
    canvas.fill(area, signalPresent ? colour : QVRColours::sNoClipColor);
}

// ---------------------------------------------------------------------------------------
namespace
{
// The glyphs of the text parts' fonts, made once; JUCE deletes them at its shut-down.
class TextPartGlyphs : private juce::DeletedAtShutdown
{
public:
    TextPartGlyphs()
        : glyphs(juce::Font(LevelMeter::TextPart::kTextHeight)),
          smallGlyphs(juce::Font(LevelMeter::TextPart::kSmallTextHeight))
    {
        // The same colour that TextPart::drawInto() passes to draw(); the two have to stay in
        // step.
        glyphs.prepareColour(QVRColours::sChannelNameColor);
        smallGlyphs.prepareColour(QVRColours::sChannelNameColor);
    }
    // Clears the singleton's pointer, which would otherwise be left pointing at the deleted
    // object.
    ~TextPartGlyphs() override { clearSingletonInstance(); }

    // Creates the glyphs on first use. This singleton form takes no lock, so calls must stay on
    // one thread.
    static const ReadoutGlyphs& of(bool smallSize)
    {
        auto* instance = getInstance();
        return smallSize ? instance->smallGlyphs : instance->glyphs;
    }

    ReadoutGlyphs glyphs;
    ReadoutGlyphs smallGlyphs;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(TextPartGlyphs)
};
JUCE_IMPLEMENT_SINGLETON(TextPartGlyphs)

// The value to `decimals` decimals exactly as juce::String(value, decimals) writes it (fixed
// notation, the exact binary value rounded half to even, a minus sign for any negative value,
// -0.00 too), but without the string stream that costs a moving meter most of its tick. A
// float widened to double times 100 is exact, so the rounding is the stream's. False
// (nothing written) for a value too large for this, infinite or NaN.
bool formatDecimals(double value, int decimals, char (&out)[32])
{
    // The negated comparison also rejects NaN. The limit keeps the scaled value at or below 1e14,
    // which fits long long and leaves the text well within 32 characters.
    if (!(std::abs(value) < 1.0e12) || decimals < 0 || decimals > 2)
        return false;
    const long long scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
    // Rounds the magnitude and leaves the sign to signbit(), so a small negative value keeps its
    // minus. For example, -0.125 at 2 decimals gives 12.5, which rounds to the even 12 and is
    // written as "-0.12".
    const auto scaled = static_cast<long long>(std::nearbyint(std::abs(value) * static_cast<double>(scale)));
    const char* sign = std::signbit(value) ? "-" : "";
    if (decimals == 0)
        std::snprintf(out, sizeof out, "%s%lld", sign, scaled);
    else
        std::snprintf(out, sizeof out, "%s%lld.%0*lld", sign, scaled / scale, decimals, scaled % scale);
    return true;
}
} // namespace

juce::Rectangle<int> LevelMeter::TextPart::textArea() const
{
    const int w = getWidth();
    const int h = getHeight();
    // Leaves 8 pixels free at the lower end when onBottom is set. Taking the maximum first keeps
    // the height from going negative: 20 gives 12, and 6 gives 0.
    return onBottom ? juce::Rectangle<int>(0, 0, w, std::max(h, 8) - 8) : getLocalBounds();
}

bool LevelMeter::TextPart::fitsWhole(const char* text, bool smallSize, int width)
{
    float needed = TextPartGlyphs::of(smallSize).getTextWidth(text);
    // A text the glyph cache does not hold (a value far beyond a meter's range) is measured
    // the slow way.
    if (needed < 0.0f)
        needed = juce::Font(smallSize ? kSmallTextHeight : kTextHeight)
                     .getStringWidthFloat(juce::String::fromUTF8(text));
    return needed <= static_cast<float>(width);
}

void LevelMeter::TextPart::setText(const juce::String& newText, bool newSmallSize)
{
    if (text == newText && smallSize == newSmallSize)
        return;
    const bool sizeChanged = smallSize != newSmallSize;
    text = newText;
    smallSize = newSmallSize;
    textChanged(sizeChanged);
}

// Compares against the plain characters, so an unchanged read-out returns without building a
// juce::String.
void LevelMeter::TextPart::setText(const char* newText, bool newSmallSize)
{
    if (text == newText && smallSize == newSmallSize)
        return;
    const bool sizeChanged = smallSize != newSmallSize;
    text = newText;
    smallSize = newSmallSize;
    textChanged(sizeChanged);
}

// Called once the new text and size are stored. It skips the repaint if the new text would lay out
// exactly as the one on screen. That can be told only within one font size and while shownLayout_
// still describes what was last drawn.
void LevelMeter::TextPart::textChanged(bool sizeChanged)
{
    ReadoutGlyphs::Layout layout;
    if (!sizeChanged && shownLayoutValid_ &&
        TextPartGlyphs::of(smallSize).layOut(text.toRawUTF8(), static_cast<float>(textArea().getWidth()),
                                             layout) &&
        layout == shownLayout_)
        return;
    repaint();
}

void LevelMeter::TextPart::resized()
{
    // The kept layout was made for the old width and must not suppress the next repaint.
    shownLayoutValid_ = false;
}

void LevelMeter::TextPart::drawInto(Canvas& canvas, juce::Rectangle<int> area)
{
    // Cleared up front so that each early return leaves it false. Only a completed direct drawing
    // at the end records a layout that textChanged() may compare with.
    shownLayoutValid_ = false;
    const int w = getWidth();
    const int h = getHeight();
    // The direct way draws the complete text box without regard to a smaller area, so a partial
    // redraw goes through the clipped paint().
    if (area != getBounds() || w <= 0 || h <= 0)
    {
        Part::drawInto(canvas, area);
        return;
    }
    canvas.fillBackground(area);
    // Canvas::fill() does not clip, and in a very low part the line's row falls outside: at a
    // height of 4, h - 6 is -2. The intersection is then empty.
    const auto line = juce::Rectangle<int>(0, onBottom ? 6 : h - 6, w, 1).getIntersection(getLocalBounds());
    canvas.fill(line + getPosition(), QVRColours::sChannelNameColor);
    const auto& glyphs = TextPartGlyphs::of(smallSize);
    const auto textBox = textArea();
    ReadoutGlyphs::Layout layout;
    const auto justification = onBottom ? juce::Justification::centredBottom : juce::Justification::centred;
    if (!glyphs.layOut(text.toRawUTF8(), static_cast<float>(textBox.getWidth()), layout) ||
        !glyphs.draw(canvas.pixels, textBox + getPosition(), layout, justification,
                     QVRColours::sChannelNameColor))
    {
        // Starts again from the background, which wipes the line already drawn, so nothing is
        // blended twice.
        Part::drawInto(canvas, area);
        return;
    }
    shownLayout_ = layout;
    shownLayoutValid_ = true;
}

void LevelMeter::TextPart::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(QVRColours::sChannelNameColor);
    // Drawn before the check for empty text, so a part without text still shows its line, as in
    // drawInto().
    g.fillRect(0, onBottom ? 6 : h - 6, w, 1);
    if (text.isEmpty())
        return;
    const auto area = textArea();
    // Laying out text is slow, so the arrangement is kept until the text, its area, its placement
    // or its size changes. Anything new that affects the layout must join this comparison.
    if (text != glyphsText_ || area != glyphsArea_ || onBottom != glyphsOnBottom_ ||
        smallSize != glyphsSmall_)
    {
        // As Graphics::drawText lays out one line: curtailed with an ellipsis, then justified.
        glyphs_.clear();
        glyphs_.addCurtailedLineOfText(smallSize ? smallFont_ : font_, text, 0.0f, 0.0f,
                                       static_cast<float>(area.getWidth()), true);
        glyphs_.justifyGlyphs(0, glyphs_.getNumGlyphs(), static_cast<float>(area.getX()),
                              static_cast<float>(area.getY()), static_cast<float>(area.getWidth()),
                              static_cast<float>(area.getHeight()),
                              onBottom ? juce::Justification::centredBottom : juce::Justification::centred);
        glyphsText_ = text;
        glyphsArea_ = area;
        glyphsOnBottom_ = onBottom;
        glyphsSmall_ = smallSize;
    }
    glyphs_.draw(g);
}

// ---------------------------------------------------------------------------------------
void LevelMeter::MeterValueDisplay::showLevel(float level, bool ownText)
{
    formattedLevel = level;
    ownText_ = ownText;
    const int width = getTextWidth();
    if (static_cast<double>(level) < LevelMeter::kSignalFloorDb)
    {
        // The normal size is tried before the small one; if neither fits, the read-out stays
        // empty.
        for (const bool smallSize : {false, true})
            if (fitsWhole("-Inf", smallSize, width))
            {
                setText("-Inf", smallSize);
                return;
            }
        setText("");
        return;
    }
    if (ownText)
    {
        // The float's own text, when it fits; else the forms below.
        const juce::String own(level);
        if (own.length() < 32 && fitsWhole(own.toRawUTF8(), false, width))
        {
            setText(own);
            return;
        }
    }
    // Decimals are given up before the text size: -12.25 is tried as "-12.25", "-12.2" and "-12"
    // in the normal size, then in the same order in the small one.
    for (const bool smallSize : {false, true})
        for (const int decimals : {2, 1, 0})
        {
            char form[32];
            if (formatDecimals(static_cast<double>(level), decimals, form))
            {
                if (fitsWhole(form, smallSize, width))
                {
                    setText(form, smallSize);
                    return;
                }
                // The slow form would be the same text, so there is no point in measuring it as
                // well.
                continue;
            }
            // Beyond what the fast form writes: as JUCE writes it.
            const juce::String slow(static_cast<double>(level), decimals);
            if (fitsWhole(slow.toRawUTF8(), smallSize, width))
            {
                setText(slow, smallSize);
                return;
            }
        }
    // Too narrow for any form: nothing.
    setText("");
}

void LevelMeter::MeterValueDisplay::resized()
{
    // Has to come first: it discards the old layout, which could otherwise make the setText()
    // within showLevel() skip its repaint.
    TextPart::resized();
    if (!std::isnan(formattedLevel))
        showLevel(formattedLevel, ownText_);
}
