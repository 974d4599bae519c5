/*
 * Polls a level source on a shared tick and draws what changed into the meter's own image, which
 * paint() copies to the window. timerCallback() first adapts the tick rate, then compares the
 * source's values with what the parts show; a changed part marks its stale area and queues a
 * rectangle through repaintArea(). At the next paint updateImage() redraws the stale areas and
 * drawImage() empties the queue. Value tree changes switch the collapsed state, refresh the
 * background or detach the source.
 */
#include "display/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"
#include "metering/AudioChannelSetFormat.h"

namespace
{
// Levels are judged in whole hundredths of a dB, truncated: a smaller change is not shown.
int hundredths(float db)
{
    // For example, -12.341 and -12.349 both give -1234, while -12.351 gives -1235.
    return static_cast<int>(db * 100.0f);
}

bool replaceIfShownChanges(float& shown, float value)
{
    // On a small change the shown value stays as it was, so a slow drift adds up against what was
    // last drawn and appears once it crosses a hundredth.
    if (hundredths(value) == hundredths(shown))
        return false;
    shown = value;
    return true;
}

// The float level widened to double, so the float nearest -99.9 counts as below it.
bool hasSignal(float levelDb)
{
    return static_cast<double>(levelDb) >= LevelMeter::kSignalFloorDb;
}

} // namespace

juce::Colour LevelMeter::rismColour(int state)
{
    // Alpha 0x40 is 64 of 255, about a quarter. A tinted meter is therefore translucent, and
    // paint() then leaves it non-opaque.
    const auto tint = [](juce::Colour c) { return c.withAlpha(static_cast<juce::uint8>(0x40)); };
    switch (state)
    {
    case kRISMState_Muted:
        return tint(juce::Colours::orange);
    case kRISMState_InputMonitoring:
        return tint(juce::Colours::green);
    case kRISMState_Soloed:
        return tint(juce::Colours::yellow);
    case kRISMState_RecordEnabled:
        return tint(juce::Colours::red);
    default:
        return QVRColours::sBackgroundColour;
    }
}

LevelMeter::LevelMeter(const PluginID& pluginID, MeterDisplayScaler& displayScaler,
                       LevelMeterSource* levelSource, const juce::ValueTree& node)
    : meterPluginID(pluginID), scaler(displayScaler), source(levelSource), pluginNode(node)
{
    pluginNode.addListener(this);
    // Read here because the listener reports only later changes.
    collapsed_ = static_cast<bool>(pluginNode.getProperty(Ids::pluginCollapsed, false));

    const int numChannels = levelSource != nullptr ? static_cast<int>(levelSource->getNumChannels()) : 0;
    // Below two plug-ins the member keeps its initial 1, so it can divide the channel count: 8
    // channels of 2 linked plug-ins get 4 labels, one per group.
    if (levelSource != nullptr && levelSource->getNumPlugins() >= 2)
        numLinkedPlugins = levelSource->getNumPlugins();
    for (int ch = 0; ch < numChannels; ++ch)
        addChannelParts(ch, true);
    for (int i = 0; i < numChannels / numLinkedPlugins; ++i)
        addLabel(true);

    // With the defaults, a click on one lamp clears the peaks and clips of the whole source. A
    // user who replaces clearPeak or clearClip gets the clicked channel instead. Both are looked
    // up at the time of the click, so they may be set after construction.
    clipIndicatorClicked = [this](LevelMeter&, int channel, juce::ModifierKeys)
    {
        if (clearPeak)
            clearPeak(channel);
        else if (auto* src = getSource())
            src->clearAllPeaks();
        if (clearClip)
            clearClip(channel);
        else if (auto* src = getSource())
            src->clearAllClips();
    };
    clearClip = [this](int)
    {
        if (auto* src = getSource())
            src->clearAllClips();
    };
    clearPeak = [this](int)
    {
        if (auto* src = getSource())
            src->clearAllPeaks();
    };

    setColour(tickLineColourId, QVRColours::sTickMarksColor);
    setColour(segmentGapColourId, QVRColours::sBackgroundColour);
    setColour(peakNormalColourId, juce::Colours::lightgrey);
    setColour(peakWarnColourId, juce::Colours::orange);
    setColour(peakOverColourId, juce::Colours::darkred);

    const auto onScaleChange = [this]
    {
        updateColour();
        repaint();
    };
    // The subscriptions capture this; the holder keeps them until the destructor clears them.
    add(scaler.getMarksChangedEvent().add(onScaleChange));
    add(scaler.getMarksChangedLateEvent().add(onScaleChange));

    listenTo(levelSource);
    startTimerHz(options_.refreshRateHz);
}

