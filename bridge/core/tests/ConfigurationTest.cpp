/*
 * Builds a ModelRig in each test, adds systems and plug-ins to its configuration, and compares two
 * views of the same state: the objects handed out by getDevice, getPlugin and getLevelSource, and
 * the nodes under config.tree_. Settings are written through rig.settingsFile, and the level
 * sources are then read to see that the value reached them. The helpers at the top turn trees into
 * comparable strings and lists and record listener calls. A system has to be added before its
 * plug-ins, because a plug-in for an unknown system creates nothing.
 */
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/HoldTimes.h"
#include "bridge/core/TreeIds.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "foundation/DeviceData.h"
#include "foundation/Ids.h"
#include "metering/MeterTypes.h"
#include "testing/ForkedChild.h"

// The configuration tree and its objects: systems, plug-ins, their nodes and level sources,
// and what the settings do to them.

using model_test::ModelRig;
using model_test::RecordingMeterFeed;

namespace
{
// Matches do not overlap: the search goes on behind the whole hit, so "aa" counts once in "aaa".
// The part must not be empty, since an empty one is found again at the same place and the loop
// would not end.
size_t countOccurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// No header and a single line, so a whole tree can be compared with a plain string literal. The
// tree must be valid: createXml gives a null pointer for an invalid one, and the result is
// dereferenced at once.
std::string xmlOf(const juce::ValueTree& tree)
{
    return tree.createXml()
        ->toString(juce::XmlElement::TextFormat().withoutHeader().singleLine())
        .toStdString();
}

// Names come in the order in which the node holds them, so comparing the list checks the order of
// writing as well as the set of names.
std::vector<std::string> propertyNames(const juce::ValueTree& node)
{
    std::vector<std::string> names;
    for (int i = 0; i < node.getNumProperties(); ++i)
        names.push_back(node.getPropertyName(i).toString().toStdString());
    return names;
}

// Counts the change messages of a broadcaster once they are delivered.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter(juce::ChangeBroadcaster& b) : broadcaster(b)
    {
        broadcaster.addChangeListener(this);
    }
    // The broadcaster is held by reference and used once more here, so it has to outlive the
    // counter. In a test the counter is therefore declared after the rig.
    ~ChangeCounter() override { broadcaster.removeChangeListener(this); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    // A change message is only queued when it is sent, and sends that are still waiting merge into
    // one callback. Dispatching here delivers a waiting one without a running message loop, so a
    // count of 1 means one or more sends before this call.
    int delivered()
    {
        broadcaster.dispatchPendingMessages();
        return count;
    }
    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

// Hears the property changes of one node.
struct PropertyLog : juce::ValueTree::Listener
{
    // JUCE keeps listeners with the ValueTree handle they were added to, not with the shared node.
    // The handle therefore has to be kept as a member; a temporary one would take the registration
    // with it.
    explicit PropertyLog(juce::ValueTree t) : tree(std::move(t)) { tree.addListener(this); }
    ~PropertyLog() override { tree.removeListener(this); }
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property) override
    {
        // Changes in child nodes bubble up to this listener too. Comparing trees compares the node
        // they refer to, not its content, so a child's changes are left out.
        if (node == tree)
            names.push_back(property.toString().toStdString());
    }
    juce::ValueTree tree;
    std::vector<std::string> names;
};

class ConfigurationTest : public ::testing::Test
{
protected:
    // Runs before each test body, so the colours are set up before a rig adds a plug-in and before
    // gradientDefinitions_.at(0) is read.
    void SetUp() override { QVRColours::initMeterColors(); }
};
} // namespace

