// The plug-in strip without a window: what it shows for a plug-in (or for none), its layout,
// the record/solo/input/mute tints, the refresh rates the setting and the start-up options
// give, and what a meter tick repaints.

#include <algorithm>
#include <climits>

#include <gtest/gtest.h>

#include "bridge/core/LinkedPlugin.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/ViewSettings.h"
#include "bridge/views/tests/ViewTestSupport.h"
#include "display/tests/WidgetTestSupport.h"
#include "foundation/Ids.h"
#include "foundation/StartupOptions.h"

using namespace view_test;

namespace
{
// Builds a strip from small numbers that ModelRig turns into ids, so a test can name a device or
// plug-in the rig never added. The name is handed over separately from the model's own. Each test
// declares its rig before its strips, so the strips are destroyed first.
std::unique_ptr<MeterWithLabel> strip(ViewRig& rig, int device, int plugin,
                                      const juce::String& name = "Strip")
{
    return std::make_unique<MeterWithLabel>(nullptr, rig.config, name, ModelRig::deviceId(device),
                                            ModelRig::pluginId(plugin), rig.scaler);
}
} // namespace

namespace
{
// Records every repaint that reaches a component (from it or its children).
class AreaSpy : public juce::CachedComponentImage
{
public:
    // Keeps references only, so the component and the vector must both outlive the spy. The
    // component it is attached to owns the spy and deletes it when another image, or null, is set.
    AreaSpy(juce::Component& c, std::vector<juce::Rectangle<int>>& areas) : component_(c), areas_(areas) {}
    // Paints straight through without a buffer; false keeps the component's own alpha in effect.
    void paint(juce::Graphics& g) override { component_.paintEntireComponent(g, false); }
    bool invalidateAll() override
    {
        // A whole repaint arrives without a rectangle, so it is stored as the full local bounds
        // and can be checked like a partial one.
        areas_.push_back(component_.getLocalBounds());
        // True lets the repaint travel on to the parent as it would without the spy; false would
        // stop it here.
        return true;
    }
    // The area is in the coordinates of the watched component, since JUCE converts a child's
    // repaint on its way up through its parents.
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas_.push_back(area);
        return true;
    }
    void releaseResources() override {}

private:
    juce::Component& component_;
    std::vector<juce::Rectangle<int>>& areas_;
};
} // namespace

// Covers both ways the lookup can fail: device 1 exists but has no plug-in 9, and device 7 was
// never added. With no meter or header behind it, the strip must still answer every call below.
TEST(MeterWithLabelTest, aStripWithoutItsPluginOrSystemShowsNothingAndAnswersZeros)
{
    ViewRig rig;
    rig.plugin(1, 1, "Kick");
    struct Case
    {
        const char* what;
        int device, plugin;
    };
    for (const auto& c : {Case{"plug-in not in its system", 1, 9}, Case{"system missing", 7, 1}})
    {
        SCOPED_TRACE(c.what);
        auto s = strip(rig, c.device, c.plugin);
        EXPECT_EQ(s->getMeter(), nullptr);
        EXPECT_EQ(s->getHeader(), nullptr);
        EXPECT_EQ(s->getBounds(), juce::Rectangle<int>());
        // Not every fallback is zero: the width without meters stays 200, and the channel count
        // below is 1.
        EXPECT_EQ(s->getWidthWithNoMeters(), 200);
        EXPECT_EQ(s->getHeaderHeight(), 0);
        EXPECT_EQ(s->getNumChannels(), 1);
        EXPECT_EQ(s->getRISMState(), kRISMState_None);
        EXPECT_EQ(s->getRISMState(0), kRISMState_None);
        EXPECT_FLOAT_EQ(s->channelWidthToMeterWidth(10.0f), 0.0f);
        EXPECT_FLOAT_EQ(s->meterWidthToChannelWidth(100.0f), 0.0f);
        EXPECT_TRUE(s->getMeterBounds().isEmpty());
        EXPECT_TRUE(s->getMeterBarBounds().isEmpty());
        EXPECT_TRUE(s->getMeterBarScreenBounds().isEmpty());
        EXPECT_TRUE(s->getHeaderBounds().isEmpty());
        // Layout, style, reveals and settings have nothing to act on.
        s->setBounds(0, 0, 80, 200);
        s->updateStyle();
        s->setLabelReveal(true);
        s->clearChannelLabelReveal();
        s->clearValueDisplayReveal();
        rig.settingsFile.set(ViewSettingKeys::sShowMeterLabel, false);
        const auto image = widget_test::render(*s);
        // The centre of the 80 x 200 strip, where a meter would otherwise be drawn, shows the
        // plain background.
        EXPECT_EQ(image.getPixelAt(40, 100), QVRColours::sBackgroundColour);
    }
}