LevelMeter::~LevelMeter()
{
    // The pending update, the tree, the tick and the source are silenced before the part lists go,
    // since a tick reads those lists.
    cancelPendingUpdate();
    pluginNode.removeListener(this);
    stopTimer();
    listenTo(nullptr);
    valueDisplays.clear();
    labels.clear();
    signalPresentIndicators.clear();
    meterBars.clear();
    clipIndicators.clear();
    clearSubscriptions();
}

bool LevelMeter::isCollapsed() const
{
    return collapsed_;
}

juce::String LevelMeter::channelName(int barIndex)
{
    if (channelNameProvider)
        return channelNameProvider(barIndex);

    // Without a provider the labels name the channels of the source's format.
    auto* src = getSource();
    if (src == nullptr || barIndex < 0)
        return {};
    const auto format = src->getChannelFormat();
    const size_t count = static_cast<size_t>(src->getNumChannels());
    // A new channel count alone also rebuilds the names, because the list needs one entry per
    // channel for the range check below.
    if (format != fallbackNamesFormat_ || fallbackNames_.size() != count)
    {
        fallbackNamesFormat_ = format;
        fallbackNames_.clear();
        for (size_t i = 0; i < count; ++i)
            fallbackNames_.push_back(juce::String(getChannelName(format, static_cast<int>(i))));
    }
    return static_cast<size_t>(barIndex) < fallbackNames_.size()
               ? fallbackNames_[static_cast<size_t>(barIndex)]
               : juce::String();
}

bool LevelMeter::sourceMoved(LevelMeterSource& src)
{
    // Clamped because the channel indexes lastLevels_ and lastPeaks_, which have kMaxChannels
    // entries.
    const int numChannels = std::min(static_cast<int>(src.getNumChannels()), LevelMeterSource::kMaxChannels);
    const auto meterType = options_.meterType;
    // lastNumChannels_ starts at -1, so the first poll counts as a move.
    bool moved = numChannels != lastNumChannels_ || meterType != lastMeterType_;
    lastNumChannels_ = numChannels;
    lastMeterType_ = meterType;
    uint64_t clips = 0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float level = src.getLevel(ch, meterType);
        const float peak = src.getPeak(ch, meterType);
        // Compared as bits: NaN and -0 count as values like any other.
        moved = moved || std::memcmp(&level, &lastLevels_[ch], sizeof(float)) != 0 ||
                std::memcmp(&peak, &lastPeaks_[ch], sizeof(float)) != 0;
        // Stored even when a move is already known: leaving the loop early would make the next
        // tick compare against older values.
        lastLevels_[ch] = level;
        lastPeaks_[ch] = peak;
        // One bit per channel: clips on channels 0 and 3 give 1 + 8 = 9, so a clip that passes
        // from one channel to another is noticed too.
        if (src.getClip(ch, meterType))
            clips |= uint64_t{1} << ch;
    }
    moved = moved || clips != lastClips_;
    lastClips_ = clips;
    return moved;
}

