// The system view keeps every system's names and meters readable where space is short: a
// one-meter column beside a large system, a system of 128 stereo instances beside a small
// one, ten systems one per row. What does not fit scrolls. And a rebuild of hundreds of
// strips in a showing window goes to the X server a few times, not once per strip.

#include <gtest/gtest.h>

#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/tests/MeterViewTestSupport.h"
#include "testing/XRequests.h"

using namespace view_test;

namespace
{
constexpr int kReadable = DeviceMeterViewComponent::kReadableChannelWidth;

using Systems = MeteredSystems;

struct ShownView
{
    ShownView(Systems& systems, int w, int h) : window(w, h)
    {
        view = std::make_unique<DeviceMeterViewComponent>(systems.scaler, nullptr, systems.config);
        window.addAndMakeVisible(*view);
        view->setBounds(0, 0, w, h);
        window.show();
        pumpFor(300ms);
    }
    ~ShownView() { view.reset(); }

    DeviceComponent& column(int index) const
    {
        return *view->getSystems()[static_cast<size_t>(index)].column;
    }
    MeterWithLabel& firstStrip(int index) const
    {
        return dynamic_cast<MeterWithLabel&>(*column(index).getStrips().front().meter);
    }
    void snapshot(const juce::String& name)
    {
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
        writePng(window.createComponentSnapshot(window.getLocalBounds()), name);
    }

    TestWindow window;
    std::unique_ptr<DeviceMeterViewComponent> view;
};

// The rows of an image that hold pixels near a colour, as [first, last]; {-1, -1} for none.
std::pair<int, int> rowsOfColour(const juce::Image& image, juce::Colour colour)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            if (std::abs(p.getRed() - colour.getRed()) + std::abs(p.getGreen() - colour.getGreen()) +
                    std::abs(p.getBlue() - colour.getBlue()) <
                60)
            {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    return {first, last};
}

// Every channel bar of a strip, in its meter's coordinates, is at least `width` wide and has
// height; and every label and value display shows its text whole.
void expectReadable(const MeterWithLabel& strip, int width)
{
    ASSERT_NE(strip.getMeter(), nullptr);
    const auto& meter = *strip.getMeter();
    ASSERT_FALSE(meter.meterBars.empty());
    for (const auto& bar : meter.meterBars)
    {
        EXPECT_GE(bar->getWidth(), width - 2 * std::max(1, static_cast<int>(0.05 * meter.getWidth())) - 4);
        EXPECT_GT(bar->getHeight(), 40);
    }
    for (const auto& label : meter.labels)
    {
        if (label->isVisible() && label->text.isNotEmpty())
        {
            EXPECT_TRUE(
                LevelMeter::TextPart::fitsWhole(label->text.toRawUTF8(), false, label->getTextWidth()))
                << "channel label \"" << label->text << "\" in " << label->getTextWidth() << " pixels";
        }
    }
    for (const auto& value : meter.valueDisplays)
        EXPECT_TRUE(LevelMeter::TextPart::fitsWhole("-60.0", false, value->getTextWidth()))
            << "a value display of " << value->getTextWidth() << " pixels";
}
} // namespace

// A one-meter column beside a system of 64 stereo instances: its title on one line, shortened
// with an ellipsis and named whole by its tooltip; its meter's name, channel label and value
// readable.
TEST(ReadableSystemViewGuiTest, aOneMeterColumnKeepsItsTitleOnOneLineAndItsMeterReadable)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    Systems s;
    s.system(1, "Studio A Control Room", 1, kFormat_Mono, "Sprig Meter 1");
    s.system(2, "Live Room", 64, kFormat_Stereo);
    ShownView shown(s, 1280, 600);
    shown.snapshot("readable-one-meter-column.png");

    auto& column = shown.column(0);
    auto& title = column.getHeader().label;
    ASSERT_GT(title.getWidth(), 0);
    EXPECT_EQ(title.getTooltip(), "Studio A Control Room");
    EXPECT_TRUE(title.getShownText().endsWith(juce::String::charToString(0x2026)))
        << title.getShownText() << " in " << title.getWidth() << " pixels";
    EXPECT_GE(title.getShownText().length(), 3) << title.getShownText();

    // Drawn on one line: the title's text pixels span one font height, not two lines.
    const auto image = title.createComponentSnapshot(title.getLocalBounds());
    const auto rows = rowsOfColour(image, QVRColours::sDeviceNameColor);
    ASSERT_GE(rows.first, 0);
    // The separator line along the bottom edge has the title's colour as well.
    const auto textRows = rowsOfColour(image.getClippedImage({0, 0, image.getWidth(), image.getHeight() - 1}),
                                       QVRColours::sDeviceNameColor);
    ASSERT_GE(textRows.first, 0) << "no text drawn";
    EXPECT_LE(textRows.second - textRows.first, static_cast<int>(title.getFont().getHeight()) + 1)
        << "the title is drawn over more than one line";

    auto& strip = shown.firstStrip(0);
    ASSERT_NE(strip.getHeader(), nullptr);
    EXPECT_TRUE(strip.getHeader()->isVisible());
    EXPECT_GE(strip.getWidth(), kReadable);
    EXPECT_GE(strip.getHeader()->label.getShownText().length(), 4)
        << "meter name shown as \"" << strip.getHeader()->label.getShownText() << "\"";
    expectReadable(strip, kReadable);
    ASSERT_FALSE(strip.getMeter()->labels.empty());
    EXPECT_EQ(strip.getMeter()->labels.front()->text, "M") << "the mono format's channel name";
}

