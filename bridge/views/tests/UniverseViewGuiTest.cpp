// The universe view: strips built from the universe order, drops that reorder plug-ins and
// groups and regroup plug-ins (through SourceDetails), the layout with real strips, the
// pop-over, the transport reset at playback start, and a snapshot of four systems.

#include <gtest/gtest.h>

#include "bridge/views/UniversalMeterViewComponent.h"
#include "bridge/views/ViewSettings.h"
#include "bridge/views/tests/MeterViewTestSupport.h"

using namespace view_test;

namespace
{
using Names = std::vector<std::string>;

// Test rig that hosts a real view in a window on top of the model that FourSystems sets up. Each
// test changes the configuration or calls the view's handlers directly, calls tick() where the
// timer's work is needed, then compares what the view holds with what the configuration holds.
struct UniverseView : FourSystems
{
    // The default height of 700 stays clear of the limit of 300 below which the layout turns
    // compact; a test that wants the compact form passes a smaller height.
    explicit UniverseView(int w = 1600, int h = 700) : window(w, h)
    {
        // The window shows this view while the setting says so; group strips read it.
        setting(ViewSettingKeys::sUseUniversalMeterComponent, true);
        view = std::make_unique<UniversalMeterViewComponent>(nullptr, config, scaler);
        // The window only refers to the view as a child; the unique_ptr stays its owner.
        window.addAndMakeVisible(*view);
        // The size changes from zero here, so JUCE calls resized() at once and tests can read a
        // layout without a tick.
        view->setBounds(0, 0, w, h);
    }
    // The destructor body runs before members and base are destroyed, so the view goes while the
    // window, the configuration and the scaler it was built with still exist.
    ~UniverseView() { view.reset(); }

    // Names in entry order. Visibility is not checked, so hidden strips are listed too.
    Names shown() const
    {
        Names names;
        for (const auto& e : view->getEntries())
            names.push_back(stripName(config, *e.meter));
        return names;
    }
    // Searches the entries afresh on each call and throws when the name is absent; the removal
    // test relies on that throw to show that a strip is gone.
    MeterComponent& strip(const std::string& name) const
    {
        for (const auto& e : view->getEntries())
            if (stripName(config, *e.meter) == name)
                return *e.meter;
        throw std::runtime_error("no strip " + name);
    }
    // Finds the strip inside the Drums group, which is a different component from the plug-in's
    // own strip of the same name. If the strip called Drums were not a MeterGroup, the reference
    // cast would throw std::bad_cast.
    MeterWithLabel& member(const std::string& name) const
    {
        auto& group = dynamic_cast<MeterGroup&>(strip("Drums"));
        for (const auto& m : group.getMembers())
            if (stripName(config, *m.meter) == name)
                return *m.meter;
        throw std::runtime_error("no member " + name);
    }
    // Reads the group's plug-ins from the model, not from its strips, so a drop is checked where
    // it must be stored.
    Names members() const
    {
        Names names;
        for (auto* p : drums()->getPlugins())
            names.push_back(p->getName());
        return names;
    }
    // Runs what the view's timer runs.
    void tick() { view->timerCallback(); }

    TestWindow window;
    std::unique_ptr<UniversalMeterViewComponent> view;
};

// Plug-ins in their initial universe order, without the group. The plug-in ids used below follow
// this order counted from 1: 8 is Ambisonics, 11 is Mix. Kick and Snare are listed although they
// are also members of Drums.
const Names kAll{"Kick", "Snare",      "Overheads", "Bass",     "Dialog", "Music",
                 "FX",   "Ambisonics", "Centre",    "Surround", "Mix"};
} // namespace