void LevelMeter::followSourceActivity(LevelMeterSource& src)
{
    if (sourceMoved(src))
    {
        stillTicks_ = 0;
        // The interval is compared in whole milliseconds, as startTimerHz() derives it: 30 Hz is
        // 33 ms. The lower bound of 1 avoids a division by zero.
        if (getTimerInterval() != 1000 / std::max(1, options_.refreshRateHz))
            startTimerHz(options_.refreshRateHz);
        return;
    }
    // At 30 Hz, thirty still ticks are counted, about a second, and the next one switches to the
    // slow poll of 100 ms. A full rate of 10 Hz or less is never changed here.
    if (stillTicks_ < options_.refreshRateHz)
    {
        ++stillTicks_;
        return;
    }
    if (options_.refreshRateHz > kStillPollHz && getTimerInterval() != 1000 / kStillPollHz)
        startTimerHz(kStillPollHz);
}

void LevelMeter::startTimerHz(int hz)
{
    setTickInterval(hz > 0 ? 1000 / hz : 0);
}

void LevelMeter::stopTimer()
{
    setTickInterval(0);
}

void LevelMeter::setTickInterval(int intervalMs)
{
    if (intervalMs == tickIntervalMs_)
        return;
    // Detaching needs the interval the meter was attached with, so it comes before tickIntervalMs_
    // is overwritten.
    MeterTicker::detach(*this, tickIntervalMs_);
    tickIntervalMs_ = intervalMs;
    MeterTicker::attach(*this, tickIntervalMs_);
}

void LevelMeter::listenTo(LevelMeterSource* src)
{
    // The old source is left before the new one is joined, so at most one is heard. The reference
    // is weak: a source that has died reads as null and needs no removal. Passing null just stops
    // listening.
    if (auto* heard = heardSource_.get())
        heard->removeListener(this);
    heardSource_ = src;
    if (src != nullptr)
        src->addListener(this);
}

void LevelMeter::levelSourceChanged(LevelMeterSource&)
{
    // New values on a still meter: its next slow poll may be a tenth of a second away, and the
    // shared tick of the full rate a whole interval (it may not even run yet). The tick waits
    // until the writer is done with all channels of its message.
    if (tickIntervalMs_ == 1000 / kStillPollHz && options_.refreshRateHz > kStillPollHz)
    {
        // Without this reset the count would still be full, and one more tick with equal values
        // would drop straight back to the slow poll. Once the full rate is set, further notices
        // skip this block, so a burst of them triggers one update.
        stillTicks_ = 0;
        startTimerHz(options_.refreshRateHz);
        triggerAsyncUpdate();
    }
}

void LevelMeter::handleAsyncUpdate()
{
    timerCallback();
    // Paints now instead of waiting for the window's next paint. There is no peer while the meter
    // is in no window.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void LevelMeter::timerCallback()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    auto* src = getSource();
    if (src == nullptr)
        return;
    // While this is set, repaintArea() only collects, so the rectangles of many parts can merge
    // before sendRepaints() hands them on.
    ticking_ = true;
    followSourceActivity(*src);
    if (isCollapsed())
    {
        tickCollapsed(*src);
    }
    else
    {
        tickChannels(*src);
        tickLabels(*src);
    }
    ticking_ = false;
    sendRepaints();
}

// ---- Drawing ----

namespace
{
int area(const juce::Rectangle<int>& r)
{
    return r.getWidth() * r.getHeight();
}

// The pixels that joining a and b into their union adds.
int joinWaste(const juce::Rectangle<int>& a, const juce::Rectangle<int>& b)
{
    // Two 10 by 10 squares with a 5 px gap between them have a 25 by 10 union: 250 - 200 = 50
    // pixels wasted. The intersection is added back because both areas contain it and it was
    // subtracted twice.
    return area(a.getUnion(b)) - area(a) - area(b) + area(a.getIntersection(b));
}
} // namespace

void LevelMeter::areaChanged(juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    // An invalid image is redrawn whole anyway, so no area needs keeping then. With 16 areas
    // stored, the next one drops the list and asks for a full redraw.
    if (imageValid_)
    {
        if (staleAreas_.size() < kMaxStaleAreas)
            staleAreas_.push_back(area);
        else
            invalidateImage();
    }
    repaintArea(area);
}

void LevelMeter::partChanged(Part& part, juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    // A single rectangle is kept per part, so two distant changes also redraw what lies between
    // them.
    part.stale_ = part.stale_.isEmpty() ? area : part.stale_.getUnion(area);
    repaintArea(area);
}

