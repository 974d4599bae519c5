#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/MeterDisplayScaler.h"
#include "display/MeterTicker.h"
#include "display/RISMState.h"
#include "display/picoevents.h"
#include "foundation/UUID.h"
#include "metering/LevelMeterSource.h"

// The meter of one metered plug-in instance: per channel a bar with its peak marker, a
// clip lamp above it, an optional signal-present lamp under it, an optional numeric
// read-out and channel labels. It polls its level source on the tick of its rate, which all
// meters of that rate share (MeterTicker), and repaints a part only when what that part shows
// changes, since a bridge may show hundreds of meters.
//
// Users set the public options and callbacks after construction and then call
// resized(). Message thread only.
class LevelMeter : public juce::Component,
                   public picoevents::ScopedCallbacksHolder,
                   public juce::ValueTree::Listener,
                   private MeterTicker::Client,
                   private LevelMeterSource::Listener,
                   private juce::AsyncUpdater
{
public:
    enum ColourIds
    {
        tickLineColourId = 0x2200004,
        segmentGapColourId = 0x220000a,
        peakNormalColourId = 0x220000b,
        peakWarnColourId = 0x220000c,
        peakOverColourId = 0x220000d,
    };

    class ClipIndicator : public juce::Component
    {
    public:
        ClipIndicator(LevelMeter* owner, int channel);
        void paint(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent& e) override;

        LevelMeter* owner;
        int channel;
        std::function<void(LevelMeter&, int, juce::ModifierKeys)>* clicked;
        bool clipped = false;
    };

    class MeterBar : public juce::Component
    {
    public:
        MeterBar(LevelMeter* owner, int channel);
        void paint(juce::Graphics& g) override;
        void resized() override;
        void mouseDoubleClick(const juce::MouseEvent& e) override;
        // Rebuilds both gradients for the current gradient index, scale and height.
        void updateColour();
        // Redraws the bar from scratch at the next paint (after a colour id changed).
        void invalidateCachedBars();
        // Repaints only the rows where the shown level or peak was or now is: with hundreds of
        // meters a frame then copies a few rows per bar instead of every bar whole.
        void repaintChange(float oldLevelDb, float oldPeakDb);

        LevelMeter* owner;
        int channel;
        std::function<void(LevelMeter&, int, juce::ModifierKeys)>* doubleClicked;
        int gradientIndex = 0;
        juce::ColourGradient litGradient;
        juce::ColourGradient unlitGradient;
        float shownLevelDb = -100.0f;
        float shownPeakDb = -100.0f;

    private:
        // The unlit and lit bar, each over the background, made once per size and colour:
        // a frame then fills rows instead of filling two gradients pixel by pixel.
        void updateCachedBars();
        void paintSegmentGaps(juce::Graphics& g, float width, float height, float segmentSize) const;
        // Returns the area the peak covered.
        juce::Rectangle<float> paintPeak(juce::Graphics& g, float width, float height, float peakDb,
                                         float segmentSize) const;
        void paintScaleLines(juce::Graphics& g, float width, float height) const;

        // A cached bar by its rows: every row is one colour but for its first and last pixel
        // (a scale line stops short of the edges). A frame fills rows with these colours, which
        // costs less than copying them from an image (an edge table and a sub-image each time).
        struct Row
        {
            juce::Colour edge;
            juce::Colour inner;
        };
        void fillRow(juce::Graphics& g, const Row& row, int y) const;
        void fillRows(juce::Graphics& g, const std::vector<Row>& rows, int from, int to) const;

        std::vector<Row> unlitRows;
        std::vector<Row> litRows;
        int cachedWidth = 0;
        bool cachedBarsValid = false;
        bool cachedSegmented = false;
        float cachedGapsEvery = 0.0f;
    };

    class SignalPresentIndicator : public juce::Component
    {
    public:
        explicit SignalPresentIndicator(int channel);
        void paint(juce::Graphics& g) override;

        int channel;
        bool signalPresent = false;
        juce::Colour colour{juce::Colours::transparentBlack};
    };

    // Channel labels and numeric read-outs are drawn alike: a separator line on the side
    // of the bar and the text.
    class TextPart : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;

        juce::String text;
        bool onBottom = true;

    private:
        // The glyphs of the text as last laid out: a read-out changes with every frame, and
        // laying out afresh costs less than finding the layout in the shared text cache.
        juce::GlyphArrangement glyphs_;
        // Made once: a font made afresh looks its typeface up again.
        juce::Font font_{14.0f};
        juce::String glyphsText_;
        juce::Rectangle<int> glyphsArea_;
        bool glyphsOnBottom_ = false;
    };

    class MeterValueDisplay : public TextPart
    {
    public:
        // The level the text was last made from; the tick formats a level only when it
        // differs, so a still meter allocates nothing.
        float formattedLevel = std::numeric_limits<float>::quiet_NaN();
    };

    class Label : public TextPart
    {
    };

    // The source must be a live one; the meter keeps only a weak reference to it, so a
    // source that dies first is simply no longer read.
    LevelMeter(const PluginID& pluginID, MeterDisplayScaler& scaler, LevelMeterSource* source,
               const juce::ValueTree& pluginNode);
    ~LevelMeter() override;

    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;
    LevelMeter(LevelMeter&&) = delete;
    LevelMeter& operator=(LevelMeter&&) = delete;

    // While the source's values stay exactly the same for a second, the meter polls at this
    // rate instead of refreshRateHz; the first change it sees brings the full rate back. A
    // source that tells of new values (on the message thread) has a still meter ticked and
    // painted at once, once the message that wrote them is done, and back at its full rate.
    // The source does all decay and hold timing itself, so a slower poll of still values
    // loses nothing.
    static constexpr int kStillPollHz = 10;

    // The meter's tick, as a timer's: it joins the shared tick of this rate (0 or less: no
    // tick); getTimerInterval() is the tick's interval in ms, 0 while stopped.
    void startTimerHz(int hz);
    void stopTimer();
    int getTimerInterval() const noexcept { return tickIntervalMs_; }
    // One poll of the source: what changed is repainted.
    virtual void timerCallback();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void colourChanged() override;

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;

    // Makes the child lists match the source's channel count, then lays them out.
    void updateChannelLayout();
    // Extra space left of the bar at a display position: 5 px per channel-group boundary
    // of the 6-, 8- and 10-channel layouts at or before it.
    float getChannelExtraOffset(int position) const;
    void updateColour();
    void updateMeterVisibility();

    // The source while it is attached and alive; null once detached.
    LevelMeterSource* getSource() const { return source.get(); }
    bool isCollapsed() const;

    // Callbacks; an empty one means the default below applies or nothing happens.
    std::function<void(LevelMeter&, int, juce::ModifierKeys)> clipIndicatorClicked;
    std::function<void(LevelMeter&, int, juce::ModifierKeys)> meterBarDoubleClicked;
    std::function<void(int)> clearClip;
    std::function<void(int)> clearPeak;
    std::function<juce::String()> meterNameProvider;
    // Label text of a bar; empty: the channel names of the source's format.
    std::function<juce::String(int)> channelNameProvider;
    std::function<int(int)> gradientIndexProvider;
    // Left-to-right display position of a bar; empty: the bar index.
    std::function<int(int)> channelPositionProvider;
    std::function<RISMState()> rismStateProvider;

    PluginID meterPluginID;
    MeterDisplayScaler& scaler;
    bool useSegmentedMeters = false;
    bool peakAsSegment = false;
    bool showSignalPresentIndicator = false;
    float segmentSizeDb = 1.0f;
    bool showChannelLabels = true;
    bool channelLabelsOnBottom = true;
    bool showValueDisplay = true;
    bool valueDisplaysOnBottom = true;
    // Cleared for good when the plug-in leaves the configuration.
    juce::WeakReference<LevelMeterSource> source;
    juce::ValueTree pluginNode;
    int refreshRateHz = 30;
    std::vector<std::unique_ptr<ClipIndicator>> clipIndicators;
    std::vector<std::unique_ptr<MeterBar>> meterBars;
    std::vector<std::unique_ptr<SignalPresentIndicator>> signalPresentIndicators;
    std::vector<std::unique_ptr<Label>> labels;
    std::vector<std::unique_ptr<MeterValueDisplay>> valueDisplays;
    unsigned long long meterType = 1;
    int numLinkedPlugins = 1;

