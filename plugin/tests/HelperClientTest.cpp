// The helper client without a network: what it makes of each helper command, the session
// start time table, and the instance count that starts and stops it.

#include <gtest/gtest.h>

#include <optional>

#include "helper/QVKCommands.h"
#include "plugin/HelperClient.h"
#include "plugin/tests/FakeHelper.h"

using namespace TesselMeterHelper;
using helper_test::track;

namespace
{
// One row of the table. An empty expected means the time is refused and yields no text at all,
// which differs from the dashes returned when all four fields are -1.
struct StartTimeCase
{
    int32_t timeCodeRateCode;
    // Signed, because -1 stands for a field that is not set. A row with only some fields at -1
    // expects a refusal.
    int32_t hours, minutes, seconds, frames;
    std::optional<std::string> expected;
};

// Rate codes as the helper sends them: 1 23.976, 3 25, 5 29.97 drop, 6 30, 7 30 drop,
// 13 60, 16 119.88; 0 and 20 are outside the table and read at 30 frames.
const StartTimeCase kStartTimes[] = {
    {6, -1, -1, -1, -1, "--:--:--:--"},
    {7, -1, -1, -1, -1, "--:--:--;--"},
    {5, -1, -1, -1, -1, "--:--:--;--"},
    {16, -1, -1, -1, -1, "--:--:--:---"},
    {6, 1, 2, 3, 4, "01:02:03:04"},
    {6, 25, 0, 0, 0, "01:00:00:00"},
    {6, 0, 0, 0, 29, "00:00:00:29"},
    {6, 0, 0, 0, 30, std::nullopt},
    {6, 0, 60, 0, 0, std::nullopt},
    {6, 0, 0, 60, 0, std::nullopt},
    {6, 1, -1, 0, 0, std::nullopt},
    {6, -1, -1, -1, 0, std::nullopt},
    {6, -2, 0, 0, 0, std::nullopt},
    {1, 0, 0, 0, 23, "00:00:00:23"},
    {1, 0, 0, 0, 24, std::nullopt},
    {3, 0, 0, 0, 24, "00:00:00:24"},
    {3, 0, 0, 0, 25, std::nullopt},
    {13, 0, 0, 0, 59, "00:00:00:59"},
    {16, 0, 0, 1, 119, "00:00:01:119"},
    {16, 0, 0, 1, 120, std::nullopt},
    // Drop-frame: frames 0 and 1 do not exist at the start of a minute not divisible by 10.
    {7, 0, 1, 0, 0, std::nullopt},
    {7, 0, 1, 0, 1, std::nullopt},
    {7, 0, 1, 0, 2, "00:01:00;02"},
    {7, 0, 10, 0, 0, "00:10:00;00"},
    {5, 0, 1, 1, 0, "00:01:01;00"},
    {0, 0, 0, 0, 29, "00:00:00:29"},
    {0, 0, 0, 0, 30, std::nullopt},
    {20, 0, 0, 0, 29, "00:00:00:29"},
    {20, 0, 0, 0, 30, std::nullopt},
};

// Frames run from 0 to one below the nominal count, so 23.976 accepts 23 and refuses 24. Hours
// wrap at 24 (25 reads as 01), whereas 60 minutes or 60 seconds are refused. At 119.88 the frames
// take three digits, as in 00:00:01:119.
TEST(HelperClientStartTime, TimecodeTable)
{
    for (const auto& c : kStartTimes)
    {
        // Names the row in a failure message, since all rows share the one expectation below.
        SCOPED_TRACE(testing::Message() << "rate " << c.timeCodeRateCode << " " << c.hours << " " << c.minutes
                                        << " " << c.seconds << " " << c.frames);
        EXPECT_EQ(HelperClient::sessionStartText(c.timeCodeRateCode, c.hours, c.minutes, c.seconds, c.frames),
                  c.expected);
    }
}

TEST(HelperClientStartTime, RateCodeTable)
{
    // Indexed by the time code rate code, 0 to 20. Several codes share a result: 16 to 19 all give
    // 12. Codes 0 and 20, like -1 below, give 5, the same as code 6.
    const int expected[] = {5, 0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 9, 9, 9, 11, 12, 12, 12, 12, 5};
    // The upper bound must stay the last index of expected, which has 21 entries.
    for (int code = 0; code <= 20; ++code)
        EXPECT_EQ(HelperClient::frameRateCodeForTimeCodeRate(code), expected[code]) << "code " << code;
    EXPECT_EQ(HelperClient::frameRateCodeForTimeCodeRate(-1), 5);
}

// GoogleTest builds a new fixture for each test, so tracks, start time and start count never carry
// over from one test to the next.
class HelperClientCommands : public ::testing::Test
{
protected:
    // The sample rate code is fixed at 4 because a new client reports 1: a test can tell that the
    // command was taken.
    static UpdateDocumentInfo document(uint32_t rate, int32_t h, int32_t m, int32_t s, int32_t f)
    {
        UpdateDocumentInfo info;
        info.sampleRateCode_ = 4;
        info.timeCodeRateCode_ = rate;
        info.hours_ = h;
        info.minutes_ = m;
        info.seconds_ = s;
        info.frames_ = f;
        return info;
    }

    // Written and read back, as the command arrives from the network.
    template <typename T> static std::unique_ptr<T> overTheWire(const T& sent)
    {
        std::vector<char> buffer(PROTOCOL_MAX_COMMAND_SIZE);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return one.
        EXPECT_TRUE(sent.write(buffer.data(), static_cast<unsigned>(buffer.size())));
        auto received = std::make_unique<T>();
        // Only the message's own size is handed over, not the whole buffer, whose remainder is
        // just zeros.
        received->read(buffer.data(), sent.messageSize());
        // Callers pass get() of this temporary, so the command is destroyed once handleCommand
        // returns, before any check runs.
        return received;
    }