TEST_F(ConfigurationTest, aNewConfigurationIsARootWithAnEmptyScaleAndUniverseList)
{
    ModelRig rig;
    EXPECT_EQ(xmlOf(rig.config.tree_),
              "<configuration><meterScaling/><universalPluginList/></configuration>");
    EXPECT_TRUE(rig.config.devices_.empty());
    EXPECT_FALSE(rig.config.updatingPlugins_);
    EXPECT_EQ(rig.config.getBallisticsType(), 2u); // the setting's default
    EXPECT_EQ(rig.config.getFileExtension(), ".qvrcfg");
    // Unset root properties read as empty values.
    EXPECT_EQ(rig.config.configurationName_.get().toString(), "");
    EXPECT_EQ(static_cast<int>(rig.config.windowWidth_.get()), 0);

    // The value is stored before the second configuration is built, so the test covers what
    // construction picks up, not a later change of the setting.
    model_test::SettingsFile settings;
    settings.file.setValue("BallisticsType", 16);
    Configuration withSetting(nullptr, ".qvrtmp", settings.settings);
    EXPECT_EQ(withSetting.getBallisticsType(), 16u);
}

// Follows one addPlugin call from three sides: the property messages sent while it runs, the
// finished node with its colour child and universe entry, and the level source with its starting
// values.
TEST_F(ConfigurationTest, addPluginAppendsAFullNodeAColourAndAUniverseEntry)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "Stage Left");
    std::vector<std::string> arrivals;
    PropertyLog deviceLog(rig.config.getDevice(ModelRig::deviceId(1))->getTree());
    // Sits on the root and hears the new plug-in's properties bubble up. This only works if the
    // node is already attached when they are set, which is how the order of attaching and writing
    // becomes visible.
    struct ChildLog : juce::ValueTree::Listener
    {
        std::vector<std::string>* out;
        void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& p) override
        {
            // Filters by type because the node does not exist yet when the listener is added. The
            // universe entry has the same type, so arrivals can equal the expected order only if
            // that entry's pluginID is set before it joins the tree.
            if (node.hasType(Ids::plugin))
                out->push_back(p.toString().toStdString());
        }
    } childLog;
    childLog.out = &arrivals;
    rig.config.tree_.addListener(&childLog);

    Plugin* plugin = rig.addPlugin(1, 7, "Kick In");
    // The tree holds a plain pointer to childLog, which is destroyed before the rig, so it has to
    // be taken off by hand.
    rig.config.tree_.removeListener(&childLog);
    ASSERT_NE(plugin, nullptr);

    std::cout << xmlOf(rig.config.tree_).substr(0, 600) << "...\n";
    const auto node = plugin->getTree();
    EXPECT_EQ(node.getParent(), rig.config.getDevice(ModelRig::deviceId(1))->getTree());
    // The strings have to match the stored names letter for letter, plugintSoloed included, and in
    // this order.
    const std::vector<std::string> order = {"pluginID",
                                            "pluginName",
                                            "pluginIsVisible",
                                            "pluginZoom",
                                            "pluginCollapsed",
                                            "pluginChannelFormat",
                                            "pluginRecordEnabled",
                                            "pluginRecordEnabledSafe",
                                            "pluginInputMonitoringOn",
                                            "plugintSoloed",
                                            "pluginSoloedSafe",
                                            "pluginMuted"};
    EXPECT_EQ(propertyNames(node), order);
    // Listeners see each property arrive after the node joined its system.
    EXPECT_EQ(arrivals, order);
    EXPECT_EQ(node[Ids::pluginID].toString(), juce::String(ModelRig::pluginId(7).toString()));
    EXPECT_EQ(node[Ids::pluginName].toString(), "Kick In");
    EXPECT_EQ(static_cast<int>(node[Ids::pluginChannelFormat]), 1);

    ASSERT_EQ(node.getNumChildren(), 1);
    EXPECT_TRUE(node.getChild(0).hasType(Ids::meterColor));
    // Compares content, not identity: the plug-in's colour child has to equal the first gradient
    // definition.
    EXPECT_TRUE(compare(node.getChild(0), std::get<2>(QVRColours::gradientDefinitions_.at(0))));
    EXPECT_GT(node.getChild(0).getNumChildren(), 1);

    const auto universe = rig.config.tree_.getChildWithName(Ids::universalPluginList);
    ASSERT_EQ(universe.getNumChildren(), 1);
    // The universe entry carries the id alone, as 32 upper-case digits; name and format live only
    // in the node under the system.
    EXPECT_EQ(xmlOf(universe.getChild(0)), "<plugin pluginID=\"A0000000000000000000000000000007\"/>");

    auto* source = plugin->getLevelSource();
    EXPECT_EQ(source->getNumChannels(), 1u);
    EXPECT_EQ(source->peakHoldSamples, 144000u);
    EXPECT_EQ(source->clipHoldSamples, 144000u);
    // The source has one channel, yet record 63 has the hold time as well, so a wider format set
    // later finds its records prepared.
    EXPECT_EQ(source->channels[63].clipHoldSamples, 144000u);
    EXPECT_EQ(source->meterTypes, 2u);
    EXPECT_EQ(plugin->getBallisticsType(), 2u);
}

