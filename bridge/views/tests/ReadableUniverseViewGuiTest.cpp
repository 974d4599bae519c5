// The universe view keeps every meter readable where space is short: a system of 128 stereo
// instances beside a small one shows meters for both, and the rows scroll across; where all
// fits the view shows no scroll bar.

#include <gtest/gtest.h>

#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/UniversalMeterViewComponent.h"
#include "bridge/views/ViewSettings.h"
#include "bridge/views/tests/MeterViewTestSupport.h"

using namespace view_test;

namespace
{
constexpr int kReadable = UniversalMeterViewComponent::kReadableChannelWidth;

using Universe = MeteredSystems;

struct ShownUniverse
{
    ShownUniverse(Universe& u, int w, int h) : window(w, h)
    {
        u.settingsFile.set(ViewSettingKeys::sUseUniversalMeterComponent, true);
        view = std::make_unique<UniversalMeterViewComponent>(nullptr, u.config, u.scaler);
        window.addAndMakeVisible(*view);
        view->setBounds(0, 0, w, h);
        window.show();
        pumpFor(300ms);
    }
    ~ShownUniverse() { view.reset(); }

    // The first and last strip of a system, in the view's order.
    std::vector<MeterWithLabel*> stripsOf(int device) const
    {
        std::vector<MeterWithLabel*> strips;
        for (const auto& e : view->getEntries())
            if (auto* s = dynamic_cast<MeterWithLabel*>(e.meter.get());
                s != nullptr && s->getDeviceID() == ModelRig::deviceId(device))
                strips.push_back(s);
        return strips;
    }
    void snapshot(const juce::String& name)
    {
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
        writePng(window.createComponentSnapshot(window.getLocalBounds()), name);
    }

    TestWindow window;
    std::unique_ptr<UniversalMeterViewComponent> view;
};

// Every channel bar of a strip is drawn at least about `width` wide and has height.
void expectDrawnAtLeast(const MeterWithLabel& strip, int width)
{
    ASSERT_NE(strip.getMeter(), nullptr);
    const auto& meter = *strip.getMeter();
    ASSERT_FALSE(meter.meterBars.empty());
    for (const auto& bar : meter.meterBars)
    {
        EXPECT_GE(bar->getWidth(), width - 2 * std::max(1, static_cast<int>(0.05 * meter.getWidth())) - 4);
        EXPECT_GT(bar->getHeight(), 40);
    }
}
} // namespace

// One system of 128 stereo instances beside a small one: one channel width for all that keeps
// every meter readable (the shared width of 0 or 2 drew none or slivers); the view scrolls
// across, and dragging its bar to the end brings the small system in.
TEST(ReadableUniverseViewGuiTest, aLargeSystemBesideASmallOneShowsMetersForBothAndScrollsAcross)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    Universe u;
    u.system(1, "Session", 128, kFormat_Stereo, "Session");
    u.system(2, "Booth", 2, kFormat_Stereo, "Booth");
    ShownUniverse shown(u, 1280, 600);
    shown.snapshot("readable-universe-start.png");

    const auto session = shown.stripsOf(1);
    const auto booth = shown.stripsOf(2);
    ASSERT_EQ(session.size(), 128u);
    ASSERT_EQ(booth.size(), 2u);
    EXPECT_GE(shown.view->getLastLayout().channelWidth, kReadable);
    expectDrawnAtLeast(*session.front(), kReadable);
    expectDrawnAtLeast(*booth.back(), kReadable);
    auto& across = shown.view->getHorizontalScrollBar();
    ASSERT_TRUE(across.isVisible());
    EXPECT_GT(across.getMaximumRangeLimit(), 130 * 2 * kReadable);
    EXPECT_TRUE(shown.view->getLocalBounds().contains(session.front()->getBoundsInParent()));

    // The engineer drags the scroll bar's thumb to its right end: the small system comes in.
    const auto bar = across.getScreenBounds();
    const juce::Point<int> thumb(bar.getX() + 8, bar.getCentreY());
    ASSERT_TRUE(xdriver.dragOnScreen(
        {thumb, thumb + juce::Point<int>(20, 0), {bar.getRight() + 50, bar.getCentreY()}},
        [] { pumpFor(30ms); }));
    pumpFor(300ms);
    EXPECT_DOUBLE_EQ(across.getCurrentRange().getEnd(), across.getMaximumRangeLimit());
    for (const auto* strip : booth)
        EXPECT_TRUE(shown.view->getLocalBounds().contains(strip->getBoundsInParent()))
            << strip->getBoundsInParent().toString();
    const auto& rightScale = *shown.view->getScaleColumns().back();
    EXPECT_LE(rightScale.getRight(), shown.view->getWidth()) << "the row's right scale column is reached";
    EXPECT_FALSE(shown.view->getLocalBounds().intersects(session.front()->getBoundsInParent()));
    shown.snapshot("readable-universe-end.png");
}

// Where every meter fits at a readable width the layout is the unscrolled one.
TEST(ReadableUniverseViewGuiTest, aViewWhereAllFitsShowsNoScrollBar)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    Universe u;
    u.system(1, "Session", 4, kFormat_Stereo, "Session");
    u.system(2, "Booth", 2, kFormat_Stereo, "Booth");
    ShownUniverse shown(u, 1280, 600);
    EXPECT_FALSE(shown.view->getHorizontalScrollBar().isVisible());
    EXPECT_LE(shown.view->getLastLayout().contentWidth, 1280);
    EXPECT_EQ(shown.stripsOf(1).front()->getX(), 54);
}

// The smallest view the main window gives (400 x 300) keeps the floor too, and the mouse
// wheel over the meters scrolls across.
TEST(ReadableUniverseViewGuiTest, theSmallestViewKeepsTheFloorAndTheWheelScrollsAcross)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    Universe u;
    u.system(1, "Session", 128, kFormat_Stereo, "Session");
    u.system(2, "Booth", 2, kFormat_Stereo, "Booth");
    ShownUniverse shown(u, 400, 300);
    EXPECT_GE(shown.view->getLastLayout().channelWidth, kReadable);
    expectDrawnAtLeast(*shown.stripsOf(1).front(), kReadable);
    auto& across = shown.view->getHorizontalScrollBar();
    ASSERT_TRUE(across.isVisible());
    EXPECT_EQ(across.getCurrentRangeStart(), 0.0);

    const auto centre = shown.view->getScreenBounds().getCentre();
    ASSERT_TRUE(xdriver.point(centre));
    pumpFor(100ms);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(testing_support::XDriver::xdotool({"click", "5"}, [] { pumpFor(20ms); }));
        pumpFor(100ms);
    }
    EXPECT_GT(across.getCurrentRangeStart(), 0.0) << "the wheel did not scroll";
    EXPECT_LT(shown.stripsOf(1).front()->getX(), 54);
    shown.snapshot("readable-universe-smallest.png");
}
