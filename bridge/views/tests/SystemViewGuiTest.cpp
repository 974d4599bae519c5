// The system view and its columns: columns built from the configuration and laid out, system,
// plug-in and group drops through SourceDetails, the pop-over, the transport reset, a real
// drag of a system's name through the X server, and a snapshot of four systems of mixed formats.

#include <gtest/gtest.h>

#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/tests/MeterViewTestSupport.h"

using namespace view_test;

namespace
{
// Tests that change a setting or the tree and check at once, with no message loop run, also hold
// the view to reacting within the call that made the change.
struct SystemView : FourSystems
{
    explicit SystemView(int w = 1600, int h = 600) : window(w, h)
    {
        view = std::make_unique<DeviceMeterViewComponent>(scaler, nullptr, config);
        window.addAndMakeVisible(*view);
        view->setBounds(0, 0, w, h);
    }
    // The view goes first, while the window it sits in and the base's configuration and scaler,
    // which it was built with, still exist.
    ~SystemView() { view.reset(); }

    // Takes a place in the view, not a system number: after a drop the same index can give another
    // system. The index is not checked, so it must be below the number of systems.
    DeviceComponent& column(int index) const
    {
        return *view->getSystems()[static_cast<size_t>(index)].column;
    }
    // Finds the column by system ID, so it gives the same system wherever a drop has put it.
    DeviceComponent& columnOf(int device) const
    {
        for (const auto& e : view->getSystems())
            if (e.id == deviceId(device))
                return *e.column;
        throw std::runtime_error("no column");
    }
    // The order comes from the view and only the names from the configuration, so comparing this
    // with systemOrder() shows whether the two agree.
    std::vector<std::string> viewOrder() const
    {
        std::vector<std::string> names;
        for (const auto& e : view->getSystems())
            names.push_back(config.getDevice(e.id)->getName());
        return names;
    }
    // Hidden strips are listed too; tests of zoom and visibility have to ask the strip itself.
    std::vector<std::string> stripOrder(const DeviceComponent& c) const
    {
        std::vector<std::string> names;
        for (const auto& s : c.getStrips())
            names.push_back(stripName(config, *s.meter));
        return names;
    }
    // Searches only the strips directly in the column. A plug-in that is also in a group has a
    // second strip inside the group strip, which this does not find.
    MeterComponent& strip(const DeviceComponent& c, const std::string& name) const
    {
        for (const auto& s : c.getStrips())
            if (stripName(config, *s.meter) == name)
                return *s.meter;
        throw std::runtime_error("no strip " + name);
    }

    // Declared before the view, so that it is also destroyed after it.
    TestWindow window;
    std::unique_ptr<DeviceMeterViewComponent> view;
};

using Names = std::vector<std::string>;
} // namespace

TEST(SystemViewGuiTest, buildsAColumnPerSystemAndLaysThemOutInOneRow)
{
    SystemView rig;
    ASSERT_EQ(rig.view->getSystems().size(), 4u);
    EXPECT_EQ(rig.viewOrder(), (Names{"Stage", "Post", "Sphere", "Booth"}));
    EXPECT_EQ(rig.stripOrder(rig.column(0)), (Names{"Kick", "Snare", "Overheads", "Bass", "Drums"}));
    EXPECT_EQ(rig.stripOrder(rig.column(2)), (Names{"Ambisonics"}));

    // Stage shows 1+1+2+1 channels plus its group's 2 members; the group counts its members.
    EXPECT_EQ(rig.column(0).getNumberOfVisibleChannels(), 7);
    // Channels and spacers are counted apart: Post shows 18 channels, and its 6 spacers are not
    // among them.
    EXPECT_EQ(rig.column(1).getNumberOfVisibleChannels(), 6 + 10 + 2);
    EXPECT_EQ(rig.column(1).getNumberOfChannelSpacers(), 2 + 4);
    EXPECT_EQ(rig.column(2).getNumberOfVisibleChannels(), 64);

    // One row: scale columns at both ends and between the systems, each between two columns.
    const auto& layout = rig.view->getLastLayout();
    // Four columns in one row need five scales: three between them and one at each end.
    ASSERT_EQ(rig.view->getScaleColumns().size(), 5u);
    EXPECT_GE(layout.channelWidth, 2);
    // The 4 is the outer gap, which grows to 24 with the wide spacing setting used in a later
    // test; the 50 is the room kept for a scale.
    EXPECT_EQ(rig.column(0).getX(), 4 + 50);
    // Scale 0 stands before the first column, so scale i + 1 is the one that follows column i.
    for (int i = 0; i < 3; ++i)
    {
        const auto& scale = *rig.view->getScaleColumns()[static_cast<size_t>(i + 1)];
        EXPECT_EQ(scale.getX(), rig.column(i).getRight()) << i;
        EXPECT_EQ(rig.column(i + 1).getX(), rig.column(i).getRight() + 50) << i;
    }
    EXPECT_EQ(rig.view->getScaleColumns().back()->getX(), rig.column(3).getRight() + 4);
    // The scales line up with the first meter: same top as its meter area.
    EXPECT_GT(rig.view->getScaleColumns()[0]->getHeight(), 300);
}