// Covers the three ways in which addPlugin finds something other than a clean start: no such
// system, a plug-in that already exists, and a root without a universe list.
TEST_F(ConfigurationTest, addPluginForAnUnknownSystemOrAKnownIdChangesNoObject)
{
    ModelRig rig;
    rig.config.addPlugin(ModelRig::deviceId(9), ModelRig::pluginId(1), "Lost");
    EXPECT_EQ(rig.config.getPlugin(ModelRig::pluginId(1)), nullptr);
    EXPECT_EQ(rig.config.universalPluginList_.getNumChildren(), 0);

    rig.config.addDevice(ModelRig::deviceId(1), "A");
    Plugin* first = rig.addPlugin(1, 1, "Vox");
    // Gives the plug-in a state that differs from a new one's, so that a rebuilt object would show
    // up as a lost stereo format.
    first->setAudioChannelSetFormat(kFormat_Stereo);
    // The universe entry went away (the plug-in left the universe view) and comes back.
    rig.config.universalPluginList_.removeAllChildren(nullptr);
    Plugin* again = rig.addPlugin(1, 1, "Other name");
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->getName(), "Vox");
    EXPECT_EQ(again->getAudioChannelSetFormat(), kFormat_Stereo);
    // The second call made no second object; it only put the missing universe entry back.
    EXPECT_EQ(rig.config.getDevice(ModelRig::deviceId(1))->getPlugins().size(), 1u);
    EXPECT_EQ(rig.config.universalPluginList_.getNumChildren(), 1);

    // Without a universe list the first plug-in makes one as the root's last child.
    rig.config.tree_.removeChild(rig.config.tree_.getChildWithName(Ids::universalPluginList), nullptr);
    // The list node was taken out of the root, so universalPluginList_ must end up referring to
    // the newly made one. Otherwise later entries would land in a node that is no longer part of
    // the tree.
    rig.addPlugin(1, 2, "Bass");
    const auto last = rig.config.tree_.getChild(rig.config.tree_.getNumChildren() - 1);
    EXPECT_TRUE(last.hasType(Ids::universalPluginList));
    EXPECT_EQ(last, rig.config.universalPluginList_);
    // One entry, for "Bass": the new list is not filled again with "Vox", which was added before.
    EXPECT_EQ(last.getNumChildren(), 1);
}

// Stands for a loaded configuration: the nodes are in the tree before any system or plug-in is
// announced. Announcing them must attach objects to these nodes and keep the stored values over
// the announced ones.
TEST_F(ConfigurationTest, storedNodesAreAdoptedUnchanged)
{
    ModelRig rig;
    auto stored = juce::ValueTree::fromXml(
        "<device deviceID=\"D0000000000000000000000000000001\" deviceName=\"Stored name\" "
        "deviceIsVisible=\"0\">"
        "<plugin pluginID=\"a0000000000000000000000000000003\" pluginName=\"Stored plug\" "
        "pluginChannelFormat=\"8\"/>"
        "<plugin pluginID=\"A000000000000000000000000000004\" pluginName=\"Short id\"/>"
        "</device>");
    rig.config.tree_.appendChild(stored, nullptr);

    rig.config.addDevice(ModelRig::deviceId(1), "Announced name");
    Device* device = rig.config.getDevice(ModelRig::deviceId(1));
    ASSERT_NE(device, nullptr);
    // Equality of trees means the same node here, so a copy with equal content would fail.
    EXPECT_EQ(device->getTree(), stored);
    EXPECT_EQ(device->getName(), "Stored name");
    // The scale, the universe list and the stored system: a fourth child would mean that a second
    // node was made for the same system.
    EXPECT_EQ(rig.config.tree_.getNumChildren(), 3);

    // Lower-case digits read as the same id; the format of the stored node sets the count.
    Plugin* adopted = rig.addPlugin(1, 3, "Announced");
    EXPECT_EQ(adopted->getTree(), stored.getChild(0));
    EXPECT_EQ(adopted->getName(), "Stored plug");
    // The stored pluginChannelFormat of 8 gives six channels. A plug-in created from nothing
    // starts with one, so the stored format was applied during adoption.
    EXPECT_EQ(adopted->getLevelSource()->getNumChannels(), 6u);
    EXPECT_EQ(stored.getChild(0).getNumChildren(), 0); // no colour added to a stored node

    // A 31-digit id is the null id: it matches nothing, so a new node is made.
    Plugin* fresh = rig.addPlugin(1, 4, "New");
    EXPECT_NE(fresh->getTree(), stored.getChild(1));
    // Two stored plug-ins and the new one; the node with the unreadable id is neither reused nor
    // removed.
    EXPECT_EQ(stored.getNumChildren(), 3);
    EXPECT_TRUE(TreeIds::read<PluginID>(stored.getChild(1), Ids::pluginID).isNull());
}