void LevelMeter::repaintArea(juce::Rectangle<int> area)
{
    // Each pass looks for the pending rectangle to join: an overlapping one first, then the one
    // with the least waste. The joined rectangle goes round again, because it may now overlap
    // another. Every join removes an entry, so with three slots the loop ends by the fourth pass.
    for (;;)
    {
        int best = -1;
        int bestWaste = 0;
        bool overlaps = false;
        for (int i = 0; i < numPending_; ++i)
        {
            const auto& pending = pending_[i].area;
            const bool overlap = pending.intersects(area);
            const int waste = joinWaste(pending, area);
            if (best < 0 || (overlap && !overlaps) || (overlap == overlaps && waste < bestWaste))
            {
                best = i;
                bestWaste = waste;
                overlaps = overlap;
            }
        }
        // An area gets its own entry when it overlaps nothing, every join would waste more than
        // 4000 pixels and a slot is free. A waste of 3000 is joined; a waste of 5000 is kept
        // apart, unless three entries are already pending.
        if (best < 0 || (!overlaps && bestWaste > kRectangleCostPixels && numPending_ < kMaxPending))
        {
            pending_[numPending_++] = {area, false};
            break;
        }
        area = pending_[best].area.getUnion(area);
        // The last entry fills the gap, as order does not matter. The union is later stored as
        // unsent, so the grown area is repainted even if its pieces were sent before.
        pending_[best] = pending_[--numPending_];
    }
    if (!ticking_)
        sendRepaints();
}

void LevelMeter::sendRepaints()
{
    // Entries stay listed after sending, because drawImage() uses them as its clip rectangles. The
    // flag keeps a later tick from sending one again while it waits for a paint.
    for (int i = 0; i < numPending_; ++i)
        if (!std::exchange(pending_[i].sent, true))
            repaint(pending_[i].area);
}

void LevelMeter::invalidateImage()
{
    imageValid_ = false;
    staleAreas_.clear();
}

juce::Colour LevelMeter::backgroundColour()
{
    // A rismStateProvider takes precedence; without one only the node's muted property counts. The
    // colour is kept until a track state change or a child added or removed clears the flag.
    if (backgroundKnown_)
        return background_;
    if (rismStateProvider)
        background_ = rismColour(rismStateProvider());
    else if (static_cast<bool>(pluginNode.getProperty(Ids::pluginMuted, false)))
        background_ = juce::Colours::orange;
    else
        background_ = QVRColours::sBackgroundColour;
    backgroundKnown_ = true;
    return background_;
}

void LevelMeter::trackStateChanged()
{
    // The image needs no invalidating here: updateImage() compares the new colour with the one the
    // image was drawn on.
    backgroundKnown_ = false;
    repaint();
}

template <typename Function> void LevelMeter::forEachPart(Function&& function)
{
    // The length of meterBars alone bounds the loop, so the other three channel lists must be at
    // least as long. Labels are walked apart, since there is one per linked group.
    for (size_t ch = 0; ch < meterBars.size(); ++ch)
    {
        function(static_cast<Part&>(*clipIndicators[ch]));
        function(static_cast<Part&>(*meterBars[ch]));
        function(static_cast<Part&>(*signalPresentIndicators[ch]));
        function(static_cast<Part&>(*valueDisplays[ch]));
    }
    for (auto& label : labels)
        function(static_cast<Part&>(*label));
}

