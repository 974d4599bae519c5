// Hundreds of plug-ins at the views: a plug-in list applied by the client manager lays the
// system view out only after the list, once per share of strips made; a plug-in's own changes
// (track state, collapse, colours) repaint its own strip and no other, and its node leaving its
// system detaches its meter.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/ViewCommon.h"
#include "bridge/views/tests/MeterViewTestSupport.h"

using namespace view_test;

namespace
{
// The system view, counting its layouts: its columns ask for them through resized().
class CountingSystemView : public DeviceMeterViewComponent
{
public:
    using DeviceMeterViewComponent::DeviceMeterViewComponent;
    void resized() override
    {
        ++layouts;
        DeviceMeterViewComponent::resized();
    }
    int layouts = 0;
};

// One system in the system view, its plug-in lists applied by the client manager.
struct ListedSystem : ViewRig
{
    ListedSystem() : window(1600, 600)
    {
        mgr.setConfiguration(&config);
        config.addDevice(deviceId(1), "Session");
        view = std::make_unique<CountingSystemView>(scaler, &mgr, config);
        window.addAndMakeVisible(*view);
        view->setBounds(0, 0, 1600, 600);
    }
    ~ListedSystem()
    {
        mgr.setConfiguration(nullptr);
        view.reset();
    }

    // The system's list of stereo plug-ins 1 .. count.
    void receive(int count)
    {
        std::vector<std::pair<PluginID, std::string>> entries;
        for (int i = 1; i <= count; ++i)
            entries.emplace_back(pluginId(i), "Track " + std::to_string(i));
        auto list = mgr_test::pluginList(deviceId(1), entries);
        list->senderID_ = deviceId(1);
        mgr.handleCommand(list.get());
    }

    const DeviceComponent& column() const { return *view->getSystems().front().column; }

    BridgeClientMgr mgr{settingsFile.settings};
    TestWindow window;
    std::unique_ptr<CountingSystemView> view;
};

// Counts the repaints a component (or any of its children) asks for.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    explicit RepaintCounter(juce::Component& component) : component_(component) {}
    void paint(juce::Graphics& g) override { component_.paintEntireComponent(g, false); }
    bool invalidateAll() override
    {
        ++repaints;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++repaints;
        return true;
    }
    void releaseResources() override {}

    int repaints = 0;

private:
    juce::Component& component_;
};
} // namespace

TEST(LargeSessionGuiTest, aPluginListLaysTheSystemViewOutAfterTheListOncePerShareOfStrips)
{
    ListedSystem rig;
    const int plugins = 3 * ViewCommon::kStripsMadeAtOnce;
    rig.view->layouts = 0;
    rig.receive(plugins);
    EXPECT_EQ(rig.view->layouts, 0) << "laid out while the list was applied";

    for (int i = 0; i < 200 && static_cast<int>(rig.column().getStrips().size()) < plugins; ++i)
        pumpFor(20ms);
    pumpFor(100ms);
    ASSERT_EQ(static_cast<int>(rig.column().getStrips().size()), plugins);
    EXPECT_GE(rig.view->layouts, 1);
    EXPECT_LE(rig.view->layouts, plugins / ViewCommon::kStripsMadeAtOnce);

    // All placed, left to right in the list's order.
    const auto& strips = rig.column().getStrips();
    for (size_t i = 1; i < strips.size(); ++i)
        EXPECT_GE(strips[i].meter->getX(), strips[i - 1].meter->getRight()) << "strip " << i;

    // A second list with one plug-in fewer: the strip goes, and the view lays out once for it.
    rig.view->layouts = 0;
    rig.receive(plugins - 1);
    EXPECT_EQ(rig.view->layouts, 0);
    pumpFor(200ms);
    EXPECT_EQ(static_cast<int>(rig.column().getStrips().size()), plugins - 1);
    EXPECT_EQ(rig.view->layouts, 1);
}

TEST(LargeSessionGuiTest, aPluginsStateCollapseAndColoursRepaintItsOwnStripOnly)
{
    ViewRig rig;
    TestWindow window(400, 400);
    std::vector<std::unique_ptr<MeterWithLabel>> strips;
    std::vector<RepaintCounter*> counters;
    for (int p = 1; p <= 3; ++p)
    {
        rig.plugin(1, p, "Track " + std::to_string(p));
        strips.push_back(std::make_unique<MeterWithLabel>(nullptr, rig.config, "Track", ModelRig::deviceId(1),
                                                          ModelRig::pluginId(p), rig.scaler));
        strips.back()->setBounds((p - 1) * 120, 0, 100, 360);
        window.addAndMakeVisible(*strips.back());
        counters.push_back(new RepaintCounter(*strips.back()));
        strips.back()->setCachedComponentImage(counters.back());
    }
    auto* second = rig.config.getPlugin(ModelRig::pluginId(2));
    auto repaints = [&counters]
    {
        std::vector<int> counts;
        for (auto* c : counters)
            counts.push_back(std::exchange(c->repaints, 0));
        return counts;
    };
    repaints();

    second->getTree().setProperty(Ids::pluginMuted, true, nullptr);
    auto counts = repaints();
    EXPECT_GT(counts[1], 0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[2], 0);

    second->getTree().setProperty(Ids::pluginCollapsed, true, nullptr);
    counts = repaints();
    EXPECT_GT(counts[1], 0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[2], 0);

    const auto& definitions = QVRColours::gradientDefinitions_;
    ASSERT_GE(definitions.size(), 2u);
    second->setColor(std::get<2>(definitions[1]));
    counts = repaints();
    EXPECT_GT(counts[1], 0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[2], 0);
    EXPECT_EQ(strips[1]->getMeter()->meterBars[0]->gradientIndex,
              static_cast<int>(std::get<0>(definitions[1])));

    for (auto& strip : strips)
        strip->setCachedComponentImage(nullptr);
}

TEST(LargeSessionGuiTest, aStripOnItsOwnNodeStillLetsItsSourceGoWhenThePluginLeavesItsSystem)
{
    ViewRig rig;
    auto* kick = rig.plugin(1, 1, "Kick");
    rig.plugin(1, 2, "Snare");
    MeterWithLabel strip(nullptr, rig.config, "Kick", ModelRig::deviceId(1), ModelRig::pluginId(1),
                         rig.scaler);
    ASSERT_NE(strip.getMeter()->getSource(), nullptr);

    // Another plug-in's node leaving changes nothing; its own node leaving detaches the meter,
    // though the plug-in (and its source) still exist.
    auto system = rig.config.getDevice(ModelRig::deviceId(1))->getTree();
    system.removeChild(rig.config.getPlugin(ModelRig::pluginId(2))->getTree(), nullptr);
    EXPECT_NE(strip.getMeter()->getSource(), nullptr);
    system.removeChild(kick->getTree(), nullptr);
    EXPECT_EQ(strip.getMeter()->getSource(), nullptr);
}