// Both mistakes, adding a known system and removing an unknown one, have to be reported in the
// trace and must leave the configuration as it was.
TEST_F(ConfigurationTest, addingASystemTwiceIsTracedOnceAndKeepsOneSystem)
{
    const auto trace = testing_support::traceOf(
        []
        {
            ModelRig rig;
            rig.config.addDevice(ModelRig::deviceId(1), "First");
            rig.config.addDevice(ModelRig::deviceId(1), "Second");
            rig.config.removeDevice(ModelRig::deviceId(5));
            // No expectation is used inside the traced function; a wrong state ends the process at
            // once with _exit(3). Three children are the scale, the universe list and the one
            // system.
            if (rig.config.devices_.size() != 1 || rig.config.tree_.getNumChildren() != 3 ||
                rig.config.getDevice(ModelRig::deviceId(1))->getName() != "First")
                _exit(3);
        });
    // The message names the system that is already there, so it says First and not the rejected
    // Second.
    const std::string added =
        "Configuration::addDevice - error adding existing device First D0000000000000000000000000000001";
    EXPECT_EQ(countOccurrences(trace, added), 1u) << trace;
    EXPECT_NE(
        trace.find("Configuration::removeDevice - error no device found D0000000000000000000000000000005"),
        std::string::npos)
        << trace;
}

// The ids are added as 2, then 1, so that a list sorted by id could not pass for one in order of
// arrival.
TEST_F(ConfigurationTest, newSystemNodeCarriesIdNameAndVisibilityInOrder)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(2), "Pro Tools A");
    rig.config.addDevice(ModelRig::deviceId(1), "Pro Tools B");
    EXPECT_EQ(rig.config.getDevices(), (std::vector<DeviceID>{ModelRig::deviceId(2), ModelRig::deviceId(1)}));
    // Children 0 and 1 are the scale and the universe list, which makes index 2 the system added
    // first.
    const auto node = rig.config.tree_.getChild(2);
    EXPECT_EQ(propertyNames(node), (std::vector<std::string>{"deviceID", "deviceName", "deviceIsVisible"}));
    EXPECT_EQ(xmlOf(node), "<device deviceID=\"D0000000000000000000000000000002\" deviceName=\"Pro Tools A\" "
                           "deviceIsVisible=\"1\"/>");
    const auto* device = rig.config.getDevice(ModelRig::deviceId(2));
    EXPECT_EQ(device->getKind(), 0u);
    EXPECT_EQ(device->getTransportState(), 1u);
    EXPECT_EQ(rig.config.getDevice(ModelRig::deviceId(3)), nullptr);
}