TEST(MeterWithLabelTest, headerAndMeterShareTheStripAsTheSettingsSay)
{
    ViewRig rig;
    rig.plugin(1, 1, "Kick");
    auto s = strip(rig, 1, 1, "Kick");
    ASSERT_NE(s->getMeter(), nullptr);
    EXPECT_EQ(s->getBounds(), juce::Rectangle<int>(0, 0, 100, 360));
    EXPECT_EQ(s->getHeader()->label.getText(), "Kick");

    struct Case
    {
        const char* what;
        int height;
        bool showLabel, onBottom, reveal, compact;
        juce::Rectangle<int> header, meter; // header empty: hidden
    };
    // The header takes 2% of the height but at least 30 pixels, and the meter gets the rest. At
    // 360 high, 2% is about 7, so the header is 30 and the meter 330; at 2000 it is 40, leaving
    // 1960. A reveal overrides the label setting, and compact overrides both.
    const Case cases[] = {
        {"standard", 360, true, false, false, false, {0, 0, 100, 30}, {0, 30, 100, 330}},
        {"tall strip: 2% header", 2000, true, false, false, false, {0, 0, 100, 40}, {0, 40, 100, 1960}},
        {"label at the bottom", 360, true, true, false, false, {0, 330, 100, 30}, {0, 0, 100, 330}},
        {"no label", 360, false, false, false, false, {}, {0, 0, 100, 360}},
        {"no label but revealed (zoom)", 360, false, false, true, false, {0, 0, 100, 30}, {0, 30, 100, 330}},
        {"compact wins over everything", 360, true, false, true, true, {}, {0, 0, 100, 360}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        rig.settingsFile.set(ViewSettingKeys::sShowMeterLabel, c.showLabel);
        rig.settingsFile.set(ViewSettingKeys::sShowMeterLabelOnBottom, c.onBottom);
        s->setLabelReveal(c.reveal);
        s->compact = c.compact;
        s->setBounds(0, 0, 100, c.height);
        // Needed as an explicit call: compact is a plain field that triggers nothing by itself,
        // and JUCE does not call resized when setBounds repeats the current size, as it does
        // between the cases that share a height of 360.
        s->updateFlexBoxes();
        EXPECT_EQ(s->getHeader()->isVisible(), !c.header.isEmpty());
        if (!c.header.isEmpty())
        {
            EXPECT_EQ(s->getHeaderBounds(), c.header);
            EXPECT_EQ(s->getHeaderHeight(), c.header.getHeight());
        }
        EXPECT_EQ(s->getMeterBounds(), c.meter.toFloat());
        // Checked for hidden headers too, so the side is already right when the label appears.
        EXPECT_EQ(s->getHeader()->label.onBottom, c.onBottom);
    }
}

TEST(MeterWithLabelTest, theStateTintsTheStrip)
{
    ViewRig rig;
    auto* plain = rig.plugin(1, 1, "Plain");
    auto* a = rig.plugin(1, 2, "A");
    auto* b = rig.plugin(1, 3, "B");
    // Member order matters for the per-member checks further down: a becomes index 0 and b index
    // 1. A null id means that no link was made.
    const auto linkedId = rig.config.addLinkedPlugin(ModelRig::deviceId(1), a, b);
    ASSERT_FALSE(linkedId.isNull());

    // Gives the expected corner colour. Without a state the strip paints its own background and
    // the ground is irrelevant; with one, the translucent tint is blended over the ground.
    const auto tintOver = [](juce::Colour ground, RISMState state)
    {
        return state == kRISMState_None ? QVRColours::sBackgroundColour
                                        : ground.overlaidWith(LevelMeter::rismColour(state));
    };

    struct Flags
    {
        bool rec, recSafe, input, solo, soloSafe, mute;
    };
    // Writes all six flags each time, so nothing carries over from the previous case, and an empty
    // Flags clears the plug-in. The property changes notify their listeners synchronously, so the
    // state can be checked right after the call.
    const auto apply = [](Plugin& p, const Flags& f)
    {
        auto node = p.getTree();
        node.setProperty(Ids::pluginRecordEnabled, f.rec, nullptr);
        node.setProperty(Ids::pluginRecordEnabledSafe, f.recSafe, nullptr);
        node.setProperty(Ids::pluginInputMonitoringOn, f.input, nullptr);
        node.setProperty(Ids::plugintSoloed, f.solo, nullptr);
        node.setProperty(Ids::pluginSoloedSafe, f.soloSafe, nullptr);
        node.setProperty(Ids::pluginMuted, f.mute, nullptr);
    };
    struct Case
    {
        const char* what;
        Flags flags;
        RISMState expected;
    };
    // The pairs pin down which flag wins within one plug-in: record beats mute, mute beats solo,
    // and input monitoring beats solo. The two safe flags alone give no state.
    const Case cases[] = {
        {"nothing", {}, kRISMState_None},
        {"record-enabled and muted", {true, false, false, false, false, true}, kRISMState_RecordEnabled},
        {"record safe only", {false, true, false, false, true, false}, kRISMState_None},
        {"muted and soloed", {false, false, false, true, false, true}, kRISMState_Muted},
        {"input and soloed", {false, false, true, true, false, false}, kRISMState_InputMonitoring},
        {"soloed", {false, false, false, true, false, false}, kRISMState_Soloed},
    };
    // One strip serves all cases, so each must replace the tint left by the one before, including
    // the way back from record to none.
    auto s = strip(rig, 1, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        apply(*plain, c.flags);
        EXPECT_EQ(s->getRISMState(), c.expected);
        // The header draws nothing of its own: its corner shows the strip's tint.
        const auto image = widget_test::render(*s);
        // The meter is opaque exactly while untinted (a tint lets the view behind show
        // through); the strip never is.
        EXPECT_EQ(s->getMeter()->isOpaque(), c.expected == kRISMState_None);
        EXPECT_FALSE(s->isOpaque());
        // Compared with a tolerance because blending a translucent tint rounds the colour
        // channels.
        EXPECT_TRUE(widget_test::near(image.getPixelAt(1, 1), tintOver(juce::Colours::black, c.expected)))
            << image.getPixelAt(1, 1).toDisplayString(true);
    }

    // A linked plug-in shows the largest state of its members.
    auto linked = strip(rig, 1, 0);
    // The linked id comes from addLinkedPlugin and not from a number, so the helper cannot build
    // this strip; the one it made for number 0 is dropped here.
    linked = std::make_unique<MeterWithLabel>(nullptr, rig.config, "Link", ModelRig::deviceId(1), linkedId,
                                              rig.scaler);
    apply(*a, {false, false, false, false, false, true});
    apply(*b, {false, false, false, true, false, false});
    // Differs from the rule within one plug-in: there mute beats solo, but across members the
    // larger enum value wins, so a muted and a soloed member together show as soloed.
    EXPECT_EQ(linked->getRISMState(), kRISMState_Soloed); // a member's change reaches the linked strip
    EXPECT_EQ(linked->getRISMState(0), kRISMState_Muted);
    EXPECT_EQ(linked->getRISMState(1), kRISMState_Soloed);
    // An index past the last member answers none.
    EXPECT_EQ(linked->getRISMState(2), kRISMState_None);
    EXPECT_TRUE(widget_test::near(widget_test::render(*linked).getPixelAt(1, 1),
                                  tintOver(juce::Colours::black, kRISMState_Soloed)));
    apply(*a, {true, false, false, false, false, false});
    // Member b is still soloed here, so this shows that record also ranks above solo across
    // members.
    EXPECT_EQ(linked->getRISMState(), kRISMState_RecordEnabled);
    apply(*a, {});
    apply(*b, {});
    EXPECT_TRUE(widget_test::near(widget_test::render(*linked).getPixelAt(1, 1),
                                  tintOver(juce::Colours::black, kRISMState_None)));
    EXPECT_TRUE(linked->getMeter()->isOpaque());
    // The plain strip is not a linked one: members answer none.
    EXPECT_EQ(s->getRISMState(0), kRISMState_None);
}

TEST(MeterWithLabelTest, refreshRateSettingPicksTheStartupOptionRate)
{
    ViewRig rig;
    rig.plugin(1, 1, "Kick");
    auto s = strip(rig, 1, 1);
    auto& meter = *s->getMeter();
    EXPECT_EQ(meter.getOptions().refreshRateHz, 30); // setting absent: standard

    struct Case
    {
        int setting, hz;
    };
    // Settings 1, 2 and 3 select 15, 30 and 60 Hz; 0 and 4 lie just outside that range and fall
    // back to 30. The timer interval is a whole number of milliseconds, rounded down: 1000 / 15
    // gives 66 and 1000 / 60 gives 16.
    for (const auto& c : {Case{1, 15}, Case{2, 30}, Case{3, 60}, Case{0, 30}, Case{4, 30}})
    {
        SCOPED_TRACE(c.setting);
        rig.settingsFile.set(ViewSettingKeys::sRefreshRate, c.setting);
        EXPECT_EQ(MeterWithLabel::refreshRateHzFor(c.setting), c.hz);
        EXPECT_EQ(meter.getOptions().refreshRateHz, c.hz);
        EXPECT_EQ(meter.getTimerInterval(), 1000 / c.hz);
    }

    // An option file that makes "high" 100 callbacks a second.
    testing_support::TempDirectory dir;
    const auto file = dir.file("options.xml");
    ASSERT_TRUE(file.replaceWithText(
        "<?xml version=\"1.0\"?>\n<StartupOptions>\n"
        "  <Option type=\"StartupOptionInt32\" name=\"RefreshRateMSHigh\" value=\"100\"/>\n"
        "</StartupOptions>\n"));
    // The registry holds a pointer to the global option, so reading the file changes the value
    // that the rate lookup uses.
    StartupOptions registry;
    registry.add(&sRefreshRateMSHigh);
    ASSERT_TRUE(registry.initialize(file.getFullPathName().toStdString()));
    // Going to 1 first makes the write of 3 a real change whatever value the loop left behind. The
    // meter then picks up 100 Hz, which is an interval of 1000 / 100 = 10 ms.
    rig.settingsFile.set(ViewSettingKeys::sRefreshRate, 1);
    rig.settingsFile.set(ViewSettingKeys::sRefreshRate, 3);
    EXPECT_EQ(meter.getOptions().refreshRateHz, 100);
    EXPECT_EQ(meter.getTimerInterval(), 10);
    // The option is global and outlives this test, so it is put back to 60 for tests that run
    // later in the same process.
    sRefreshRateMSHigh.value = 60;
}

TEST(MeterWithLabelTest, theStripFollowsItsOwnNameAndOnlyItsOwn)
{
    ViewRig rig;
    auto* kick = rig.plugin(1, 1, "Kick");
    auto* snare = rig.plugin(1, 2, "Snare");
    auto s = strip(rig, 1, 1, "Kick");
    // The other plug-in is renamed first, while any reaction of this strip would still show as a
    // changed label.
    snare->setName("Snare 2");
    EXPECT_EQ(s->getHeader()->label.getText(), "Kick");
    kick->setName("Kick In");
    EXPECT_EQ(s->getHeader()->label.getText(), "Kick In");
    EXPECT_EQ(s->getMeter()->meterNameProvider(), "Kick In");

    // Channel names follow the format (they are kept between ticks).
    EXPECT_EQ(s->getMeter()->channelNameProvider(1), kick->getChannelName(1));
    // Asking before the format changes means a name for channel 2 may already be kept; the checks
    // after the change fail if that old name is still handed out.
    const auto stereoName = s->getMeter()->channelNameProvider(2);
    kick->setAudioChannelSetFormat(kFormat_5_1);
    EXPECT_EQ(s->getMeter()->channelNameProvider(2), kick->getChannelName(2));
    EXPECT_NE(s->getMeter()->channelNameProvider(2), stereoName);

    // Once the plug-in has left, the callbacks answer empty.
    rig.config.getDevice(ModelRig::deviceId(1))->removePlugin(ModelRig::pluginId(1));
    EXPECT_EQ(s->getMeter()->meterNameProvider(), "");
    EXPECT_EQ(s->getMeter()->channelNameProvider(0), "");
    EXPECT_EQ(s->getMeter()->gradientIndexProvider(0), 0);
    EXPECT_EQ(s->getMeter()->channelPositionProvider(3), 3);
    EXPECT_EQ(s->getRISMState(), kRISMState_None);
}

// A name too long for its strip reads the same, at a readable size and shortened at its end,
// in a strip laid out fresh with it (a rebuild, a restart) and in one whose plug-in was
// renamed to it (the live rename).
TEST(MeterWithLabelTest, aLongNameIsShortenedTheSameInAFreshStripAndAfterARename)
{
    const juce::String longName = "Gtr Crunch Very Long Name For A Guitar Track Number Two";
    ViewRig rig;
    rig.plugin(1, 1, longName.toStdString());
    auto* live = rig.plugin(1, 2, "Gtr Crunch");
    auto fresh = strip(rig, 1, 1, longName);
    auto renamed = strip(rig, 1, 2, "Gtr Crunch");
    for (auto* s : {fresh.get(), renamed.get()})
        s->setBounds(0, 0, 110, 400);
    const auto& renamedLabel = renamed->getHeader()->label;
    EXPECT_EQ(renamedLabel.getShownText(), "Gtr Crunch");
    const float shortNameHeight = renamedLabel.getFont().getHeight();
    EXPECT_GE(shortNameHeight, MeterLabel::kSmallestFontHeight);

    // No setBounds follows the rename, so the label has to fit its new text on its own.
    live->setName(longName.toStdString());
    const auto& freshLabel = fresh->getHeader()->label;
    ASSERT_EQ(renamedLabel.getText(), longName);
    for (const auto* label : {&freshLabel, &renamedLabel})
    {
        // The font shrinks only as far as the smallest height; what still does not fit is cut and
        // ends in an ellipsis, character 0x2026.
        EXPECT_FLOAT_EQ(label->getFont().getHeight(), MeterLabel::kSmallestFontHeight);
        EXPECT_TRUE(label->getShownText().startsWith("Gtr Cru")) << label->getShownText();
        EXPECT_TRUE(label->getShownText().endsWithChar(0x2026)) << label->getShownText();
    }
    EXPECT_EQ(renamedLabel.getShownText(), freshLabel.getShownText());

    // A later layout of the renamed strip changes nothing.
    renamed->setBounds(0, 0, 110, 401);
    // The height went from 400 to 401 because repeating the same bounds would not cause a layout.
    EXPECT_FLOAT_EQ(renamedLabel.getFont().getHeight(), MeterLabel::kSmallestFontHeight);
    EXPECT_EQ(renamedLabel.getShownText(), freshLabel.getShownText());
}

TEST(MeterWithLabelTest, aTickRepaintsNothingWhenLevelsStayAndOnlyChangedRowsWhenTheyMove)
{
    ViewRig rig;
    auto* plugin = rig.plugin(1, 1, "Kick");
    auto s = strip(rig, 1, 1);
    s->setBounds(0, 0, 160, 400); // read-outs wide enough for "-10.50"
    s->setVisible(true);
    auto& meter = *s->getMeter();
    // From here only the explicit calls below tick the meter, so no timer callback can add
    // repaints of its own.
    meter.stopTimer();
    ViewRig::feed(*plugin, {-10.0f, -20.0f});
    meter.timerCallback();
    s->createComponentSnapshot(s->getLocalBounds()); // the window paints that frame

    std::vector<juce::Rectangle<int>> areas;
    s->setCachedComponentImage(new AreaSpy(*s, areas));
    areas.clear(); // attaching repaints once
    // Nothing is fed between these ticks, so the levels and read-outs match the frame already
    // painted.
    for (int i = 0; i < 5; ++i)
        meter.timerCallback();
    EXPECT_TRUE(areas.empty());

    // One channel moves half a dB: the bar rows around the old and new level and that channel's
    // read-out (above the bar here), joined only where the rows between cost less than another
    // rectangle, and nothing beyond them.
    ViewRig::feed(*plugin, {-10.5f, -20.0f});
    meter.timerCallback();
    // Detaching deletes the spy before the repaint that detaching itself causes, so that full-size
    // area is not recorded. The vector belongs to the test and stays valid.
    s->setCachedComponentImage(nullptr);
    ASSERT_FALSE(areas.empty());
    // Bars and read-outs are placed relative to the meter, while the spy records in strip
    // coordinates, hence the added meter position.
    const auto bar = meter.meterBars[0]->getBounds() + meter.getPosition();
    // The scaler's fraction counts down from the top of the bar. For a bar at y 50 that is 300
    // high, a fraction of 0.25 would give row 50 + 75 = 125, and the band below would cover rows
    // 119 to 130.
    const int levelRow = bar.getY() + static_cast<int>(rig.scaler.dBToPct(-10.5f) * bar.getHeight());
    const auto value = meter.valueDisplays[0]->getBounds() + meter.getPosition();
    const auto levelRows = juce::Rectangle<int>(bar.getX(), levelRow - 6, bar.getWidth(), 12);
    const auto covered = [&](juce::Point<int> p)
    { return std::any_of(areas.begin(), areas.end(), [p](const auto& a) { return a.contains(p); }); };
    // The bottom right corner of a JUCE rectangle lies one pixel outside it, so it is moved in by
    // one. Two opposite corners stand for the whole read-out being repainted.
    EXPECT_TRUE(covered(value.getTopLeft()) && covered(value.getBottomRight() - juce::Point<int>(1, 1)));
    EXPECT_TRUE(covered({bar.getX(), levelRow}));
    // With several areas, each must lie wholly within the read-out or the level band. Only a
    // single joined area may also cover the rows between the two.
    for (const auto& area : areas)
        EXPECT_TRUE(value.contains(area) || levelRows.contains(area) ||
                    (areas.size() == 1 && value.getUnion(levelRows).contains(area)))
            << area.toString();
}
