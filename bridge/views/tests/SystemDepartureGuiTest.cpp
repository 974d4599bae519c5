// Studios leaving together (a studio shutting down, a switch rebooting): every instance of the
// systems that went is gone from the model and the system and universe views, the systems that
// stay keep theirs, and each view lays out once for all of it, not once per instance.

#include <gtest/gtest.h>

#include "bridge/core/SystemPlugins.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/UniversalMeterViewComponent.h"
#include "bridge/views/tests/MeterViewTestSupport.h"
#include "foundation/DeviceData.h"
#include "foundation/Ids.h"

using namespace view_test;

namespace
{
// Counts the moves and resizes of one component.
struct MoveCounter : juce::ComponentListener
{
    // The counter is registered for its whole lifetime, so the component has to outlive it; both
    // tests declare it after the view that holds the component.
    explicit MoveCounter(juce::Component& c) : component(c) { component.addComponentListener(this); }
    ~MoveCounter() override { component.removeComponentListener(this); }
    // JUCE calls this once for a setBounds that changes something and not at all for one that
    // repeats the old bounds, so the count follows layouts that really moved the component.
    void componentMovedOrResized(juce::Component&, bool, bool) override { ++count; }
    juce::Component& component;
    int count = 0;
};

// Two systems of many stereo instances that will leave and one of four that stays.
struct ThreeStudios : MeteredSystems
{
    // Large enough to tell the outcomes apart: one layout per departed instance would give about
    // 128 moves, far above the 2 the tests allow.
    static constexpr int kLeaving = 64;
    ThreeStudios()
    {
        system(1, "Stage", kLeaving, kFormat_Stereo);
        system(2, "Booth", kLeaving, kFormat_Stereo);
        system(3, "Post", 4, kFormat_Stereo, "Stem");
        for (int d = 1; d <= 3; ++d)
            config.getDevice(deviceId(d))->setKind(DeviceData::kDeviceType_SprigMeter);
    }
    // Both systems are emptied in one call, with no message loop run in between, so the view can
    // gather all the removals into one layout.
    void leave()
    {
        stripPlugins(config, deviceId(1));
        stripPlugins(config, deviceId(2));
    }
};

DeviceComponent& columnOf(const DeviceMeterViewComponent& view, int device)
{
    for (const auto& e : view.getSystems())
        if (e.id == ModelRig::deviceId(device))
            return *e.column;
    // Throws because gtest's ASSERT macros cannot be used in a function that returns a value.
    throw std::runtime_error("no column");
}
} // namespace

TEST(SystemDepartureGuiTest, systemsLeavingTogetherLeaveModelAndViewRightAfterOneLayout)
{
    constexpr int kLeaving = ThreeStudios::kLeaving;
    ThreeStudios rig;
    TestWindow window(1600, 600);
    DeviceMeterViewComponent view(rig.scaler, nullptr, rig.config);
    window.addAndMakeVisible(view);
    view.setBounds(0, 0, 1600, 600);
    // Lets the first layout finish, so that the counter attached below sees only what the
    // departure causes.
    pumpFor(50ms);
    ASSERT_EQ(columnOf(view, 1).getStrips().size(), static_cast<size_t>(kLeaving));

    // The column that stays moves as the others narrow: once per layout of the view.
    auto& staying = columnOf(view, 3);
    const MoveCounter moves(staying);
    rig.leave();
    pumpFor(200ms);

    for (int d : {1, 2})
    {
        const Device* gone = rig.config.getDevice(ModelRig::deviceId(d));
        ASSERT_NE(gone, nullptr) << "a system that left stays in the configuration";
        EXPECT_TRUE(gone->getPluginObjects().empty());
        EXPECT_EQ(gone->getTree().getNumChildren(), 0);
        // Plug-in numbers run on from system to system, so this looks up the first of each: 1 for
        // Stage, 65 for Booth.
        EXPECT_EQ(gone->findPlugin(ModelRig::pluginId(1 + (d - 1) * kLeaving)), nullptr);
        EXPECT_TRUE(columnOf(view, d).getStrips().empty());
    }
    const Device* post = rig.config.getDevice(ModelRig::deviceId(3));
    ASSERT_EQ(post->getPluginObjects().size(), 4u);
    ASSERT_EQ(staying.getStrips().size(), 4u);
    ASSERT_EQ(rig.config.universalPluginList_.getNumChildren(), 4);
    for (int i = 0; i < 4; ++i)
    {
        // The universe list must keep Post's order, and the lookup by ID must give the very object
        // the system holds.
        const auto id = post->getPluginObjects()[static_cast<size_t>(i)]->getID();
        EXPECT_EQ(TreeIds::read<PluginID>(rig.config.universalPluginList_.getChild(i), Ids::pluginID), id);
        EXPECT_EQ(post->findPlugin(id), post->getPluginObjects()[static_cast<size_t>(i)].get());
    }
    EXPECT_GE(moves.count, 1) << "the staying column was not laid out again";
    EXPECT_LE(moves.count, 2) << "the view laid out once per instance that left";
    // Emptied columns take no width. With 54 pixels before the first column and 50 between
    // columns, Post ends near 54 + 50 + 50 = 154.
    EXPECT_LT(staying.getX(), 200) << "the staying column did not move up beside the emptied ones";
}

TEST(SystemDepartureGuiTest, theUniverseViewKeepsTheStayingStripsInPlaceOfTheGoneAfterOneLayout)
{
    ThreeStudios rig;
    TestWindow window(1600, 600);
    UniversalMeterViewComponent view(nullptr, rig.config, rig.scaler);
    window.addAndMakeVisible(view);
    view.setBounds(0, 0, 1600, 600);
    pumpFor(50ms);
    ASSERT_EQ(view.getEntries().size(), static_cast<size_t>(2 * ThreeStudios::kLeaving + 4));
    // Kept as a copy, since the meter it comes from goes with its system.
    const auto firstPlace = view.getEntries().front().meter->getBounds();

    // The last strip belongs to the staying system, so it survives the departure and the counter's
    // reference stays valid.
    auto* stem = dynamic_cast<MeterWithLabel*>(view.getEntries().back().meter.get());
    ASSERT_NE(stem, nullptr);
    const MoveCounter moves(*stem);
    rig.leave();
    pumpFor(300ms);

    ASSERT_EQ(view.getEntries().size(), 4u);
    for (const auto& e : view.getEntries())
    {
        auto* p = dynamic_cast<MeterWithLabel*>(e.meter.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getDeviceID(), ModelRig::deviceId(3));
        EXPECT_TRUE(p->isVisible());
    }
    EXPECT_TRUE(view.isVisible());
    // Only positions are compared, because four strips may be given another size than 132 were.
    EXPECT_EQ(view.getEntries().front().meter->getPosition(), firstPlace.getPosition())
        << "the staying strips did not move up into the place of the gone";
    EXPECT_GE(moves.count, 1);
    EXPECT_LE(moves.count, 2) << "the view laid out once per instance that left";
}