// Runs each mode through both ways: the direct conversion in HoldTimes, and a setting change that
// has to reach plug-ins in two different systems.
TEST_F(ConfigurationTest, holdTimesFollowTheHoldModesAndReachEveryPlugin)
{
    struct Case
    {
        int mode;
        uint64_t samples;
    };
    // Samples count at 48 kHz, so 518400000 is three hours, 144000 three seconds, 48000 one second
    // and 24000 half a second. Modes 0 and 7, on either side of 1 to 6, give the same three
    // seconds as mode 2.
    const Case cases[] = {{1, 518400000}, {2, 144000}, {3, 0},      {4, 518400000},
                          {5, 48000},     {6, 24000},  {7, 144000}, {0, 144000}};

    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "A");
    rig.config.addDevice(ModelRig::deviceId(2), "B");
    std::vector<Plugin*> plugins = {rig.addPlugin(1, 1, "a"), rig.addPlugin(2, 2, "b")};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(HoldTimes::samplesForMode(c.mode), c.samples);
        // Peak and clip modes are independent: the clip mode stays the other way round.
        rig.settingsFile.set("PeakHold", c.mode);
        // Picks a clip mode whose time differs from the peak time in every pass: 0 samples as a
        // rule, and 48000 when the peak itself has 0. Mixing up the two settings would therefore
        // fail each time.
        rig.settingsFile.set("ClipIndicator", c.mode == 3 ? 5 : 3);
        for (auto* plugin : plugins)
        {
            auto* source = plugin->getLevelSource();
            EXPECT_EQ(source->peakHoldSamples, c.samples);
            EXPECT_EQ(source->channels[0].peakHoldSamples, c.samples);
            EXPECT_EQ(source->channels[63].peakHoldSamples, c.samples);
            EXPECT_EQ(source->clipHoldSamples, c.mode == 3 ? 48000u : 0u);
        }
        // A plug-in added now starts with the current times.
        Plugin* late = rig.addPlugin(1, 100 + c.mode, "late");
        // The ids 100 to 107 are new in each pass, so a new object is made each time. Record 5
        // lies beyond its single channel and must still have the current time.
        EXPECT_EQ(late->getLevelSource()->channels[5].peakHoldSamples, c.samples);
    }
}

// The new value has to travel from the setting to the configuration, on to each system and down to
// each record of each level source.
TEST_F(ConfigurationTest, aBallisticsTypeChangeReachesEverySystemAndLevelSource)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "A");
    rig.config.addDevice(ModelRig::deviceId(2), "B");
    std::vector<Plugin*> plugins = {rig.addPlugin(1, 1, "a"), rig.addPlugin(1, 2, "b"),
                                    rig.addPlugin(2, 3, "c")};
    // One source is made wider than the others, so the change is checked on sources with different
    // channel counts.
    plugins[0]->setAudioChannelSetFormat(kFormat_7_1);

    rig.settingsFile.set("BallisticsType", 4);
    EXPECT_EQ(rig.config.getBallisticsType(), 4u);
    for (const auto& device : rig.config.devices_)
        EXPECT_EQ(device->getBallisticsType(), 4u);
    for (auto* plugin : plugins)
    {
        auto* source = plugin->getLevelSource();
        EXPECT_EQ(source->meterTypes, 4u);
        // Walks all records, not just those within the channel count, because a later format
        // change can bring the others into use.
        for (const auto& record : source->channels)
            EXPECT_EQ(record.meterTypes, 4u);
        EXPECT_EQ(plugin->getBallisticsType(), 2u); // the plug-in's own value stays
    }
    // A system added later takes the new value, and so do its plug-ins.
    rig.config.addDevice(ModelRig::deviceId(3), "C");
    // Covers the path without a setting change: the plug-in has to get the value through its new
    // system when it is added.
    EXPECT_EQ(rig.addPlugin(3, 9, "d")->getLevelSource()->meterTypes, 4u);
}