void LevelMeter::updateImage(juce::Colour background)
{
    const int w = getWidth();
    const int h = getHeight();
    if (image_.getWidth() != w || image_.getHeight() != h)
    {
        // The context draws into the old image, so it is dropped before that image is replaced.
        // The new image is created uncleared and holds no usable pixels until the full redraw
        // below.
        imageGraphics_.reset();
        image_ = juce::Image(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        imageGraphics_ = std::make_unique<juce::Graphics>(image_);
        imageValid_ = false;
    }
    if (background != imageBackground_)
    {
        imageBackground_ = background;
        imageValid_ = false;
    }

    juce::Image::BitmapData pixels(image_, juce::Image::BitmapData::readWrite);
    Part::Canvas canvas{pixels, *imageGraphics_, imageBackground_};
    if (!imageValid_)
    {
        // The full redraw covers these marks; left in place, they would have the same parts drawn
        // again at the next paint.
        staleAreas_.clear();
        forEachPart([](Part& part) { part.stale_ = {}; });
        drawIntoImage(canvas, getLocalBounds());
        imageValid_ = true;
        return;
    }
    // Areas come first because they are rebuilt from the background up with the parts in them; the
    // changes of single parts follow.
    for (const auto& area : staleAreas_)
        drawIntoImage(canvas, area);
    staleAreas_.clear();
    const auto imageBounds = image_.getBounds();
    forEachPart(
        [&canvas, imageBounds](Part& part)
        {
            // The part may have moved or shrunk since it was marked, so the mark is cut to its
            // present bounds and to the image. The exchange clears the mark even for a hidden
            // part, which is then not drawn.
            const auto area =
                std::exchange(part.stale_, {}).getIntersection(part.getBounds()).getIntersection(imageBounds);
            if (!area.isEmpty() && part.isVisible())
                part.drawInto(canvas, area);
        });
}

void LevelMeter::drawIntoImage(Part::Canvas& canvas, juce::Rectangle<int> area)
{
    area = area.getIntersection(image_.getBounds());
    if (area.isEmpty())
        return;
    // Parts may have left this area, and without the background their old pixels would remain
    // where no part is drawn now.
    canvas.fillBackground(area);
    forEachPart(
        [&canvas, &area](Part& part)
        {
            if (part.isVisible() && part.getBounds().intersects(area))
                part.drawInto(canvas, area.getIntersection(part.getBounds()));
        });
}

namespace
{
// The renderer makes an edge table of the whole image drawn and cuts it by every part of the
// clip region that the image covers outside the clip, which costs more than the copy: only
// the part of the image inside the area is drawn.
void drawImagePart(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area)
{
    // The clipped image has its own origin at the area's top left, so it is drawn at the area's
    // position to land where it was taken from.
    area = area.getIntersection(image.getBounds());
    if (!area.isEmpty())
        g.drawImageAt(image.getClippedImage(area), area.getX(), area.getY());
}
} // namespace

void LevelMeter::drawImage(juce::Graphics& g)
{
    // One pending repaint at a time: the clip region inside it is then the whole of it, with
    // nothing to cut. Each is then taken out of the clip, and the rest (a paint for other
    // reasons), if any, is drawn at once.
    for (int i = 0; i < numPending_; ++i)
    {
        {
            juce::Graphics::ScopedSaveState state(g);
            if (g.reduceClipRegion(pending_[i].area))
                drawImagePart(g, image_, g.getClipBounds());
        }
        // Done after the saved state is restored, so that the exclusion lasts. Pixels drawn twice
        // would blend a translucent background twice.
        g.excludeClipRegion(pending_[i].area);
    }
    numPending_ = 0;
    if (!g.isClipEmpty())
        drawImagePart(g, image_, g.getClipBounds());
}

namespace
{
// The visible part of the list under a point, if any.
template <typename PartType>
PartType* partAt(const std::vector<std::unique_ptr<PartType>>& parts, juce::Point<int> position)
{
    for (auto& part : parts)
        if (part->isVisible() && part->getBounds().contains(position))
            return part.get();
    return nullptr;
}
} // namespace

void LevelMeter::mouseDown(const juce::MouseEvent& e)
{
    // Parts are not components and get no mouse events, so the meter looks up the one under the
    // pointer itself.
    if (auto* clip = partAt(clipIndicators, e.getPosition()); clip != nullptr && clipIndicatorClicked)
        clipIndicatorClicked(*this, clip->channel, e.mods);
}

void LevelMeter::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (auto* bar = partAt(meterBars, e.getPosition()); bar != nullptr && meterBarDoubleClicked)
        meterBarDoubleClicked(*this, bar->channel, e.mods);
}