// A track name too long for its strip is shown shortened and named whole by its tooltip,
// which shows once the pointer rests on the name; a name shown whole has no tooltip.
TEST(ReadableSystemViewGuiTest, aCutTrackNameIsNamedWholeByItsTooltip)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    const auto longName = juce::String(juce::CharPointer_UTF8("\xc3\x9c"
                                                              "berl\xc3\xa4nge der Leadgitarre im Refrain"));
    Systems s;
    s.system(1, "Studio", 1, kFormat_Mono, longName.toStdString());
    s.system(2, "Booth", 1, kFormat_Mono, "Vox");
    ShownView shown(s, 420, 500);

    auto& cut = shown.firstStrip(0).getHeader()->label;
    ASSERT_TRUE(cut.getShownText().endsWith(juce::String::charToString(0x2026)))
        << cut.getShownText() << " in " << cut.getWidth() << " pixels";
    EXPECT_EQ(cut.getTooltip(), longName);
    auto& whole = shown.firstStrip(1).getHeader()->label;
    EXPECT_EQ(whole.getShownText(), "Vox");
    EXPECT_TRUE(whole.getTooltip().isEmpty()) << whole.getTooltip();

    juce::TooltipWindow tooltips(nullptr, 200);
    ASSERT_TRUE(xdriver.point(cut.getScreenBounds().getCentre()));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return tooltips.isVisible(); }, 5s)) << "no tooltip showed";
    EXPECT_EQ(tooltips.getTipFor(cut), longName);
    pumpFor(100ms);
    // The view with the tooltip, which is a window of its own, where it shows over it.
    auto image = shown.window.createComponentSnapshot(shown.window.getLocalBounds());
    {
        juce::Graphics g(image);
        const auto at = tooltips.getScreenPosition() - shown.window.getScreenPosition();
        g.drawImageAt(tooltips.createComponentSnapshot(tooltips.getLocalBounds()), at.x, at.y);
    }
    writePng(image, "readable-cut-track-name-tooltip.png");
}

// One system of 128 stereo instances beside a small one: one channel width for all that keeps
// every meter readable (a shared width of 0 drew none); the view scrolls across to the rest.
TEST(ReadableSystemViewGuiTest, aLargeSystemBesideASmallOneShowsMetersForBothAndScrollsAcross)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    Systems s;
    s.system(1, "Session", 128, kFormat_Stereo);
    s.system(2, "Booth", 2, kFormat_Stereo, "Booth Mix");
    ShownView shown(s, 1280, 600);
    shown.snapshot("readable-large-session-start.png");

    EXPECT_GE(shown.view->getLastLayout().channelWidth, kReadable);
    expectReadable(shown.firstStrip(0), kReadable);
    expectReadable(shown.firstStrip(1), kReadable);
    auto& across = shown.view->getHorizontalScrollBar();
    ASSERT_TRUE(across.isVisible());
    EXPECT_FALSE(shown.view->getVerticalScrollBar().isVisible());
    EXPECT_GT(across.getMaximumRangeLimit(), 128 * 2 * kReadable);
    EXPECT_FALSE(shown.view->getLastLayout().compact);

    // The engineer drags the scroll bar's thumb to its right end: the small system comes in.
    const auto bar = across.getScreenBounds();
    const juce::Point<int> thumb(bar.getX() + 8, bar.getCentreY());
    ASSERT_TRUE(xdriver.dragOnScreen(
        {thumb, thumb + juce::Point<int>(20, 0), {bar.getRight() + 50, bar.getCentreY()}},
        [] { pumpFor(30ms); }));
    pumpFor(300ms);
    EXPECT_DOUBLE_EQ(across.getCurrentRange().getEnd(), across.getMaximumRangeLimit());
    const auto booth = shown.column(1).getBoundsInParent();
    EXPECT_TRUE(shown.view->getLocalBounds().contains(booth)) << booth.toString();
    shown.snapshot("readable-large-session-end.png");
}

