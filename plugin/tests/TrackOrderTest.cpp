// The instance list follows the host session's track list that the helper reports: order by
// the host's track name (exact match only) and, when "FollowProToolsTrackColor" is on, the
// track colour's plain gradient. The track list is injected as the helper client's would be.
#include <gtest/gtest.h>

#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "helper/QVKCommands.h"
#include "plugin/HelperClient.h"
#include "plugin/tests/ProcessorTestSupport.h"

namespace
{
using plugin_test::ScopedDeviceSetting;

class TrackOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = MeterDataServer::getInstance();
        helper = HelperClient::getInstance();
        setTracks({});
    }

    void TearDown() override
    {
        setTracks({});
        instances.clear();
    }

    QVRMeterAudioProcessor& addOnTrack(const juce::String& hostTrack)
    {
        instances.push_back(std::make_unique<QVRMeterAudioProcessor>());
        juce::AudioProcessor::TrackProperties properties;
        properties.name = hostTrack;
        instances.back()->updateTrackProperties(properties);
        return *instances.back();
    }

    void setTracks(std::vector<std::pair<std::string, std::string>> namesAndColours)
    {
        std::vector<PTTrackInfo> tracks;
        for (auto& [name, colour] : namesAndColours)
        {
            PTTrackInfo track;
            track.name = name;
            track.colour = colour;
            tracks.push_back(track);
        }
        // As the helper client receives it from the helper.
        TesselMeterHelper::UpdateTrackInfo update;
        update.setNumTracks(static_cast<uint32_t>(tracks.size()));
        for (uint32_t i = 0; i < tracks.size(); ++i)
            update.setTrack(i, tracks[i]);
        helper->handleCommand(&update);
    }

    std::vector<std::string> order()
    {
        std::vector<std::string> names;
        for (const auto& id : server->pluginIDs())
            names.push_back(server->findPlugin(id)->processor->getHostTrackName().toStdString());
        return names;
    }

    MeterDataServer* server = nullptr;
    HelperClient* helper = nullptr;
    std::vector<std::unique_ptr<QVRMeterAudioProcessor>> instances;
};

struct OrderCase
{
    const char* name;
    std::vector<std::string> instanceTracks;
    std::vector<std::string> sessionTracks;
    bool reordered;
    std::vector<std::string> result;
};

class TrackOrderCases : public TrackOrderTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(TrackOrderCases, FollowsTheSessionOnlyWhenEveryInstanceHasItsOwnTrack)
{
    const auto& c = GetParam();
    for (const auto& track : c.instanceTracks)
        addOnTrack(track);
    std::vector<std::pair<std::string, std::string>> tracks;
    for (const auto& name : c.sessionTracks)
        tracks.emplace_back(name, "FF000000");
    setTracks(tracks);

