// The track-order rule and the track colours on their own, without instances or a server.
#include <gtest/gtest.h>

#include "display/QVRColours.h"
#include "plugin/TrackOrder.h"

namespace
{
// Checks two pure rules by table and by direct call. Instance names and a session's track names go
// into the ordering rule, which answers with a permutation or with nothing; this helper turns the
// names into track records with only the name set. Colour texts are parsed to 32-bit values, and
// such a value is then looked up among the gradients.
std::vector<PTTrackInfo> tracks(std::vector<std::string> names)
{
    std::vector<PTTrackInfo> list;
    for (auto& name : names)
    {
        PTTrackInfo track;
        track.name = name;
        list.push_back(track);
    }
    return list;
}

using Order = std::optional<std::vector<size_t>>;

struct FollowCase
{
    const char* name;
    std::vector<std::string> instances;
    std::vector<std::string> session;
    // Instance indexes listed by new place, not new places listed by instance: C, A, B against
    // session A, B, C gives {1, 2, 0}, as A is instance 1. No value means keep the order, whether
    // it already fits or no full match exists.
    Order order;
};

class TrackOrderFollow : public ::testing::TestWithParam<FollowCase>
{
};

TEST_P(TrackOrderFollow, GivesANewOrderOnlyWhenEveryInstanceHasItsOwnTrack)
{
    const auto& c = GetParam();
    EXPECT_EQ(track_order::follow(c.instances, tracks(c.session)), c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TrackOrderFollow,
    ::testing::Values(FollowCase{"Reorders", {"Bass", "Kick"}, {"Kick", "Snare", "Bass"}, Order({1, 0})},
                      FollowCase{"AlreadyInOrder", {"Kick", "Bass"}, {"Kick", "Snare", "Bass"}, std::nullopt},
                      FollowCase{"TwoOnOneTrack", {"Kick", "Kick", "Bass"}, {"Bass", "Kick"}, std::nullopt},
                      FollowCase{"CaseMatters", {"Kick", "Bass"}, {"Bass", "kick"}, std::nullopt},
                      FollowCase{"EmptySession", {"Kick"}, {}, std::nullopt},
                      FollowCase{"TwoTracksOfOneName", {"Kick", "Bass"}, {"Kick", "Kick"}, std::nullopt},
                      FollowCase{"ThreeRotated", {"C", "A", "B"}, {"A", "B", "C"}, Order({1, 2, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackOrderColour, ColourTextsAndTheirPlainGradients)
{
    EXPECT_EQ(track_order::colourValue("FF102030"), 0xFF102030u);
    EXPECT_EQ(track_order::colourValue("ff102030"), 0xFF102030u);
    EXPECT_EQ(track_order::colourValue("1FF102030"), 0xFF102030u) << "the low 32 bits";
    EXPECT_EQ(track_order::colourValue("xyz"), 0u);
    EXPECT_EQ(track_order::colourValue(""), 0u);

    QVRColours::initMeterColors();
    const auto& definitions = QVRColours::gradientDefinitions_;
    bool foundPlain = false;
    // Bounded to the built-in entries, since the shared list can also hold gradients added for
    // host track colours.
    for (size_t i = 0; i < std::min<size_t>(definitions.size(), QVRColours::kNumBuiltInGradients); ++i)
    {
        const auto& stops = std::get<1>(definitions[i]);
        if (stops.size() == 2 && stops[0].second == stops[1].second)
        {
            EXPECT_TRUE(track_order::gradientFor(stops[0].second.getARGB()).isValid());
            foundPlain = true;
            break;
        }
    }
    // Without this, a list with no single-coloured two-stop gradient would pass with the lookup
    // never tried.
    EXPECT_TRUE(foundPlain);
    EXPECT_FALSE(track_order::gradientFor(0x01020304u).isValid());
}
} // namespace