private:
    void addChannelParts(int channel, bool valueDisplayOnBottom);
    void addLabel(bool onBottom);
    int displayPosition(int barIndex) const;
    juce::String channelName(int barIndex);
    void tickCollapsed(LevelMeterSource& src);
    void tickChannels(LevelMeterSource& src);
    void tickLabels(LevelMeterSource& src);
    // True when any level, peak or clip of the source differs from the last tick's.
    bool sourceMoved(LevelMeterSource& src);
    void followSourceActivity(LevelMeterSource& src);
    void setTickInterval(int intervalMs);
    void listenTo(LevelMeterSource* src);

    void meterTick() override { timerCallback(); }
    juce::Component& meterComponent() override { return *this; }
    void levelSourceChanged(LevelMeterSource& source) override;
    void handleAsyncUpdate() override;

    int tickIntervalMs_ = 0;
    // The source this meter listens to, while it lives.
    juce::WeakReference<LevelMeterSource> heardSource_;

    // Channel names of the source's format, kept for the label fallback so that a tick
    // does not build strings.
    AudioChannelSetFormat fallbackNamesFormat_ = kFormat_Unknown;
    std::vector<juce::String> fallbackNames_;

    // The source's values as the last tick read them, and how many ticks they stayed put.
    float lastLevels_[LevelMeterSource::kMaxChannels] = {};
    float lastPeaks_[LevelMeterSource::kMaxChannels] = {};
    uint64_t lastClips_ = 0;
    int lastNumChannels_ = -1;
    unsigned long long lastMeterType_ = 0;
    int stillTicks_ = 0;
};