    // The timer applies a new track list and announces a changed order.
    const int announcedBefore = server->getUpdatePluginsCount();
    helper->tracksChanged_ = true;
    server->timerCallback();
    EXPECT_FALSE(helper->tracksChanged_.load());
    EXPECT_EQ(order(), c.result);
    EXPECT_EQ(server->getUpdatePluginsCount() - announcedBefore, c.reordered ? 1 : 0);
    EXPECT_FALSE(server->updateTrackOrder()) << "a second pass finds nothing to change";
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TrackOrderCases,
    ::testing::Values(
        OrderCase{"Reordered", {"Bass", "Kick"}, {"Kick", "Snare", "Bass"}, true, {"Kick", "Bass"}},
        OrderCase{"AlreadyInOrder", {"Kick", "Bass"}, {"Kick", "Snare", "Bass"}, false, {"Kick", "Bass"}},
        OrderCase{"TwoInstancesOnOneTrack",
                  {"Bass", "Kick", "Kick"},
                  {"Kick", "Bass"},
                  false,
                  {"Bass", "Kick", "Kick"}},
        OrderCase{"CaseMatters", {"Bass", "Kick"}, {"kick", "Bass"}, false, {"Bass", "Kick"}},
        OrderCase{"EmptySession", {"Bass", "Kick"}, {}, false, {"Bass", "Kick"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackOrderTest, ACustomNameDoesNotChangeWhichTrackAnInstanceFollows)
{
    auto& vox = addOnTrack("Vox");
    addOnTrack("Bass");
    vox.setTrackName("Lead singer");
    setTracks({{"Bass", "FF000000"}, {"Vox", "FF000000"}});
    EXPECT_TRUE(server->updateTrackOrder());
    EXPECT_EQ(order(), (std::vector<std::string>{"Bass", "Vox"}));
}

TEST_F(TrackOrderTest, TrackColourGivesThePlainGradientOnlyWhenFollowingIsOn)
{
    auto& kick = addOnTrack("Kick");
    const auto colour = QVRColours::pt5;
    const auto colourText = juce::String::toHexString(static_cast<int>(colour.getARGB())).toUpperCase();
    setTracks({{"Kick", colourText.toStdString()}});

    juce::ValueTree before;
    kick.getPluginSettings().getPluginColor(before);
    const auto original = before.createCopy();

    server->syncPluginColorToPTTrackColor(kick.getPluginID());
    kick.getPluginSettings().getPluginColor(before);
    EXPECT_TRUE(compare(before, original)) << "following is off by default";

    ScopedDeviceSetting follow(DeviceSettings::sFollowProToolsTrackColorKey, true);
    server->syncPluginColorToPTTrackColor(kick.getPluginID());
    juce::ValueTree after;
    kick.getPluginSettings().getPluginColor(after);
    ASSERT_EQ(after.getNumChildren(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(juce::Colour::fromString(after.getChild(i).getProperty(Ids::color).toString()), colour);
    bool builtIn = false;
    for (unsigned i = 0; i < QVRColours::kNumBuiltInGradients; ++i)
        builtIn = builtIn || compare(std::get<2>(QVRColours::gradientDefinitions_[i]), after);
    EXPECT_TRUE(builtIn);

    // A colour text that is no number gives colour 0, which has no gradient: unchanged.
    setTracks({{"Kick", "not a colour"}});
    server->syncPluginColorToPTTrackColor(kick.getPluginID());
    juce::ValueTree unchanged;
    kick.getPluginSettings().getPluginColor(unchanged);
    EXPECT_TRUE(compare(unchanged, after));
}

// A VST3 host gives its track colours with the names: the meter takes the host's colour as
// long as the helper's session gives none for the track, and a colour the user chose stays
// until the host gives another.
TEST_F(TrackOrderTest, HostTrackColourColoursTheMeterWhereTheSessionGivesNone)
{
    const auto colourOf = [](QVRMeterAudioProcessor& instance)
    {
        juce::ValueTree colour;
        instance.getPluginSettings().getPluginColor(colour);
        return colour.createCopy();
    };
    const auto plain = [](juce::Colour colour) {
        return QVRColours::makeGradientTree({{0.0f, colour}, {-100.0f, colour}});
    };
    const auto tell = [](QVRMeterAudioProcessor& instance, const juce::String& name, juce::Colour colour)
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        properties.colour = colour;
        instance.updateTrackProperties(properties);
    };

    auto& kick = addOnTrack("Kick");
    const auto original = colourOf(kick);
    tell(kick, "Kick", {}); // no colour: transparent
    EXPECT_TRUE(compare(colourOf(kick), original));

    const juce::Colour ardourBlue(0xff3a7bd5u); // no built-in gradient has it
    tell(kick, "Kick", ardourBlue);
    EXPECT_TRUE(compare(colourOf(kick), plain(ardourBlue)));
    // The window can draw it: it is in the process's gradient list.
    bool listed = false;
    for (const auto& definition : QVRColours::gradientDefinitions_)
        listed = listed || compare(std::get<2>(definition), plain(ardourBlue));
    EXPECT_TRUE(listed);

    // The user picks another colour; a rename with the same track colour keeps it.
    kick.getPluginSettings().setPluginColor(std::get<2>(QVRColours::gradientDefinitions_[4]));
    tell(kick, "Kick In", ardourBlue);
    EXPECT_TRUE(compare(colourOf(kick), std::get<2>(QVRColours::gradientDefinitions_[4])));
    // A new track colour replaces it.
    tell(kick, "Kick In", QVRColours::pt5.withAlpha(0.5f));
    EXPECT_TRUE(compare(colourOf(kick), plain(QVRColours::pt5))) << "taken opaque";

    // With the session's colours followed and a session track of that name, the session wins.
    ScopedDeviceSetting follow(DeviceSettings::sFollowProToolsTrackColorKey, true);
    const auto sessionColour = QVRColours::pt9;
    setTracks(
        {{"Snare", juce::String::toHexString(static_cast<int>(sessionColour.getARGB())).toStdString()}});
    tell(kick, "Snare", ardourBlue.darker());
    EXPECT_TRUE(compare(colourOf(kick), plain(sessionColour)));
}
} // namespace
