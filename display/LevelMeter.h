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
#include "display/ReadoutGlyphs.h"
#include "display/picoevents.h"
#include "foundation/UUID.h"
#include "metering/LevelMeterSource.h"

// The meter of one metered plug-in instance: per channel a bar with its peak marker, a
// clip lamp above it, an optional signal-present lamp under it, an optional numeric
// read-out and channel labels. It polls its level source on the tick of its rate, which all
// meters of that rate share (MeterTicker), and repaints a part only when what that part shows
// changes, since a bridge may show hundreds of meters. The parts are drawn by the meter
// itself into an image of its own, and a tick's repaints leave as a few rectangles.
//
// Users set the callbacks after construction and the options through setOptions(), which lays
// the meter out. Message thread only.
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

    // A part of the meter: an area that it draws and hit-tests itself. Parts are not
    // components: with hundreds of meters in a window, a frame costs by the components it
    // walks and clips, so the meter draws all of its parts in one paint.
    class Part
    {
    public:
        explicit Part(LevelMeter& owner) : owner(&owner) {}
        virtual ~Part() = default;
        Part(const Part&) = delete;
        Part& operator=(const Part&) = delete;

        // In the meter's coordinates.
        juce::Rectangle<int> getBounds() const { return bounds_; }
        juce::Rectangle<int> getLocalBounds() const { return bounds_.withZeroOrigin(); }
        int getX() const { return bounds_.getX(); }
        int getY() const { return bounds_.getY(); }
        int getWidth() const { return bounds_.getWidth(); }
        int getHeight() const { return bounds_.getHeight(); }
        int getRight() const { return bounds_.getRight(); }
        int getBottom() const { return bounds_.getBottom(); }
        juce::Point<int> getPosition() const { return bounds_.getPosition(); }
        juce::Rectangle<int> getScreenBounds() const;
        int getScreenX() const { return getScreenBounds().getX(); }
        int getScreenY() const { return getScreenBounds().getY(); }
        void setBounds(int x, int y, int w, int h) { setBounds({x, y, w, h}); }
        void setBounds(juce::Rectangle<int> bounds);
        bool isVisible() const { return visible_; }
        void setVisible(bool visible);

        // What of the part changed since the meter's image last took it (meter coordinates);
        // empty once it is drawn.
        juce::Rectangle<int> getAreaToDraw() const { return stale_; }

        // Has the part drawn again; an area is in the part's own coordinates.
        void repaint() { repaint(getLocalBounds()); }
        void repaint(int x, int y, int w, int h) { repaint({x, y, w, h}); }
        void repaint(juce::Rectangle<int> area);

        // Draws the whole part with g's origin at its top left and g clipped to it.
        virtual void paint(juce::Graphics& g) = 0;

        LevelMeter* owner;

        // The meter's image while parts are drawn into it, straight into its pixels or through
        // a Graphics context.
        struct Canvas
        {
            juce::Image::BitmapData& pixels;
            juce::Graphics& g;
            juce::Colour background;

            void fillBackground(juce::Rectangle<int> area);
            // The area in one colour over the background, as Graphics::fillAll draws it.
            void fill(juce::Rectangle<int> area, juce::Colour colour);
        };

    protected:
        friend class LevelMeter;
        // Draws the part's pixels inside area (meter coordinates, within the part) as paint()
        // draws them over the meter's background, which the area may not show yet. By default
        // the background, then paint().
        virtual void drawInto(Canvas& canvas, juce::Rectangle<int> area);
        virtual void resized() {}

    private:
        juce::Rectangle<int> bounds_;
        bool visible_ = true;
        // What changed since the image last took the part, in the meter's coordinates.
        juce::Rectangle<int> stale_;
    };

    class ClipIndicator : public Part
    {
    public:
        ClipIndicator(LevelMeter* owner, int channel);
        void paint(juce::Graphics& g) override;
        juce::Colour colour() const;

        int channel;
        bool clipped = false;

    protected:
        void drawInto(Canvas& canvas, juce::Rectangle<int> area) override;
    };

    class MeterBar : public Part
    {
    public:
        MeterBar(LevelMeter* owner, int channel);
        void paint(juce::Graphics& g) override;
        // Rebuilds both gradients for the current gradient index, scale and height.
        void updateColour();
        // Redraws the bar from scratch at the next paint (after a colour id changed).
        void invalidateCachedBars();
        // Repaints only the rows where the shown level or peak was or now is: with hundreds of
        // meters a frame then copies a few rows per bar instead of every bar whole.
        void repaintChange(float oldLevelDb, float oldPeakDb);
        // Writes the rows [from, to) of the bar into pixels whose (0, 0) is the bar's top left
        // at `origin`: what paint() draws there, pixel by pixel, which costs far less than a
        // fill per row. False (nothing written) where only paint() can draw them: a peak drawn
        // as a segment.
        bool paintRowsInto(juce::Image::BitmapData& pixels, juce::Point<int> origin, int from, int to);

        int channel;
        int gradientIndex = 0;
        juce::ColourGradient litGradient;
        juce::ColourGradient unlitGradient;
        float shownLevelDb = -100.0f;
        float shownPeakDb = -100.0f;

    protected:
        void drawInto(Canvas& canvas, juce::Rectangle<int> area) override;
        void resized() override;

    private:
        // The unlit and lit bar, each over the background, made once per size and colour:
        // a frame then fills rows instead of filling two gradients pixel by pixel.
        void updateCachedBars();
        void paintSegmentGaps(juce::Graphics& g, float width, float height, float segmentSize) const;
        // Returns the area the peak covered.
        juce::Rectangle<float> paintPeak(juce::Graphics& g, float width, float height, float peakDb,
                                         float segmentSize) const;
        void paintScaleLines(juce::Graphics& g, float width, float height) const;
        // The level and peak as drawn: brought to whole segments where the options say so.
        float drawnLevelDb() const;
        float drawnPeakDb() const;
        juce::Colour peakLineColour(float peakDb) const;
        int peakLineRow(float peakDb) const;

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
        // The row that the level cuts, lit and unlit in proportion.
        Row cutRow(int row, float unlitShare) const;

        std::vector<Row> unlitRows;
        std::vector<Row> litRows;
        // Rows where a faint scale line crosses the bar, and its colour.
        std::vector<std::uint8_t> scaleLineRows;
        juce::Colour scaleLineColour;
        int cachedWidth = 0;
        bool cachedBarsValid = false;
        bool cachedSegmented = false;
        float cachedGapsEvery = 0.0f;
    };

    class SignalPresentIndicator : public Part
    {
    public:
        SignalPresentIndicator(LevelMeter* owner, int channel);
        void paint(juce::Graphics& g) override;

        int channel;
        bool signalPresent = false;
        juce::Colour colour{juce::Colours::transparentBlack};

    protected:
        void drawInto(Canvas& canvas, juce::Rectangle<int> area) override;
    };

    // Channel labels and numeric read-outs are drawn alike: a separator line on the side
    // of the bar and the text.
    class TextPart : public Part
    {
    public:
        // The text's height, and the smaller one a read-out falls back to.
        static constexpr float kTextHeight = 14.0f;
        static constexpr float kSmallTextHeight = 10.0f;

        explicit TextPart(LevelMeter* owner) : Part(*owner) {}
        void paint(juce::Graphics& g) override;
        // Sets the text (in the small size when asked); the part is drawn again only when
        // what it shows changes: a label too narrow for its text shows the same few glyphs
        // for many texts.
        void setText(const juce::String& newText, bool smallSize = false);
        void setText(const char* newText, bool smallSize = false);
        // The width the text is drawn into, and whether a text fits it whole in a size.
        int getTextWidth() const { return textArea().getWidth(); }
        static bool fitsWhole(const char* text, bool smallSize, int width);

        juce::String text;
        bool onBottom = true;
        bool smallSize = false;

    protected:
        // The text is written from cached glyphs where it can be (a read-out changes every
        // frame); otherwise, and for part of the part, through paint().
        void drawInto(Canvas& canvas, juce::Rectangle<int> area) override;
        void resized() override;

    private:
        juce::Rectangle<int> textArea() const;
        void textChanged(bool sizeChanged);

        // The glyphs as last drawn from the cache; not valid after a draw through paint().
        ReadoutGlyphs::Layout shownLayout_;
        bool shownLayoutValid_ = false;

        // The glyphs of the text as last laid out: a read-out changes with every frame, and
        // laying out afresh costs less than finding the layout in the shared text cache.
        juce::GlyphArrangement glyphs_;
        // Made once: a font made afresh looks its typeface up again.
        juce::Font font_{kTextHeight};
        juce::Font smallFont_{kSmallTextHeight};
        juce::String glyphsText_;
        juce::Rectangle<int> glyphsArea_;
        bool glyphsOnBottom_ = false;
        bool glyphsSmall_ = false;
    };

    // A level as a number. It shows the number whole or not at all, since a number cut short
    // reads as another ("-12.30" cut to "-1"): with two decimals, or as many fewer as make it
    // fit, then in the small size, else nothing.
    class MeterValueDisplay : public TextPart
    {
    public:
        using TextPart::TextPart;
        // Shows the level: "-Inf" below the signal floor; `ownText` the float's own text as
        // the first form to try (a collapsed meter's), else two decimals.
        void showLevel(float level, bool ownText = false);

        // The level the text was last made from; the tick formats a level only when it
        // differs, so a still meter allocates nothing.
        float formattedLevel = std::numeric_limits<float>::quiet_NaN();

    protected:
        // A new width may fit another form of the same level.
        void resized() override;

    private:
        bool ownText_ = false;
    };

    class Label : public TextPart
    {
    public:
        using TextPart::TextPart;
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

    // Below this level a channel has no signal: its lamp is off and its read-out shows "-Inf".
    // Compared with the float level widened to double, so the float nearest -99.9 is below.
    static constexpr double kSignalFloorDb = -99.9;

    // What the meter shows and how, set whole through setOptions().
    struct Options
    {
        // Bars drawn in whole segments of segmentSizeDb with gaps; the peak as one segment.
        bool useSegmentedMeters = false;
        bool peakAsSegment = false;
        float segmentSizeDb = 1.0f;
        bool showSignalPresentIndicator = false;
        bool showChannelLabels = true;
        bool channelLabelsOnBottom = true;
        bool showValueDisplay = true;
        bool valueDisplaysOnBottom = true;
        // The full rate of the tick (see kStillPollHz).
        int refreshRateHz = 30;
        // The meter types every getter of the source is asked for.
        unsigned long long meterType = 1;
    };
    const Options& getOptions() const { return options_; }
    // Takes the options whole and lays the meter out once: every label and read-out sits above
    // or below the bars as they say, and a ticking meter (or one given a new rate) ticks at the
    // full rate. A collapsed meter keeps whether it shows its label and read-out rows, so its
    // one bar stays where it is until it opens again.
    void setOptions(const Options& options);
    // Where the bars are drawn, in the meter's coordinates: the rows the layout gives them,
    // across the meter's width less 5 % of it (at least 1 px) on each side. The scales beside
    // a meter line up with it.
    juce::Rectangle<float> getBarArea() const;

    // The meter's tick, as a timer's: it joins the shared tick of this rate (0 or less: no
    // tick); getTimerInterval() is the tick's interval in ms, 0 while stopped.
    void startTimerHz(int hz);
    void stopTimer();
    int getTimerInterval() const noexcept { return tickIntervalMs_; }
    // One poll of the source: what changed is repainted.
    virtual void timerCallback();

    // Draws the meter from its own image, which keeps every part as last drawn: a paint
    // copies pixels, and only the parts that changed since are drawn into the image first.
    void paint(juce::Graphics& g) override;
    void resized() override;
    void colourChanged() override;
    // A click on a clip lamp, a double click on a bar.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;

    // Makes the part lists match the source's channel count, then lays them out.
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
    // Whether a node's track state is one the background shows (a meter registered on a whole
    // tree hears every plug-in's); empty: every node's.
    std::function<bool(const juce::ValueTree&)> showsTrackStateOf;
    // The tint behind a meter (and its strip) in a track state; the plain background for none.
    static juce::Colour rismColour(int state);
    // The track state (record, input, solo, mute) that tints the background is read again at
    // the next paint. A change of the plug-in node's (or, for a bridge strip, the
    // configuration's) state properties calls this itself.
    void trackStateChanged();

    PluginID meterPluginID;
    MeterDisplayScaler& scaler;
    // Cleared for good when the plug-in leaves the configuration.
    juce::WeakReference<LevelMeterSource> source;
    juce::ValueTree pluginNode;
    std::vector<std::unique_ptr<ClipIndicator>> clipIndicators;
    std::vector<std::unique_ptr<MeterBar>> meterBars;
    std::vector<std::unique_ptr<SignalPresentIndicator>> signalPresentIndicators;
    std::vector<std::unique_ptr<Label>> labels;
    std::vector<std::unique_ptr<MeterValueDisplay>> valueDisplays;
    int numLinkedPlugins = 1;

    // What one more rectangle in a window's repaint region costs, in pixels painted: each is
    // cleared, clipped against by every component the frame walks and sent to the display on
    // its own, while a pixel of the meter is one copy from its image. Measured for the
    // software renderer under X (256 moving meters: about 10 µs a rectangle, 2 ns a pixel).
    static constexpr int kRectangleCostPixels = 4000;

protected:
    // The plug-in left the configuration: the meter reads no source from now on.
    void forgetSource();

private:
    // An area (meter coordinates) where parts moved, appeared or went: drawn afresh into the
    // image at the next paint, and repainted.
    void areaChanged(juce::Rectangle<int> area);
    // A part's pixels changed in area: the part is drawn there into the image at the next paint.
    void partChanged(Part& part, juce::Rectangle<int> area);
    // Repaints the area. The meter's repaints not yet painted are kept as a few rectangles
    // that never overlap: an area joins one it overlaps, or one it wastes few pixels on, and
    // the grown rectangle is repainted instead (so the window's region stays whole rectangles
    // inside the meter, even when the window paints less often than the meter ticks). While a
    // tick runs they are sent once it is done.
    void repaintArea(juce::Rectangle<int> area);
    void sendRepaints();
    // The background of the track state, as last read: the tree tells of every change.
    juce::Colour backgroundColour();
    template <typename Function> void forEachPart(Function&& function);
    // Brings the image up to date with the parts, on the background given.
    void updateImage(juce::Colour background);
    void drawIntoImage(Part::Canvas& canvas, juce::Rectangle<int> area);
    void invalidateImage();
    // Draws the image on g, one pending repaint at a time.
    void drawImage(juce::Graphics& g);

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

    Options options_;
    int tickIntervalMs_ = 0;
    // The node's collapsed flag, kept as the node changes: a tick reads it.
    bool collapsed_ = false;
    juce::Colour background_;
    bool backgroundKnown_ = false;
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

    // The meter as last drawn, premultiplied ARGB (the background may be a translucent tint).
    juce::Image image_;
    // Drawing into the image for the parts that are not written pixel by pixel.
    std::unique_ptr<juce::Graphics> imageGraphics_;
    juce::Colour imageBackground_;
    bool imageValid_ = false;
    // Areas of the image to draw again whole; past kMaxStaleAreas the whole image is.
    static constexpr size_t kMaxStaleAreas = 16;
    std::vector<juce::Rectangle<int>> staleAreas_;

    bool ticking_ = false;
    struct PendingRepaint
    {
        juce::Rectangle<int> area;
        bool sent = false;
    };
    static constexpr int kMaxPending = 3;
    PendingRepaint pending_[kMaxPending];
    int numPending_ = 0;
};