void LevelMeter::tickCollapsed(LevelMeterSource& src)
{
    const auto meterType = options_.meterType;
    const int numChannels = static_cast<int>(src.getNumChannels());
    // The one visible bar shows the loudest channel: levels of -20 and -6 give -6. The start of
    // -100 lies below the signal floor, so a source with no channels shows as silent.
    float maxLevel = -100.0f;
    float maxPeak = -100.0f;
    bool anyClip = false;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        maxLevel = std::max(maxLevel, src.getLevel(ch, meterType));
        maxPeak = std::max(maxPeak, src.getPeak(ch, meterType));
        anyClip = anyClip || src.getClip(ch, meterType);
    }
    if (clipIndicators.empty())
        return;

    // Collapsed, the first channel's parts stand for the whole meter. Only clipIndicators was
    // tested for being empty, so the other channel lists must be filled along with it.
    auto& clip = *clipIndicators[0];
    if (clip.clipped != anyClip)
    {
        clip.clipped = anyClip;
        clip.repaint();
    }
    auto& bar = *meterBars[0];
    // The old values are taken before they are replaced, because repaintChange() needs both the
    // rows left and the rows reached.
    const float oldLevel = bar.shownLevelDb;
    const float oldPeak = bar.shownPeakDb;
    const bool levelChanged = replaceIfShownChanges(bar.shownLevelDb, maxLevel);
    const bool peakChanged = replaceIfShownChanges(bar.shownPeakDb, maxPeak);
    if (levelChanged || peakChanged)
        bar.repaintChange(oldLevel, oldPeak);
    auto& lamp = *signalPresentIndicators[0];
    if (lamp.signalPresent != hasSignal(maxLevel))
    {
        lamp.signalPresent = hasSignal(maxLevel);
        lamp.repaint();
    }
    // The meter shows what it shows collapsed, whatever the channels' names: "CR".
    if (!labels.empty())
        labels[0]->setText("CR");

    auto& value = *valueDisplays[0];
    // Written as a negated equality so that NaN, the initial formattedLevel, counts as different
    // and the first tick makes the text.
    if (!(value.formattedLevel == maxLevel))
        value.showLevel(maxLevel, true);
}

void LevelMeter::tickChannels(LevelMeterSource& src)
{
    const auto meterType = options_.meterType;
    const int numChannels = static_cast<int>(src.getNumChannels());
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto index = static_cast<size_t>(ch);
        // The source may report more channels than there are parts; the surplus is traced and left
        // out.
        if (index >= clipIndicators.size())
        {
            Singleton<Trace>::getInstance()->writeTrace(
                kCategory_MeterDrawing | kPriority_Medium,
                "LevelMeter::timerCallback - channel %d numChannels - %d", ch, numChannels);
            break;
        }

        const bool clipped = src.getClip(ch, meterType);
        auto& clip = *clipIndicators[index];
        if (clip.clipped != clipped)
        {
            clip.clipped = clipped;
            clip.repaint();
        }

        // Read once for the bar, the lamp and the read-out, so the three agree within a tick.
        const float level = src.getLevel(ch, meterType);
        auto& bar = *meterBars[index];
        const float oldLevel = bar.shownLevelDb;
        const float oldPeak = bar.shownPeakDb;
        const bool levelChanged = replaceIfShownChanges(bar.shownLevelDb, level);
        const bool peakChanged = replaceIfShownChanges(bar.shownPeakDb, src.getPeak(ch, meterType));
        if (levelChanged || peakChanged)
            bar.repaintChange(oldLevel, oldPeak);

        auto& lamp = *signalPresentIndicators[index];
        if (lamp.signalPresent != hasSignal(level))
        {
            lamp.signalPresent = hasSignal(level);
            lamp.repaint();
        }

        // The read-out shows the level (not the peak).
        auto& value = *valueDisplays[index];
        if (!(value.formattedLevel == level))
            value.showLevel(level);
    }
}