TEST(SystemViewGuiTest, oneSystemPerRowAndCompactMode)
{
    // Sphere's 64 channels at a readable width reach past 1200 pixels: a scroll bar across.
    // The rows share what is left of the height, no lower than the readable row height, so
    // nothing scrolls down.
    SystemView rig(1200, 1300);
    rig.setting(BridgeSettingKeys::sDevicePerRow, true);
    // With a row to itself each system has its own pair of scales, so four systems need 4 * 2 = 8
    // instead of the five of the single row.
    ASSERT_EQ(rig.view->getScaleColumns().size(), 8u);
    EXPECT_TRUE(rig.view->getHorizontalScrollBar().isVisible());
    EXPECT_FALSE(rig.view->getVerticalScrollBar().isVisible());
    // The horizontal scroll bar takes its thickness off the height before the rows share it. The
    // division is a whole-number one, so up to 3 pixels stay unused at the bottom.
    const int row = (1300 - DeviceMeterViewComponent::kScrollBarThickness) / 4;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(rig.column(i).getY(), i * row) << i;
        EXPECT_EQ(rig.column(i).getHeight(), row) << i;
        // Scales are stored in pairs, row by row: 2 * i is the left one of row i and 2 * i + 1 the
        // right one.
        EXPECT_EQ(rig.view->getScaleColumns()[static_cast<size_t>(2 * i)]->getX(), 0);
        EXPECT_EQ(rig.view->getScaleColumns()[static_cast<size_t>(2 * i + 1)]->getX(),
                  rig.column(i).getRight() + 4);
    }
    // Not compact; neither in a view of 300 whose rows are each 320 high (scrolled).
    EXPECT_TRUE(rig.column(0).getHeader().isVisible());
    // Pins the limit from both sides: 299 pixels of view height is compact, 300 is not. The height
    // of the view decides, not that of a row.
    rig.view->setSize(1200, 299);
    EXPECT_TRUE(rig.column(0).compact);
    EXPECT_FALSE(rig.column(0).getHeader().isVisible());
    rig.view->setSize(1200, 300);
    EXPECT_FALSE(rig.column(0).compact);
}

// A compact view shows no name headers, and a relayout that leaves every strip's size as it
// was (a refresh, a settings or visibility change) does not bring them back over the meters.
TEST(SystemViewGuiTest, aCompactViewKeepsItsHeadersHiddenOnARelayout)
{
    // A height of 250 is below the limit of 300, so the view is compact from its first layout.
    SystemView rig(1600, 250);
    // Gathers names instead of a yes or no, so a failure prints which headers came back.
    auto shownHeaders = [&]
    {
        std::vector<std::string> names;
        for (const auto& e : rig.view->getSystems())
            for (const auto& s : e.column->getStrips())
                collectShownHeaders(rig.config, *s.meter, names);
        return names;
    };
    rig.view->updateFlexBoxes();
    ASSERT_TRUE(rig.column(0).compact);
    EXPECT_EQ(shownHeaders(), Names{});
    // This is the relayout in question: nothing has changed since the last one, so no strip gets a
    // new size that would make it arrange its header again.
    rig.view->updateFlexBoxes();
    EXPECT_EQ(shownHeaders(), Names{});
    // Shows that the collector does find headers when there are some; without this the empty lists
    // above would prove little.
    rig.view->setSize(1600, 600);
    EXPECT_FALSE(shownHeaders().empty()) << "a full-height view shows them";
}