    HelperClient client_;
};

TEST_F(HelperClientCommands, StartsWithTheDefaults)
{
    EXPECT_EQ(client_.getSampleRateCode(), 1);
    EXPECT_EQ(client_.getTimeCodeRateCode(), 6);
    EXPECT_TRUE(client_.getSessionStartTime().empty());
    EXPECT_TRUE(client_.getHelperName().empty());
    EXPECT_TRUE(client_.getTracks().empty());
    EXPECT_FALSE(client_.tracksChanged_);
    EXPECT_FALSE(client_.isStarted());
    EXPECT_NE(client_.getDeviceID(), DeviceID());

    // The ID has to differ between clients of one process, not merely be set.
    HelperClient other;
    EXPECT_NE(other.getDeviceID(), client_.getDeviceID());
}

// Three documents in turn: a complete time, a partly unset one and a wholly unset one. Only the
// middle one is refused, so its rate code 3 ends up beside a text still written with the
// drop-frame semicolon.
TEST_F(HelperClientCommands, DocumentInfoKeepsTheLastValidStartTime)
{
    client_.handleCommand(overTheWire(document(7, 1, 0, 0, 0)).get());
    EXPECT_EQ(client_.getSampleRateCode(), 4);
    EXPECT_EQ(client_.getTimeCodeRateCode(), 7);
    EXPECT_EQ(client_.getSessionStartTime(), "01:00:00;00");

    // Partly unset: the codes are taken, the text stays.
    client_.handleCommand(overTheWire(document(3, 2, -1, 0, 0)).get());
    EXPECT_EQ(client_.getTimeCodeRateCode(), 3);
    EXPECT_EQ(client_.getSessionStartTime(), "01:00:00;00");

    // All four fields at -1 count as a valid time, so the dashes replace the earlier text.
    client_.handleCommand(overTheWire(document(6, -1, -1, -1, -1)).get());
    EXPECT_EQ(client_.getSessionStartTime(), "--:--:--:--");
}

TEST_F(HelperClientCommands, TrackListReplacesTheOldOneInOrderAndMarksIt)
{
    auto kick = track("Kick", "FFCC0000", 0);
    kick.muted = 1;
    kick.soloSafe = 1;
    const std::vector<PTTrackInfo> tracks = {kick, track("Snare", "FF00CC00", 1),
                                             track("Bass", "FF0000CC", 2)};
    UpdateTrackInfo list;
    list.setNumTracks(3);
    for (uint32_t i = 0; i < 3; ++i)
        list.setTrack(i, tracks[i]);

    client_.handleCommand(overTheWire(list).get());
    EXPECT_EQ(client_.getTracks(), tracks);
    // Reads the mark and clears it in one step. Without the clearing, the last check could not
    // tell whether the empty list set it again.
    EXPECT_TRUE(client_.tracksChanged_.exchange(false));

    // An empty list empties the client's list and is still news.
    client_.handleCommand(overTheWire(UpdateTrackInfo()).get());
    EXPECT_TRUE(client_.getTracks().empty());
    EXPECT_TRUE(client_.tracksChanged_);
}

TEST_F(HelperClientCommands, ServerInfoNamesTheHelper)
{
    UpdateServerDeviceInfo info;
    info.name_ = "Helper";
    client_.handleCommand(overTheWire(info).get());
    EXPECT_EQ(client_.getHelperName(), "Helper");
}

TEST_F(HelperClientCommands, CommandsOfAnotherClassOrWithoutEffectChangeNothing)
{
    // A header that claims the track-list id but is no track list.
    Command impostor(UpdateTrackInfo::kCommandType);
    client_.handleCommand(&impostor);
    client_.handleCommand(nullptr);
    DocumentClosed closed;
    client_.handleCommand(&closed);
    UpdateTimecode timecode;
    client_.handleCommand(&timecode);
    // No connection: the probe is not answered and nothing fails.
    SystemLatencyCheck probe;
    client_.handleCommand(&probe);

    // Still the values of a new client, as in StartsWithTheDefaults.
    EXPECT_FALSE(client_.tracksChanged_);
    EXPECT_TRUE(client_.getTracks().empty());
    EXPECT_EQ(client_.getTimeCodeRateCode(), 6);
}

// The count goes 1, 2, then 1 after the unknown id and 0 after a, so the client stops although b
// was never removed. Adding b again takes it from 0 to 1, which is a second start.
TEST_F(HelperClientCommands, FirstInstanceStartsAndLastStops)
{
    const auto a = PluginID::createRandom();
    const auto b = PluginID::createRandom();
    client_.addPlugin(nullptr, a, "A");
    EXPECT_TRUE(client_.isStarted());
    client_.addPlugin(nullptr, b, "B");
    EXPECT_EQ(client_.getNumPlugins(), 2);
    EXPECT_EQ(client_.getActivity().starts, 1);

    // An unknown id still counts down.
    client_.removePlugin(PluginID::createRandom());
    EXPECT_TRUE(client_.isStarted());
    client_.removePlugin(a);
    EXPECT_FALSE(client_.isStarted());
    EXPECT_EQ(client_.getNumPlugins(), 0);

    client_.addPlugin(nullptr, b, "B");
    EXPECT_TRUE(client_.isStarted());
    // The start counter runs on across a stop, while the instance count returns to 0.
    EXPECT_EQ(client_.getActivity().starts, 2);
    client_.removePlugin(b);
    EXPECT_FALSE(client_.isStarted());
}
} // namespace