void LevelMeter::tickLabels(LevelMeterSource& src)
{
    const int numChannels = static_cast<int>(src.getNumChannels());
    // Rules out a division by zero and a group larger than the channel count.
    if (numLinkedPlugins > numChannels || numLinkedPlugins < 1)
        return;
    const int count = std::min(numChannels / numLinkedPlugins, static_cast<int>(labels.size()));
    for (int j = 0; j < count; ++j)
    {
        // A label takes the name of its group's first channel: with 2 linked plug-ins, label 3
        // asks for bar 6. An empty name leaves the former text in place.
        const juce::String text = channelName(j * numLinkedPlugins);
        if (text.isNotEmpty())
            labels[static_cast<size_t>(j)]->setText(text);
    }
}

void LevelMeter::paint(juce::Graphics& g)
{
    if (getSource() == nullptr || getWidth() <= 0 || getHeight() <= 0)
    {
        // Nothing drawn: what is under the meter must be.
        if (isOpaque())
            setOpaque(false);
        return;
    }
    // Read before the image is updated, because a changed background forces a full redraw.
    const auto background = backgroundColour();
    updateImage(background);
    drawImage(g);
    // Opaque on an opaque background: what is under the meter is then not painted first.
    if (isOpaque() != background.isOpaque())
        setOpaque(background.isOpaque());
}

void LevelMeter::colourChanged()
{
    // The bars keep their gaps and scale lines drawn, in the colours of these ids.
    for (auto& bar : meterBars)
        bar->invalidateCachedBars();
    // A repaint alone would copy the old colours from the image.
    invalidateImage();
    repaint();
}

void LevelMeter::valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property)
{
    // A meter registered on a whole tree hears every plug-in's changes: with hundreds of
    // meters, each laying out or repainting for every other plug-in's would cost the square.
    if (property == Ids::pluginCollapsed)
    {
        // The change may belong to another node of the tree, so the meter's own node is read and
        // compared with the kept flag.
        const bool collapsed = static_cast<bool>(pluginNode.getProperty(Ids::pluginCollapsed, false));
        if (collapsed == collapsed_)
            return;
        // Stored before the parts are updated, since isCollapsed() answers from this flag.
        collapsed_ = collapsed;
        updateMeterVisibility();
        return;
    }
    if (property == Ids::pluginRecordEnabled || property == Ids::pluginRecordEnabledSafe ||
        property == Ids::pluginInputMonitoringOn || property == Ids::plugintSoloed ||
        property == Ids::pluginSoloedSafe || property == Ids::pluginMuted)
        if (!showsTrackStateOf || showsTrackStateOf(node))
            trackStateChanged();
}

void LevelMeter::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&)
{
    // A linked plug-in's state is its members': one may have joined.
    backgroundKnown_ = false;
}

void LevelMeter::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // Comes before the early return, because the removal of a node that is no plug-in can also
    // alter the state. No repaint is asked for here; the colour is read again at the next paint.
    backgroundKnown_ = false;
    // A group counts wherever it is removed, a single plug-in only when it leaves a device. Taking
    // a plug-in out of a group therefore keeps the source.
    const bool pluginLeft =
        child.hasType(Ids::pluginGroup) || (child.hasType(Ids::plugin) && parent.hasType(Ids::device));
    if (!pluginLeft)
        return;
    const auto removedID = PluginID::fromString(child.getProperty(Ids::pluginID).toString().toStdString());
    // Removals of other plug-ins in the tree arrive here too, so the ids decide.
    if (removedID == meterPluginID)
        forgetSource();
}

void LevelMeter::forgetSource()
{
    // The listener is removed as well as the pointer cleared, since the source may live on and
    // would still notify this meter. The tick keeps running, but timerCallback() returns at once
    // without a source.
    listenTo(nullptr);
    source = nullptr;
    // It draws nothing from now on.
    setOpaque(false);
    repaint();
}

// Reordering nodes changes none of the properties this meter reads.
void LevelMeter::valueTreeChildOrderChanged(juce::ValueTree&, int, int) {}