// One plug-in goes through all formats in turn, so each pass starts from the previous width rather
// than from a new object.
TEST_F(ConfigurationTest, aChannelFormatSetsTheChannelCountAndTheNode)
{
    struct Case
    {
        AudioChannelSetFormat format;
        unsigned int channels;
    };
    // The unknown format comes last, straight after 64 channels. It must bring the count back down
    // to 1, which shows that the count is not just kept at the largest width seen.
    const Case cases[] = {{kFormat_Mono, 1},         {kFormat_Stereo, 2},   {kFormat_5_1, 6},
                          {kFormat_7_0_SDDS, 7},     {kFormat_7_1_SDDS, 8}, {kFormat_9_1_6, 16},
                          {kFormat_Ambisonics7, 64}, {kFormat_Unknown, 1}};
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "A");
    Plugin* plugin = rig.addPlugin(1, 1, "a");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.format));
        plugin->setAudioChannelSetFormat(c.format);
        EXPECT_EQ(plugin->getLevelSource()->getNumChannels(), c.channels);
        EXPECT_EQ(static_cast<int>(plugin->getTree()[Ids::pluginChannelFormat]), static_cast<int>(c.format));
        EXPECT_EQ(plugin->getAudioChannelSetFormat(), c.format);
    }
    // The loop ended on the unknown format, so a format with a channel 3 has to be set again
    // before its name is asked for.
    plugin->setAudioChannelSetFormat(kFormat_5_1);
    EXPECT_EQ(plugin->getChannelName(3), juce::String(getChannelName(kFormat_5_1, 3)));
}

// The colour is a child node, not a property, yet a listener that only hears property changes must
// learn of it. The test checks the child and that signal separately.
TEST_F(ConfigurationTest, setColorMakesTheColourChildWhenMissingAndTellsTheNodesListeners)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "A");
    Plugin* plugin = rig.addPlugin(1, 1, "a");
    // A new plug-in already has a colour child. Removing it forces setColor to make one, the case
    // of a stored node without a colour.
    plugin->getTree().removeChild(plugin->getTree().getChildWithName(Ids::meterColor), nullptr);
    ASSERT_EQ(plugin->getTree().getNumChildren(), 0);

    const auto colour = QVRColours::makeGradientTree({{0.0f, juce::Colour(0xffff0000)},
                                                      {-20.0f, juce::Colour(0xff00ff00)},
                                                      {-100.0f, juce::Colour(0xff0000ff)}});
    PropertyLog log(plugin->getTree());
    plugin->setColor(colour);

    ASSERT_EQ(plugin->getTree().getNumChildren(), 1);
    const auto child = plugin->getTree().getChild(0);
    EXPECT_TRUE(child.hasType(Ids::meterColor));
    EXPECT_TRUE(compare(child, colour));
    // Just one message with the child's name, sent for the plug-in's own node. Changes inside the
    // colour child report that child as their node, and the log leaves them out.
    EXPECT_EQ(log.names, std::vector<std::string>{"meterColor"});
    // The message is a signal only; no property of that name may be left behind in the node.
    EXPECT_FALSE(plugin->getTree().hasProperty(Ids::meterColor));

    // A second colour replaces the stops of the same child.
    const auto other = QVRColours::makeGradientTree({{0.0f, juce::Colour(0xff123456)}});
    plugin->setColor(other);
    ASSERT_EQ(plugin->getTree().getNumChildren(), 1);
    EXPECT_TRUE(compare(plugin->getTree().getChild(0), other));
}

// Follows a removal while it runs and afterwards: the updating flag has to be up while nodes leave
// the tree and down again at the end, and the other system must not be affected.
TEST_F(ConfigurationTest, removingASystemTakesItsNodeAndPluginsAndSendsOneChangeMessage)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "A");
    rig.config.addDevice(ModelRig::deviceId(2), "B");
    rig.addPlugin(1, 1, "a");
    // A weak reference turns null when its source is deleted, so the deletion can be checked later
    // without touching freed memory.
    juce::WeakReference<LevelMeterSource> source = rig.addPlugin(1, 2, "b")->getLevelSource();
    rig.addPlugin(2, 3, "c");

    ChangeCounter changes(rig.config);
    bool flagSeenDuringRemoval = false;
    struct RemovalLog : juce::ValueTree::Listener
    {
        Configuration* config;
        bool* seen;
        // Called in the middle of the removal, the only moment at which the flag can be seen
        // raised. Earlier sightings are kept, so a later callback with the flag down does not
        // erase them.
        void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override
        {
            *seen = *seen || config->updatingPlugins_;
        }
    } removalLog;
    removalLog.config = &rig.config;
    removalLog.seen = &flagSeenDuringRemoval;
    rig.config.tree_.addListener(&removalLog);
    rig.config.removeDevice(ModelRig::deviceId(1));
    // The log is destroyed before the rig, so the tree must not keep a pointer to it.
    rig.config.tree_.removeListener(&removalLog);

    EXPECT_TRUE(flagSeenDuringRemoval);
    EXPECT_FALSE(rig.config.updatingPlugins_);
    // Removing a system with two plug-ins leads to a single delivery, not to one for each object.
    EXPECT_EQ(changes.delivered(), 1);
    EXPECT_EQ(rig.config.getDevices(), std::vector<DeviceID>{ModelRig::deviceId(2)});
    // The scale, the universe list and system B are left.
    EXPECT_EQ(rig.config.tree_.getNumChildren(), 3);
    EXPECT_EQ(rig.config.getPlugin(ModelRig::pluginId(1)), nullptr);
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_NE(rig.config.getPlugin(ModelRig::pluginId(3)), nullptr);
    // The universe entries of removed plug-ins stay for the client manager to take out.
    EXPECT_EQ(rig.config.universalPluginList_.getNumChildren(), 3);
}