TEST(UniverseViewGuiTest, buildsPluginStripsThenGroupStripsAndLaysThemOut)
{
    UniverseView rig;
    Names expected = kAll;
    expected.push_back("Drums");
    EXPECT_EQ(rig.shown(), expected);
    const auto& layout = rig.view->getLastLayout();
    EXPECT_EQ(layout.rows, 1);
    // One scale column at each end of the single row.
    EXPECT_EQ(rig.view->getScaleColumns().size(), 2u);
    // One row from x = 54, each strip one spacing after the previous one.
    int x = 54;
    // The start of 54 is the left scale column of 50 plus one spacing of 4. Each pass moves x to
    // where the next strip has to begin.
    for (const auto& e : rig.view->getEntries())
    {
        EXPECT_EQ(e.meter->getX(), x) << stripName(rig.config, *e.meter);
        x = e.meter->getRight() + 4;
    }
    // After the loop x is one spacing past the last strip, which is the left edge of the right
    // scale column; adding that column's 50 pixels gives the content width checked below.
    EXPECT_EQ(rig.view->getScaleColumns()[1]->getX(), x);
    // The four systems' channels do not fit 1600 pixels at a readable width: they keep it,
    // and the row reaches past the view, which scrolls across.
    EXPECT_EQ(layout.channelWidth, UniversalMeterViewComponent::kReadableChannelWidth);
    EXPECT_EQ(x + 50, layout.contentWidth);
    // The strips alone need more than the room between the scales: 1600 less two columns of 50 and
    // two spacings of 4 leaves 1492.
    EXPECT_GT(rig.view->computeTotalWidthOfMeters(0, rig.view->getEntries().size(), layout.channelWidth),
              1600 - 100 - 8);
    EXPECT_TRUE(rig.view->getHorizontalScrollBar().isVisible());

    // Two rows to display: the strips flow into two rows of half the height.
    rig.setting(BridgeSettingKeys::sRowsToDisplay, 2);
    // Each row has its own pair of scale columns, so two rows give four.
    EXPECT_EQ(rig.view->getScaleColumns().size(), 4u);
    EXPECT_EQ(rig.view->getLastLayout().rowSizes.size(), 2u);
    // Half of what the scroll bar leaves.
    EXPECT_EQ(rig.strip("Drums").getY(), (700 - ContentScroller::kScrollBarThickness) / 2);
    // Drums, last in the order, starts at the very top of the second row, while plug-in strips
    // such as Kick start lower by the group's header height, leaving that band free in each row.
    EXPECT_EQ(rig.strip("Kick").getY(), rig.strip("Drums").getHeaderHeight());
}