TEST(SystemViewGuiTest, zoomShowsOnlyTheZoomedStripOfItsSystem)
{
    SystemView rig;
    // Plug-in 6 is Music of Post. Zoom is a property in the plug-in's own tree node, and writing
    // it there is all it takes for the view to hide the other systems and strips.
    rig.config.getPlugin(ModelRig::pluginId(6))->getTree().setProperty(Ids::pluginZoom, true, nullptr);
    EXPECT_FALSE(rig.columnOf(1).isVisible());
    EXPECT_TRUE(rig.columnOf(2).isVisible());
    EXPECT_FALSE(rig.columnOf(3).isVisible());
    EXPECT_TRUE(rig.strip(rig.columnOf(2), "Music").isVisible());
    EXPECT_FALSE(rig.strip(rig.columnOf(2), "Dialog").isVisible());
    rig.setting(BridgeSettingKeys::sMaxMeterBarWidth, 40);
    // With one strip left in 1600 pixels there is room to spare, so the configured maximum decides
    // the channel width and is reached exactly.
    EXPECT_EQ(rig.view->getLastLayout().channelWidth, 40);
    rig.config.getPlugin(ModelRig::pluginId(6))->getTree().setProperty(Ids::pluginZoom, false, nullptr);
    EXPECT_TRUE(rig.columnOf(1).isVisible());
    EXPECT_TRUE(rig.strip(rig.columnOf(2), "Dialog").isVisible());
}