// Ten systems, one per row: every row keeps a readable height, so each shows its meters, and
// the view scrolls down to the rows below (before, rows of a tenth of the view held only their
// titles).
TEST(ReadableSystemViewGuiTest, tenSystemsOnePerRowShowTheirMetersAndScrollDown)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    Systems s;
    for (int d = 1; d <= 10; ++d)
        s.system(d, "System " + std::to_string(d), 3, kFormat_Stereo);
    s.settingsFile.set(BridgeSettingKeys::sDevicePerRow, true);
    ShownView shown(s, 1280, 800);
    shown.snapshot("readable-ten-systems-per-row.png");

    EXPECT_GE(shown.view->getLastLayout().rowHeight, DeviceMeterViewComponent::kReadableRowHeight);
    for (int c = 0; c < 10; ++c)
    {
        SCOPED_TRACE("system " + std::to_string(c + 1));
        EXPECT_TRUE(shown.column(c).getHeader().isVisible());
        EXPECT_GT(shown.column(c).getFirstVisibleMeterBarBounds().getHeight(), 100.0f);
        expectReadable(shown.firstStrip(c), kReadable);
    }
    auto& down = shown.view->getVerticalScrollBar();
    ASSERT_TRUE(down.isVisible());
    EXPECT_FALSE(shown.view->getHorizontalScrollBar().isVisible());

    // The engineer drags the scroll bar's thumb to its bottom: the last row comes in.
    const auto bar = down.getScreenBounds();
    const juce::Point<int> thumb(bar.getCentreX(), bar.getY() + 8);
    ASSERT_TRUE(xdriver.dragOnScreen(
        {thumb, thumb + juce::Point<int>(0, 20), {bar.getCentreX(), bar.getBottom() + 50}},
        [] { pumpFor(30ms); }));
    pumpFor(200ms);
    const auto last = shown.column(9).getBoundsInParent();
    EXPECT_TRUE(shown.view->getLocalBounds().contains(last)) << last.toString();
    shown.snapshot("readable-ten-systems-per-row-end.png");
}

// A list of 256 stereo instances made into strips and laid out in a showing window: a few
// requests to the X server, not one (a round trip asking whether the window is minimised) for
// every strip moved or resized.
TEST(ReadableSystemViewGuiTest, aRebuildOfManyStripsGoesToTheXServerAFewTimesNotPerStrip)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    Systems s;
    s.system(1, "Session", 1, kFormat_Stereo);
    s.system(2, "Booth", 2, kFormat_Stereo);
    ShownView shown(s, 1600, 700);
    // Listed as a received plug-in list is applied: the view makes the strips afterwards.
    s.config.updatingPlugins_ = true;
    for (int i = 0; i < 255; ++i)
        s.plugin(1, 1000 + i, "Track " + std::to_string(i), kFormat_Stereo);
    s.config.updatingPlugins_ = false;
    ASSERT_EQ(shown.column(0).getStrips().size(), 1u);
    ASSERT_NE(testing_support::xRequestsSent(), 0u) << "JUCE's X connection not found";

    const auto before = testing_support::xRequestsSent();
    shown.column(0).makeAllStrips();
    shown.view->updateFlexBoxes();
    const auto requests = testing_support::xRequestsSent() - before;
    EXPECT_EQ(shown.column(0).getStrips().size(), 256u);
    // What is left goes with the columns and the scale columns, whatever the number of strips
    // (17 here; before, 1586: several for every strip).
    EXPECT_LT(requests, 32u) << "X requests for a rebuild of 256 strips";

    // The layout afterwards is the same as one made with the column showing.
    pumpFor(200ms);
    const auto bounds = shown.column(0).getStrips().back().meter->getBounds();
    shown.view->updateFlexBoxes();
    EXPECT_EQ(shown.column(0).getStrips().back().meter->getBounds(), bounds);
    EXPECT_TRUE(shown.column(0).isShowing());
}