// The answer tells whether something was removed: false for an id that was never there, and false
// again for one that has already gone.
TEST_F(ConfigurationTest, removingAPluginTakesItsNodeOut)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "A");
    rig.addPlugin(1, 1, "a");
    rig.addPlugin(1, 2, "b");
    Device* device = rig.config.getDevice(ModelRig::deviceId(1));
    EXPECT_FALSE(device->removePlugin(ModelRig::pluginId(9)));
    EXPECT_TRUE(device->removePlugin(ModelRig::pluginId(1)));
    EXPECT_FALSE(device->removePlugin(ModelRig::pluginId(1)));
    EXPECT_EQ(device->getPlugins(), std::vector<PluginID>{ModelRig::pluginId(2)});
    ASSERT_EQ(device->getTree().getNumChildren(), 1);
    EXPECT_EQ(TreeIds::read<PluginID>(device->getTree().getChild(0), Ids::pluginID), ModelRig::pluginId(2));
}

// Writes a scale, reads it back and then replaces it with a shorter one, so that neither the node
// nor the caller's list may keep old marks.
TEST_F(ConfigurationTest, meterScalingIsWrittenAndReadAsMarks)
{
    ModelRig rig;
    std::vector<TickMarkData> marks;
    rig.config.getMeterScaling(marks);
    EXPECT_TRUE(marks.empty());

    const std::vector<TickMarkData> scale = {{0.0f, "0", 0.0f}, {-18.0f, "Ref", 0.4f}, {-100.0f, "", 1.0f}};
    rig.config.setMeterScaling(scale);
    // The marks go into the existing first child, so the member and the tree still refer to the
    // same node after writing.
    EXPECT_EQ(rig.config.meterScaling_, rig.config.tree_.getChild(0));
    EXPECT_EQ(rig.config.meterScaling_.getNumChildren(), 3);
    EXPECT_EQ(propertyNames(rig.config.meterScaling_.getChild(1)),
              (std::vector<std::string>{"levelDb", "customLabel", "scaleFactor"}));
    // Starts from a list with an old mark in it: reading has to replace the content, since
    // appending would give four marks instead of three.
    marks = {{5.0f, "old", 0.5f}};
    rig.config.getMeterScaling(marks);
    EXPECT_EQ(marks, scale);

    rig.config.setMeterScaling({{-6.0f, "", 0.2f}});
    rig.config.getMeterScaling(marks);
    // Three marks were stored before, so a size of 1 shows that the old ones were cleared. It is
    // an assertion because marks[0] is read next.
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].levelDb, -6.0f);
}