TEST(SystemViewGuiTest, systemDropsReorderTheViewAndTheConfiguration)
{
    struct Case
    {
        const char* name;
        int dragged; // view index
        int target;
        Side side;
        Names order;
    } cases[] = {
        {"right half: after", 0, 2, Side::right, {"Post", "Sphere", "Stage", "Booth"}},
        {"left half: before", 3, 1, Side::left, {"Stage", "Booth", "Post", "Sphere"}},
        {"centre line: before", 0, 3, Side::centre, {"Post", "Sphere", "Stage", "Booth"}},
        {"onto the neighbour's right half", 1, 0, Side::right, {"Stage", "Post", "Sphere", "Booth"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each case, since a drop changes the order that the indices of the next
        // case count on.
        SystemView rig;
        auto& dragged = rig.column(c.dragged);
        const auto at = dropPoint(rig.column(c.target), c.side);
        // The handlers are called directly, in the order a real drag calls them: the move shows
        // the indicator and the drop has to take it away again.
        rig.view->itemDragMove(details(DeviceComponent::sDragDescription, &dragged, at));
        EXPECT_TRUE(rig.view->getDragIndicator().isVisible());
        rig.view->itemDropped(details(DeviceComponent::sDragDescription, &dragged, at));
        EXPECT_FALSE(rig.view->getDragIndicator().isVisible());
        EXPECT_EQ(rig.viewOrder(), c.order);
        EXPECT_EQ(rig.systemOrder(), c.order);
        // The columns stand in the new order from left to right.
        for (int i = 0; i + 1 < 4; ++i)
            EXPECT_LT(rig.column(i).getX(), rig.column(i + 1).getX());
    }

    // A plug-in strip ending over the view changes nothing.
    SystemView rig;
    // The description tells the view what is being dragged; only a system's drag may reorder
    // systems, so this drop leaves the configuration alone.
    auto& kick = rig.strip(rig.column(0), "Kick");
    rig.view->itemDropped(details("MeterWithLabel", &kick, dropPoint(rig.column(2), Side::right)));
    EXPECT_EQ(rig.systemOrder(), (Names{"Stage", "Post", "Sphere", "Booth"}));
}

TEST(SystemViewGuiTest, columnDropsReorderAndRegroup)
{
    struct Case
    {
        const char* name;
        const char* dragged;
        bool fromGroup; // the dragged strip is the member strip inside the group strip
        const char* target;
        Side side;
        Names plugins;  // system 1's plug-in order afterwards
        // Joining or leaving the group changes only this list. Bass dropped on Drums is added
        // after Kick and Snare, yet keeps its place in the system's own order.
        Names members;  // the group's members afterwards
        // An empty list means the case does not check it. A group has no place in the system's
        // plug-in order, so its move is seen here: dropped after Overheads, Drums comes between
        // Overheads and Bass while the plug-in order stays the same.
        Names universe; // universe order afterwards
        // What the column shows at once: a moved node makes the strip of the plug-in at its new
        // index rebuild at that plug-in's place in the system's list.
        Names shown;
    } cases[] = {
        {"plug-in after plug-in",
         "Overheads",
         false,
         "Kick",
         Side::right,
         {"Kick", "Overheads", "Snare", "Bass"},
         {"Kick", "Snare"},
         {},
         {"Kick", "Overheads", "Snare", "Bass", "Drums"}},
        {"plug-in before plug-in",
         "Bass",
         false,
         "Snare",
         Side::left,
         {"Kick", "Bass", "Snare", "Overheads"},
         {"Kick", "Snare"},
         {},
         {"Kick", "Bass", "Snare", "Overheads", "Drums"}},
        {"centre line goes before",
         "Bass",
         false,
         "Kick",
         Side::centre,
         {"Bass", "Kick", "Snare", "Overheads"},
         {"Kick", "Snare"},
         {},
         {"Bass", "Kick", "Snare", "Overheads", "Drums"}},
        {"plug-in onto the group joins it",
         "Bass",
         false,
         "Drums",
         Side::centre,
         {"Kick", "Snare", "Overheads", "Bass"},
         {"Kick", "Snare", "Bass"},
         {},
         {"Kick", "Snare", "Overheads", "Bass", "Drums"}},
        {"member onto a plug-in leaves the group",
         "Snare",
         true,
         "Overheads",
         Side::right,
         {"Kick", "Snare", "Overheads", "Bass"},
         {"Kick"},
         {},
         {"Kick", "Snare", "Overheads", "Bass", "Drums"}},
        {"group after a plug-in",
         "Drums",
         false,
         "Overheads",
         Side::right,
         {"Kick", "Snare", "Overheads", "Bass"},
         {"Kick", "Snare"},
         {"Kick", "Snare", "Overheads", "Drums", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Mix"},
         {"Kick", "Snare", "Overheads", "Bass", "Drums"}},
        {"group before a plug-in",
         "Drums",
         false,
         "Kick",
         Side::left,
         {"Kick", "Snare", "Overheads", "Bass"},
         {"Kick", "Snare"},
         {"Drums", "Kick", "Snare", "Overheads", "Bass", "Dialog", "Music", "FX", "Ambisonics", "Centre",
          "Surround", "Mix"},
         {"Kick", "Drums", "Snare", "Overheads", "Bass"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SystemView rig;
        auto& column = rig.column(0);
        MeterComponent* dragged = &rig.strip(column, c.dragged);
        // Snare has two strips, one in the column and one inside Drums. Only dragging the inner
        // one takes it out of the group, so the case swaps the strip found by name for the member
        // strip.
        if (c.fromGroup)
        {
            auto& group = dynamic_cast<MeterGroup&>(rig.strip(column, "Drums"));
            for (const auto& m : group.getMembers())
                if (stripName(rig.config, *m.meter) == c.dragged)
                    dragged = m.meter.get();
        }
        // The description has to match the kind of strip, as the column is told by it whether a
        // group or a single plug-in is being dropped.
        const char* description =
            dynamic_cast<MeterGroup*>(dragged) != nullptr ? "MeterGroup" : "MeterWithLabel";
        const auto at = dropPoint(rig.strip(column, c.target), c.side);
        // JUCE delivers a drag only to a target that has said it is interested. Direct calls to
        // the handlers skip that question, so it is asked here.
        ASSERT_TRUE(column.isInterestedInDragSource(details(description, dragged, at)));
        column.itemDragMove(details(description, dragged, at));
        column.itemDropped(details(description, dragged, at));
        EXPECT_FALSE(column.getDragIndicator().isVisible());
        EXPECT_EQ(rig.pluginOrder(1), c.plugins);
        Names members;
        // Membership is read from the configuration, so the check does not depend on the strips
        // having been rebuilt.
        for (auto* p : rig.drums()->getPlugins())
            members.push_back(p->getName());
        EXPECT_EQ(members, c.members);
        if (!c.universe.empty())
        {
            EXPECT_EQ(rig.universeOrder(), c.universe);
        }
        EXPECT_EQ(rig.stripOrder(column), c.shown);
    }
}

TEST(SystemViewGuiTest, aColumnRefusesStripsOfOtherSystemsAndSystemDrags)
{
    SystemView rig;
    // Dialog belongs to Post, the second column. The same drag is offered to two columns, and only
    // the one that owns the plug-in may take it.
    auto& dialog = rig.strip(rig.column(1), "Dialog");
    EXPECT_FALSE(rig.column(0).isInterestedInDragSource(details("MeterWithLabel", &dialog, {10, 10})));
    EXPECT_TRUE(rig.column(1).isInterestedInDragSource(details("MeterWithLabel", &dialog, {10, 10})));
    // By refusing, the column leaves a system's drag to the view, which handles the order of
    // systems.
    EXPECT_FALSE(rig.column(0).isInterestedInDragSource(
        details(DeviceComponent::sDragDescription, &rig.column(1), {10, 10})));
}

TEST(SystemViewGuiTest, popOverNamesTheLoudestAndTheClippedPlugin)
{
    SystemView rig;
    rig.setting(BridgeSettingKeys::sDisplayPopOver, true);
    rig.setting(BridgeSettingKeys::sDisplayPopOverPeakLevel, -6.0);
    // Dialog at -3 and Centre at -1 are both above the limit of -6, so the label has to pick the
    // louder one, not the first one found.
    ViewRig::feed(*rig.config.getPlugin(ModelRig::pluginId(5)), {-3.0f});
    ViewRig::feed(*rig.config.getPlugin(ModelRig::pluginId(9)), {-1.0f});
    // Called by hand so that the levels are looked at now, without waiting for the timer.
    rig.view->timerCallback();
    EXPECT_TRUE(rig.view->getPopover().isPeak());
    EXPECT_FALSE(rig.view->getPopover().isClipped());
    EXPECT_EQ(rig.view->getPopover().getLabel().getText(), "Centre");

    // Overheads goes above 0 dB, which makes it both the clipped plug-in and the loudest one.
    ViewRig::feed(*rig.config.getPlugin(ModelRig::pluginId(3)), {1.0f});
    rig.view->timerCallback();
    EXPECT_TRUE(rig.view->getPopover().isClipped());
    // The peak name is given last, so the label shows the loudest plug-in on a red panel.
    EXPECT_EQ(rig.view->getPopover().getLabel().getText(), "Overheads");

    // Level 0: peaks are never named.
    rig.setting(BridgeSettingKeys::sDisplayPopOverPeakLevel, 0.0);
    rig.view->timerCallback();
    EXPECT_FALSE(rig.view->getPopover().isPeak());
    // Centred, 100 pixels above the middle.
    EXPECT_EQ(rig.view->getPopover().getBounds().getCentre(), juce::Point<int>(800, 200));
}

TEST(SystemViewGuiTest, playbackStartClearsPeaksOnceWithPeakHoldFour)
{
    SystemView rig;
    rig.setting(BridgeSettingKeys::sPeakHold, 4);
    auto* dialog = rig.config.getPlugin(ModelRig::pluginId(5));
    auto* kick = rig.config.getPlugin(ModelRig::pluginId(1));
    auto* post = rig.config.getDevice(ModelRig::deviceId(2));
    ViewRig::feed(*dialog, {-3.0f, -3.0f});
    ViewRig::feed(*kick, {-3.0f});
    // A quiet level after the loud one separates the held peak, still near -3, from the current
    // level of -60. Without it a clear could not be told from a peak that was simply fed last.
    ViewRig::feed(*dialog, {-60.0f, -60.0f});
    ASSERT_GT(dialog->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -10.0f);

    post->setTransportState(3);
    // The column looks at the transport in its timer, so the new state has no effect on the peaks
    // until this call.
    rig.columnOf(2).timerCallback();
    EXPECT_LT(dialog->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -50.0f);
    EXPECT_GT(kick->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -10.0f); // another system

    // Still playing: a new peak stays.
    ViewRig::feed(*dialog, {-2.0f});
    ViewRig::feed(*dialog, {-60.0f});
    rig.columnOf(2).timerCallback();
    EXPECT_GT(dialog->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -10.0f);
    // Stop and play again: cleared again.
    post->setTransportState(1);
    // The timer has to run while the transport is stopped. If it did not, the column would see
    // playing both times, and only the change into playing clears the peaks.
    rig.columnOf(2).timerCallback();
    post->setTransportState(3);
    rig.columnOf(2).timerCallback();
    EXPECT_LT(dialog->getLevelSource()->getPeak(0, MeterTypes::kSamplePeak), -50.0f);
}

TEST(SystemViewGuiTest, addedAndRemovedSystemsFollowTheTree)
{
    SystemView rig;
    // A new system goes to the end of the view; removing one from the middle leaves the others in
    // their order.
    rig.config.addDevice(ModelRig::deviceId(9), "Late");
    EXPECT_EQ(rig.view->getSystems().size(), 5u);
    EXPECT_EQ(rig.view->getSystems().back().id, ModelRig::deviceId(9));
    rig.config.removeDevice(ModelRig::deviceId(2));
    EXPECT_EQ(rig.viewOrder(), (Names{"Stage", "Sphere", "Booth", "Late"}));
}

TEST(SystemViewGuiTest, snapshotOfFourSystems)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    SystemView rig(1600, 700);
    rig.feedAll();
    rig.window.show();
    // Gives the window time to appear and the meters time to show the levels fed above before the
    // picture is taken. The pictures are written for people to look at; none is compared.
    pumpFor(400ms);
    writePng(rig.window.createComponentSnapshot(rig.window.getLocalBounds()), "system-view-4-systems.png");
    rig.setting(BridgeSettingKeys::sDevicePerRow, true);
    rig.view->setSize(1600, 1000);
    rig.window.setSize(1600, 1000);
    pumpFor(300ms);
    writePng(rig.window.createComponentSnapshot(rig.window.getLocalBounds()), "system-view-per-row.png");
}

TEST(SystemViewGuiTest, aRealDragOfASystemNameMovesTheSystem)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs a display";
    SystemView rig(1600, 600);
    rig.window.show();
    pumpFor(400ms);
    // Press on Stage's name, drag it over the right half of Post and let go (Sphere's 64
    // channels reach past the window at a readable width).
    const auto from = rig.column(0).getHeader().getScreenBounds().getCentre();
    const auto post = rig.column(1).getScreenBounds();
    // A quarter of the width past the centre is well inside the right half, so Stage goes after
    // Post. The point lies 10 pixels below the column's top edge.
    const juce::Point<int> to(post.getCentreX() + post.getWidth() / 4, post.getY() + 10);
    // The short first step lets the press turn into a drag before the long move to the target. The
    // callback runs the message loop between steps, since the components handle mouse events only
    // while it runs.
    ASSERT_TRUE(xdriver.dragOnScreen({from, from + juce::Point<int>(20, 5), to}, [] { pumpFor(50ms); }));
    pumpFor(300ms);
    EXPECT_EQ(rig.systemOrder(), (Names{"Post", "Stage", "Sphere", "Booth"}));
    EXPECT_EQ(rig.viewOrder(), (Names{"Post", "Stage", "Sphere", "Booth"}));
    EXPECT_FALSE(rig.view->getDragIndicator().isVisible());
}

TEST(SystemViewGuiTest, theVisibilityListShowsAndHidesStrips)
{
    SystemView rig;
    auto& column = rig.columnOf(2);
    ASSERT_EQ(column.getNumRows(), 3);
    // The caller owns the returned component. When an old one is passed in, the list model has to
    // return it or delete it, which is why the reuse below checks for the same pointer.
    std::unique_ptr<juce::Component> row(column.refreshComponentForRow(1, false, nullptr));
    auto* toggle = dynamic_cast<juce::ToggleButton*>(row.get());
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->getButtonText(), "Music");
    EXPECT_TRUE(toggle->getToggleState());
    // Rows are 20 pixels high, so row 1 starts at 1 * 20.
    EXPECT_EQ(toggle->getBounds(), juce::Rectangle<int>(0, 20, 150, 20));
    // Reused for another row.
    EXPECT_EQ(column.refreshComponentForRow(2, false, row.get()), row.get());
    EXPECT_EQ(toggle->getButtonText(), "FX");
    // Post has rows 0 to 2; the first row past the end gives no component.
    EXPECT_EQ(column.refreshComponentForRow(3, false, nullptr), nullptr);

    // A click writes the plug-in's visibility; the view hides the strip and narrows the column.
    const int before = column.getWidth();
    // The state is set silently and the click handler then called by hand, so the handler runs
    // exactly once and finds the new state.
    toggle->setToggleState(false, juce::dontSendNotification);
    toggle->onClick();
    EXPECT_FALSE(
        static_cast<bool>(rig.config.getPlugin(ModelRig::pluginId(7))->getTree()[Ids::pluginIsVisible]));
    EXPECT_FALSE(rig.strip(column, "FX").isVisible());
    EXPECT_LT(column.getWidth(), before);
}

TEST(SystemViewGuiTest, aSystemWithoutPluginsShowsOnlyItsHeader)
{
    SystemView rig;
    rig.config.addDevice(ModelRig::deviceId(9), "Empty");
    auto& empty = rig.columnOf(9);
    empty.metersChanged();
    rig.view->updateFlexBoxes();
    EXPECT_TRUE(empty.getStrips().empty());
    // With no strips there is no width and no meter area, so callers that line things up with the
    // first meter must expect an empty rectangle.
    EXPECT_EQ(empty.getWidth(), 0);
    EXPECT_TRUE(empty.getFirstVisibleMeterBarBounds().isEmpty());
}

TEST(SystemViewGuiTest, onlyAChangedMarkIncrementsTouchesTheScale)
{
    SystemView rig;
    std::vector<TickMarkData> own{{-10.0f, "ten", 1.0f}, {-20.0f, "twenty", 1.0f}};
    // The same two marks go to the configuration and the scaler, so a scale rebuilt from defaults
    // would show up as a different number of marks.
    rig.config.setMeterScaling(own);
    rig.scaler.setDbMarks(own);
    rig.setting(BridgeSettingKeys::sSpacingBetweenMeters, 3); // any other setting
    EXPECT_EQ(rig.scaler.getDbMarks().size(), 2u);
    const auto firstX = rig.column(0).getX();
    EXPECT_EQ(firstX, 24 + 50); // laid out again with the wide spacing

    // A new default scale, then the configuration's own marks on top again.
    rig.setting(BridgeSettingKeys::sMarkIncrements, 6);
    EXPECT_EQ(rig.scaler.getDbMarks().size(), 2u);
    // The mark count is 2 before and after, so this value is what proves that the setting reached
    // the scaler.
    EXPECT_EQ(rig.scaler.getMarkIncrements(), static_cast<MarkIncrements>(6));
}

TEST(SystemViewGuiTest, theVisibilityPopUpWidensForALongName)
{
    SystemView rig;
    auto& header = rig.columnOf(4).getHeader();
    // The size is worked out each time the content is created, so a name changed later counts only
    // when the list is opened again.
    auto list = header.popup.createContent();
    ASSERT_NE(list, nullptr);
    // The pop-up's least width is 200. The list stands 10 pixels in from both sides, which leaves
    // it 180.
    EXPECT_EQ(header.popup.getWidth(), 200);
    EXPECT_EQ(list->getBounds(), juce::Rectangle<int>(10, 20, 180, 176));

    rig.config.getPlugin(ModelRig::pluginId(10))->setName("Surround return of the far left balcony");
    list = header.popup.createContent();
    const int wide = static_cast<int>(
        std::ceil(juce::Font(16.0f).getStringWidthFloat("Surround return of the far left balcony")));
    // Names up to 150 pixels fit the least width: 150 + 50 = 200 for the pop-up and 150 + 30 = 180
    // for the list. A shorter name would not show any widening, so the test stops here if the font
    // makes it fit.
    ASSERT_GT(wide, 150);
    EXPECT_EQ(header.popup.getWidth(), wide + 50);
    EXPECT_EQ(list->getWidth(), wide + 30);
}