TEST(UniverseViewGuiTest, dropsReorderAndRegroup)
{
    // Each case is one drag from start to end, with the order in the view, the order in the
    // configuration and the group's members expected afterwards. Bass dropped right of Music, for
    // example, leaves its fourth place, Dialog and Music move up, and Bass becomes sixth.
    struct Case
    {
        const char* name;
        const char* dragged;
        bool member; // the member strip inside the group strip
        const char* target;
        Side side;
        Names shown;    // the view's entries afterwards
        Names universe; // the configuration's universe order afterwards
        // The plug-ins of Drums afterwards; one that joins is added at the end, as Music is after
        // Kick and Snare.
        Names members;
    } cases[] = {
        {"plug-in after plug-in",
         "Bass",
         false,
         "Music",
         Side::right,
         {"Kick", "Snare", "Overheads", "Dialog", "Music", "Bass", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare", "Overheads", "Dialog", "Music", "Bass", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare"}},
        {"plug-in before plug-in, across systems",
         "Mix",
         false,
         "Snare",
         Side::left,
         {"Kick", "Mix", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Drums"},
         {"Kick", "Mix", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Drums"},
         {"Kick", "Snare"}},
        {"centre line goes before",
         "Kick",
         false,
         "FX",
         Side::centre,
         {"Snare", "Overheads", "Bass", "Dialog", "Music", "Kick", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Snare", "Overheads", "Bass", "Dialog", "Music", "Kick", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare"}},
        {"group before plug-in",
         "Drums",
         false,
         "Dialog",
         Side::left,
         {"Kick", "Snare", "Overheads", "Bass", "Drums", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Mix"},
         {"Kick", "Snare", "Overheads", "Bass", "Drums", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Mix"},
         {"Kick", "Snare"}},
        {"group after plug-in",
         "Drums",
         false,
         "Kick",
         Side::right,
         {"Kick", "Drums", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Mix"},
         {"Kick", "Drums", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Mix"},
         {"Kick", "Snare"}},
        {"plug-in of another system onto the group joins it",
         "Music",
         false,
         "Drums",
         Side::centre,
         {"Kick", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare", "Music"}},
        {"member onto a plug-in leaves the group unmoved",
         "Snare",
         true,
         "Centre",
         Side::right,
         {"Kick", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick"}},
        {"member onto its own group changes nothing",
         "Kick",
         true,
         "Drums",
         Side::centre,
         {"Kick", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre", "Surround",
          "Mix", "Drums"},
         {"Kick", "Snare"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        UniverseView rig;
        // The flag matters because Kick and Snare exist twice: dragging the own strip reorders it,
        // while dragging the member strip can only change the membership.
        MeterComponent* dragged = c.member ? &rig.member(c.dragged) : &rig.strip(c.dragged);
        // The description follows the real type of the dragged component, so a member strip is
        // announced in the same way as a top-level plug-in strip.
        const char* description =
            dynamic_cast<MeterGroup*>(dragged) != nullptr ? "MeterGroup" : "MeterWithLabel";
        // One point serves both the move and the drop, so the drop happens exactly where the
        // indicator was judged.
        const auto at = dropPoint(rig.strip(c.target), c.side);
        rig.view->itemDragMove(details(description, dragged, at));
        // The indicator marks a place between strips. Over Drums a drop means joining, so none is
        // shown; over a plug-in it shows even for a member strip, whose drop there leaves the
        // order alone.
        EXPECT_EQ(rig.view->getDragIndicator().isVisible(), std::string(c.target) != "Drums");
        rig.view->itemDropped(details(description, dragged, at));
        EXPECT_FALSE(rig.view->getDragIndicator().isVisible());
        rig.tick(); // a rebuild after the tree change must not undo the order
        EXPECT_EQ(rig.shown(), c.shown);
        EXPECT_EQ(rig.universeOrder(), c.universe);
        EXPECT_EQ(rig.members(), c.members);
    }

    // A system drag ending over the view changes nothing.
    UniverseView rig;
    // Taken for a plug-in drag, this would move Kick behind Mix, so finding Kick still at the
    // front is enough to show that the description was respected.
    rig.view->itemDropped(details(DeviceComponent::sDragDescription, &rig.strip("Kick"),
                                  dropPoint(rig.strip("Mix"), Side::right)));
    EXPECT_EQ(rig.universeOrder().front(), "Kick");
}

// A compact universe view shows no name headers, the groups' neither, also after a relayout
// that leaves every strip's size as it was.
TEST(UniverseViewGuiTest, aCompactViewKeepsItsHeadersHiddenOnARelayout)
{
    // A height of 250 is under the compact limit of 300.
    UniverseView rig(1600, 250);
    auto shownHeaders = [&]
    {
        std::vector<std::string> names;
        for (const auto& e : rig.view->getEntries())
            collectShownHeaders(rig.config, *e.meter, names);
        return names;
    };
    rig.view->updateFlexBoxes();
    EXPECT_EQ(shownHeaders(), Names{});
    // Nothing has changed size since the last pass, and JUCE calls resized() only on a size
    // change, so the headers must stay hidden without the strips' own resized() running.
    rig.view->updateFlexBoxes();
    EXPECT_EQ(shownHeaders(), Names{});
    rig.view->setSize(1600, 600);
    EXPECT_FALSE(shownHeaders().empty()) << "a full-height view shows them";
}

TEST(UniverseViewGuiTest, zoomHidesGroupsAndEveryOtherStrip)
{
    UniverseView rig;
    // Tree listeners are called synchronously, so the view must react before the next line,
    // without a tick.
    rig.config.getPlugin(ModelRig::pluginId(8))->getTree().setProperty(Ids::pluginZoom, true, nullptr);
    // Zoom hides strips but keeps their entries, which is why the loop still meets all of them.
    for (const auto& e : rig.view->getEntries())
        EXPECT_EQ(e.meter->isVisible(), stripName(rig.config, *e.meter) == "Ambisonics")
            << stripName(rig.config, *e.meter);
    // Row sizes count placed strips only, so the hidden entries do not appear here.
    EXPECT_EQ(rig.view->getLastLayout().rowSizes, (std::vector<int>{1}));
    rig.config.getPlugin(ModelRig::pluginId(8))->getTree().setProperty(Ids::pluginZoom, false, nullptr);
    EXPECT_TRUE(rig.strip("Drums").isVisible());
}

TEST(UniverseViewGuiTest, removedPluginLosesItsStripAndLeftSystemsAtTheNextRebuild)
{
    UniverseView rig;
    rig.config.getDevice(ModelRig::deviceId(2))->removePlugin(ModelRig::pluginId(7));
    // No tick comes before this check: a removed plug-in must lose its strip at once. The strips
    // of the removed system are checked only after a tick.
    EXPECT_THROW(rig.strip("FX"), std::runtime_error);
    rig.config.removeDevice(ModelRig::deviceId(4));
    rig.tick();
    EXPECT_THROW(rig.strip("Mix"), std::runtime_error);
    EXPECT_THROW(rig.strip("Centre"), std::runtime_error);
}

TEST(UniverseViewGuiTest, popOverNamesTheLoudestAndTheClippedPlugin)
{
    UniverseView rig;
    rig.setting(BridgeSettingKeys::sDisplayPopOver, true);
    rig.setting(BridgeSettingKeys::sDisplayPopOverPeakLevel, -6.0);
    // Music at -3 and Surround at -1 both exceed the limit of -6, so the name shown depends on
    // which is louder.
    ViewRig::feed(*rig.config.getPlugin(ModelRig::pluginId(6)), {-3.0f});
    ViewRig::feed(*rig.config.getPlugin(ModelRig::pluginId(10)), {-1.0f});
    rig.tick();
    EXPECT_TRUE(rig.view->getPopover().isPeak());
    EXPECT_EQ(rig.view->getPopover().getLabel().getText(), "Surround");
    ViewRig::feed(*rig.config.getPlugin(ModelRig::pluginId(1)), {1.0f});
    ViewRig::feed(*rig.config.getPlugin(ModelRig::pluginId(11)), {0.0f, 2.0f});
    // Levels of 1 and 2 are above this limit as well, so the checks below show that a clip takes
    // precedence over a peak.
    rig.setting(BridgeSettingKeys::sDisplayPopOverPeakLevel, 0.0);
    rig.tick();
    EXPECT_TRUE(rig.view->getPopover().isClipped());
    EXPECT_FALSE(rig.view->getPopover().isPeak());
    // The later clipping plug-in in configuration order is named.
    EXPECT_EQ(rig.view->getPopover().getLabel().getText(), "Mix");
}

TEST(UniverseViewGuiTest, playbackStartClearsPeaksAndClipsWithoutATreeChange)
{
    UniverseView rig;
    rig.setting(BridgeSettingKeys::sPeakHold, 4);
    rig.setting(BridgeSettingKeys::sClipIndicator, 4);
    rig.tick(); // the settings change itself is no tree change; nothing pending afterwards
    // A rebuild still pending would run in the tick below, and a cleared peak could then not be
    // put down to the transport change.
    ASSERT_FALSE(rig.view->isRebuildPending());

    auto* dialog = rig.config.getPlugin(ModelRig::pluginId(5));
    auto* kick = rig.config.getPlugin(ModelRig::pluginId(1));
    ViewRig::feed(*dialog, {2.0f});
    // The low level after the high one separates the held peak from the current level: until a
    // reset the peak stays at 2, afterwards it can only come from -60.
    ViewRig::feed(*dialog, {-60.0f});
    ViewRig::feed(*kick, {-3.0f});
    ASSERT_TRUE(dialog->getLevelSource()->getClip(0, MeterTypes::kSamplePeak));

    rig.config.getDevice(ModelRig::deviceId(2))->setTransportState(3);
    rig.tick();
    EXPECT_FALSE(dialog->getLevelSource()->getClip(0, MeterTypes::kSamplePeak));
    EXPECT_LT(dialog->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -50.0f);
    // Kick belongs to another system, so its peak of -3 must survive the start of this one.
    EXPECT_GT(kick->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -10.0f);

    // Once per start: later peaks stay while it plays.
    ViewRig::feed(*dialog, {-2.0f});
    // Again a low level follows, so a peak above -10 can only be the held -2. The state is
    // unchanged in this tick, so it must not count as another start.
    ViewRig::feed(*dialog, {-60.0f});
    rig.tick();
    EXPECT_GT(dialog->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -10.0f);

    // The group's member strips are left alone: Kick's own strip clears, the source is shared,
    // so only what the plug-in strips do is seen; a stopped system clears nothing.
    rig.config.getDevice(ModelRig::deviceId(2))->setTransportState(1);
    rig.tick();
    EXPECT_GT(dialog->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -10.0f);
}

TEST(UniverseViewGuiTest, windowPropertiesNeitherRebuildNorLayOut)
{
    UniverseView rig;
    // Clears whatever building the rig left pending, so that the flag below reflects the property
    // changes alone.
    rig.tick();
    rig.config.tree_.setProperty(Ids::windowWidth, 1234, nullptr);
    EXPECT_FALSE(rig.view->isRebuildPending());
    // The counterpart on the same tree: this property does request a rebuild, which shows that the
    // view is listening and ignored the window width on purpose.
    rig.config.tree_.setProperty(Ids::configurationName, "x", nullptr);
    EXPECT_TRUE(rig.view->isRebuildPending());
}

TEST(UniverseViewGuiTest, snapshotOfFourSystems)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    UniverseView rig(1600, 800);
    rig.setting(BridgeSettingKeys::sRowsToDisplay, 2);
    rig.feedAll();
    rig.window.show();
    // The message loop has to run for timers and repaints to happen before the picture is taken.
    // The image is written for viewing and not compared with anything.
    pumpFor(400ms);
    writePng(rig.window.createComponentSnapshot(rig.window.getLocalBounds()), "universe-view-4-systems.png");
}

TEST(UniverseViewGuiTest, aChangedMarkIncrementsGivesTheDefaultScaleWithoutTheOwnMarks)
{
    UniverseView rig;
    std::vector<TickMarkData> own{{-10.0f, "ten", 1.0f}, {-20.0f, "twenty", 1.0f}};
    rig.config.setMeterScaling(own);
    // The marks go into both the configuration and the scaler, as the test reads them back from
    // the scaler.
    rig.scaler.setDbMarks(own);
    // An unrelated setting first: it changes the layout at once but must leave the two own marks
    // in place. The maximum of 5 also wins over the readable channel width.
    rig.setting(BridgeSettingKeys::sMaxMeterBarWidth, 5);
    EXPECT_EQ(rig.scaler.getDbMarks().size(), 2u);
    EXPECT_EQ(rig.view->getLastLayout().channelWidth, 5);
    rig.setting(BridgeSettingKeys::sMarkIncrements, 6);
    EXPECT_EQ(rig.scaler.getMarkIncrements(), static_cast<MarkIncrements>(6));
    // The own marks would give exactly two, so a larger count means that the default scale has
    // replaced them.
    EXPECT_GT(rig.scaler.getDbMarks().size(), 2u);
}
