// The peak and clip pop-over: its three displays for the names the views feed it, and the
// names a view finds for a configuration's levels (clip whatever the level, peaks above the
// level of the preferences).

#include <gtest/gtest.h>

#include "bridge/core/BridgeSettings.h"
#include "bridge/views/MeterInfoPopover.h"
#include "bridge/views/PopOverNames.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "display/tests/WidgetTestSupport.h"
#include "metering/MeterTypes.h"

using namespace view_test;

namespace
{
// Tests the pop-over and the name search apart from each other, without a window on screen. The
// display cases pass plain strings to setClipped and setPeak, then read the flags, the text and a
// rendered pixel at once, and wait for visibility, which follows on a timer. The search cases feed
// levels to four plug-ins and compare the names findPopOverNames returns. The last case calls the
// mouse handler directly.
juce::Colour panelColour(MeterInfoPopover& popover)
{
    // A corner of the panel, clear of the label's text.
    return widget_test::render(popover, juce::Colours::white).getPixelAt(20, 10);
}
} // namespace

// The two flags are independent: clip gives red even when a peak is set, peak alone gives yellow,
// and either one makes the pop-over visible. The text is simply the last non-empty name from
// either call. Peak B, clip A, clip "" therefore ends yellow but reads "A", because clearing a
// state leaves the text alone.
TEST(MeterInfoPopoverTest, theTwoStatesGiveThreeDisplays)
{
    ViewRig rig;
    struct Step
    {
        enum Call
        {
            clipped,
            peak
        } call;
        const char* name;
    };
    struct Case
    {
        const char* what;
        // Run in order on one pop-over, since the outcome depends on what earlier calls left
        // behind.
        std::vector<Step> steps;
        bool clipped, peak;
        // Sampled before the wait for visibility; black goes with neither state being set.
        juce::Colour colour;
        const char* text;
        bool visible;
    };
    const Case cases[] = {
        {"empty clip name on a fresh pop-over",
         {{Step::clipped, ""}},
         false,
         false,
         juce::Colours::black,
         "",
         false},
        {"clip A then peak B: red with B",
         {{Step::clipped, "A"}, {Step::peak, "B"}},
         true,
         true,
         juce::Colours::red,
         "B",
         true},
        {"then the peak goes: still red with B",
         {{Step::clipped, "A"}, {Step::peak, "B"}, {Step::peak, ""}},
         true,
         false,
         juce::Colours::red,
         "B",
         true},
        {"peak B alone: yellow", {{Step::peak, "B"}}, false, true, juce::Colours::yellow, "B", true},
        {"clip goes, peak stays: yellow with the clip's name",
         {{Step::peak, "B"}, {Step::clipped, "A"}, {Step::clipped, ""}},
         false,
         true,
         juce::Colours::yellow,
         "A",
         true},
        {"both go: hidden, the text kept",
         {{Step::clipped, "A"}, {Step::clipped, ""}},
         false,
         false,
         juce::Colours::black,
         "A",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::Component view;
        view.setSize(800, 600);
        MeterInfoPopover popover(rig.config);
        // Added without being made visible, so that becoming visible is the pop-over's own doing.
        view.addChildComponent(popover);
        EXPECT_EQ(popover.getBounds(), juce::Rectangle<int>(0, 0, 400, 150));
        EXPECT_EQ(popover.getLabel().getName(), "meterName_");
        // Attached after the set-up and before the steps, so that only repaints from the steps
        // count.
        auto repaints = widget_test::RepaintSpy::attach(popover);
        for (const auto& step : c.steps)
            step.call == Step::clipped ? popover.setClipped(step.name) : popover.setPeak(step.name);
        EXPECT_EQ(popover.isClipped(), c.clipped);
        EXPECT_EQ(popover.isPeak(), c.peak);
        EXPECT_EQ(popover.getLabel().getText(), c.text);
        EXPECT_EQ(panelColour(popover), c.colour);
        // Picks out the first case only; "peak B alone" also has one step, but its name is not
        // empty.
        if (c.steps.size() == 1 && std::string(c.steps[0].name).empty())
        {
            EXPECT_EQ(*repaints, 0); // nothing changed, nothing repainted
        }
        // The timer shows or hides it.
        EXPECT_TRUE(testing_support::pumpUntil([&] { return popover.isVisible() == c.visible; }));
    }
}

// The search spans both devices and returns at most one name of each kind: the highest peak above
// the threshold, and the last clipped plug-in rather than the loudest.
TEST(MeterInfoPopoverTest, theNamesAViewFindsForTheLevels)
{
    ViewRig rig;
    auto* soft = rig.plugin(1, 1, "Soft");
    auto* loud = rig.plugin(1, 2, "Loud");
    auto* louder = rig.plugin(2, 3, "Louder", kFormat_Mono);
    auto* hot = rig.plugin(2, 4, "Hot", kFormat_Mono);

    struct Case
    {
        const char* what;
        float soft, loud, louder, hot; // channel 0 of each, peak = level
        float threshold;
        const char* clipped;
        const char* peak;
    };
    // In the fourth row Soft reaches 1 and Hot only 0.5, yet Hot is named because it comes last.
    // The same row has peaks above its threshold of 0 and still expects no peak name, so 0
    // switches peak names off.
    const Case cases[] = {
        {"-3 and -1 above -6: the higher one", -20, -3, -1, -30, -6, "", "Louder"},
        {"a threshold of 0 names no peak", -20, -3, -1, -30, 0, "", ""},
        {"nothing above the threshold", -20, -13, -11, -30, -6, "", ""},
        {"clips are named whatever the threshold, the last one wins", 1, -3, -1, 0.5f, 0, "Hot", ""},
        {"clip and peak together", -20, 2, -1, -30, -6, "Loud", "Loud"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clips and peaks are held until reset. Without this, Hot's clip from the fourth row would
        // still win over Loud in the fifth.
        for (auto* p : {soft, loud, louder, hot})
            p->getLevelSource()->resetAllChannels();
        ViewRig::feed(*soft, {c.soft});
        ViewRig::feed(*loud, {c.loud});
        ViewRig::feed(*louder, {c.louder});
        ViewRig::feed(*hot, {c.hot});
        const auto names = findPopOverNames(rig.config, c.threshold, MeterTypes::kSamplePeak);
        EXPECT_EQ(names.clipped, c.clipped);
        EXPECT_EQ(names.peak, c.peak);
    }

    // One default wherever the level is read.
    EXPECT_FLOAT_EQ(readPopOverPeakLevel(rig.settingsFile.settings),
                    static_cast<float>(BridgeSettingKeys::kDisplayPopOverPeakLevelDefault));
    // A fractional value shows that the setting is read back without rounding.
    rig.settingsFile.set(BridgeSettingKeys::sDisplayPopOverPeakLevel, -12.5);
    EXPECT_FLOAT_EQ(readPopOverPeakLevel(rig.settingsFile.settings), -12.5f);
}

// With no plug-ins there are no level sources to reset, and the handler must still clear both
// flags. They are checked straight after the call, with no pumping, so the clearing has to happen
// inside mouseDown.
TEST(MeterInfoPopoverTest, aClickOnAnEmptyConfigurationOnlyClearsTheStates)
{
    ViewRig rig;
    MeterInfoPopover popover(rig.config);
    popover.setClipped("A");
    popover.setPeak("B");
    popover.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f,
                                       0.0f, 0.0f, 0.0f, &popover, &popover, juce::Time(), {}, juce::Time(),
                                       1, false));
    EXPECT_FALSE(popover.isClipped());
    EXPECT_FALSE(popover.isPeak());
}