TEST_F(ConfigurationTest, destructionTakesEverySourceOutOfTheAudioCallbackBeforeDeletingAny)
{
    // Declared outside the inner scope so that it outlives the rig; the sources leave its list
    // during the rig's destruction, and the counts are read after that.
    RecordingMeterFeed feed;
    {
        ModelRig rig(&feed);
        rig.config.addDevice(ModelRig::deviceId(1), "Pro Tools");
        rig.config.addDevice(ModelRig::deviceId(2), "Audio interface");
        rig.config.getDevice(ModelRig::deviceId(2))->setKind(DeviceData::kDeviceType_AudioInterface);
        rig.addPlugin(1, 1, "remote");
        // Makes the plug-ins 10 to 13 and lists each one's source with the feed. The plug-in
        // "remote" of the first system is never listed, so it plays no part in the counts.
        for (int i = 0; i < 4; ++i)
        {
            Plugin* meter = rig.addPlugin(2, 10 + i, "input");
            meter->setAudioChannelSetFormat(kFormat_Stereo);
            feed.addLevelMeterSource(meter->getLevelSource());
        }
        // A meter taken out on its own leaves the list before its source goes.
        EXPECT_TRUE(rig.config.getDevice(ModelRig::deviceId(2))->removePlugin(ModelRig::pluginId(13)));
        EXPECT_EQ(feed.removals, 1);
        EXPECT_EQ(feed.listed.size(), 3u);
    }
    // One removal by hand and three during destruction. Each listed source is taken out exactly
    // once.
    EXPECT_EQ(feed.removals, 4);
    // A source deleted while still listed would leave the feed with a pointer to a dead object, so
    // leaving the list has to come first.
    EXPECT_EQ(feed.deletedWhileListed, 0);
    EXPECT_TRUE(feed.listed.empty());
    for (const auto& ref : feed.everListed)
        EXPECT_EQ(ref.get(), nullptr);
}

// Keeps the look-up by id in step with the list of plug-ins through every kind of change, checking
// the whole system after each step.
TEST_F(ConfigurationTest, aPluginIsFoundByItsIdThroughAdditionsRemovalsRenamesAndMoves)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "A");
    rig.config.addDevice(ModelRig::deviceId(2), "B");
    for (int p = 1; p <= 4; ++p)
        rig.addPlugin(1, p, "p" + std::to_string(p));
    rig.addPlugin(2, 9, "other");
    Device* device = rig.config.getDevice(ModelRig::deviceId(1));
    auto found = [&](int p) { return device->findPlugin(ModelRig::pluginId(p)); };
    // Takes the list of objects as the truth and asks the look-up for each id in it, so an entry
    // that is missing or points to another object is caught at the step that caused it.
    auto check = [&](const char* step)
    {
        // Every listed plug-in is found as itself; nothing else is.
        for (const auto& plugin : device->getPluginObjects())
            EXPECT_EQ(device->findPlugin(plugin->getID()), plugin.get()) << step;
        EXPECT_EQ(found(9), nullptr) << step << ": another system's plug-in";
    };
    check("added");
    // The order becomes 4, 1, 2, 3, so the object at index 1 renamed next is plug-in 1. Neither
    // position nor name may influence the look-up.
    device->movePluginBefore(ModelRig::pluginId(4), ModelRig::pluginId(1));
    device->getPluginObjects()[1]->setName("renamed");
    check("moved and renamed");
    EXPECT_EQ(device->getPluginObjects().front()->getID(), ModelRig::pluginId(4));

    Plugin* second = found(2);
    const PluginID linkId = device->addLinkedPlugin(ModelRig::pluginId(7), found(1), second);
    // The rest of the test goes by the returned id, not by the 7 passed in, so a null id would
    // make the later checks meaningless.
    ASSERT_FALSE(linkId.isNull());
    check("linked");
    EXPECT_NE(device->findPlugin(linkId), nullptr);

    // A removal takes the plug-in out of the look-up, and the link left with one member too.
    EXPECT_TRUE(device->removePlugin(ModelRig::pluginId(2)));
    EXPECT_EQ(found(2), nullptr);
    // The link joined plug-ins 1 and 2. With 2 gone it has one member left and must disappear by
    // itself.
    EXPECT_EQ(device->findPlugin(linkId), nullptr);
    check("removed");

    // The same id again is the new object.
    Plugin* again = rig.addPlugin(1, 2, "back");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(found(2), again);
    check("added again");
    rig.config.removeDevice(ModelRig::deviceId(2));
    check("other system gone");
    // Four started, the link made five, removing plug-in 2 and with it the link left three, and
    // adding 2 again makes four.
    EXPECT_EQ(device->getPlugins().size(), 4u);
}
