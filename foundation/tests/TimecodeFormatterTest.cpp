/*
 * Checks time codes built from components, frame counts and text, their conversion back to frames,
 * seconds and text, their ordering, and the mapping of numeric rate codes to frame rates. The
 * constructor cases are rows of one table: each row's input goes through a helper that picks the
 * matching constructor, a second helper turns a thrown exception into a plain value, and the test
 * compares that value before it looks at any component. The other tests build their time codes
 * directly, and time codes made here wrap at 24 hours.
 */
#include "foundation/TimecodeFormatter.h"

#include <climits>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace
{
using Dodez::TcUtils::Framerate;
using Dodez::TcUtils::Frames;
using Dodez::TcUtils::Timecode;
using Dodez::TcUtils::WrapMode;

// With this mode, hours past the day are folded back instead of refused: 24:00:00:00 becomes
// 00:00:00:00 and 47:59:59:23 becomes 23:59:59:23.
constexpr WrapMode kWrap = WrapMode::Wrap24Hours;

struct Components
{
    int hours, minutes, seconds, frames;
};

// Stands for the result of a constructor call as a value, so that a table row can name an
// exception type as easily as success.
enum class Outcome
{
    Valid,
    NegativeValues,
    ValueOutOfRange,
    InvalidDropFrame,
    StringParseError,
};

struct TimecodeCase
{
    // Kept as a plain int so that rows can also hold numbers that are no usable rate, such as 13
    // or 99.
    int rate;
    // The type held here selects the constructor under test. Rows write Frames{...} or
    // std::string(...) explicitly so that the intended alternative is chosen.
    std::variant<Components, Frames, std::string> input;
    Outcome outcome;
    Components expected;        // for Valid
    const char* text = nullptr; // toString() of a valid result; nullptr: not checked
    // The sentinel cannot be -1, because that is a real expectation: a frame count of -1 at rate 2
    // gives an unset time code whose rate is -1.
    int expectedRate = -2;      // -2: the input rate
};

// Fills the expected column of rows that throw; the test leaves such a row before comparing
// components.
const Components kNone{0, 0, 0, 0};
// An unset time code reports -1 in all four components, not zeros.
const Components kUnsetComponents{-1, -1, -1, -1};

// Names the failing row by its input, since the rows have no names. The last branch may call
// std::get because the other two alternatives have been ruled out by then.
std::string label(const TimecodeCase& c)
{
    std::string input;
    if (const auto* parts = std::get_if<Components>(&c.input))
        input = "components " + std::to_string(parts->hours) + "," + std::to_string(parts->minutes) + "," +
                std::to_string(parts->seconds) + "," + std::to_string(parts->frames);
    else if (const auto* count = std::get_if<Frames>(&c.input))
        input = "frame " + std::to_string(*count);
    else
        input = "text '" + std::get<std::string>(c.input) + "'";
    return "rate " + std::to_string(c.rate) + " " + input;
}

Timecode make(int rate, const std::variant<Components, Frames, std::string>& input)
{
    // The cast does no range check, so a rate such as 99 reaches the constructor, which has to
    // refuse it itself.
    const auto code = static_cast<Framerate>(rate);
    if (const auto* parts = std::get_if<Components>(&input))
        return Timecode(code, parts->hours, parts->minutes, parts->seconds, parts->frames, kWrap);
    if (const auto* count = std::get_if<Frames>(&input))
        return Timecode(code, *count, kWrap);
    return Timecode(code, std::get<std::string>(input), kWrap);
}

// Runs the constructor and names what came out; the exception types have no text of
// their own, so the type is all there is to check.
Outcome construct(const TimecodeCase& c, std::optional<Timecode>& result)
{
    try
    {
        // make() runs before emplace() touches the optional, so a throwing constructor leaves the
        // result empty. It may be dereferenced only after Valid. An exception of a type not caught
        // below escapes and fails the test.
        result.emplace(make(c.rate, c.input));
        return Outcome::Valid;
    }
    catch (const Timecode::NegativeValues&)
    {
        return Outcome::NegativeValues;
    }
    catch (const Timecode::ValueOutOfRange&)
    {
        return Outcome::ValueOutOfRange;
    }
    catch (const Timecode::InvalidDropFrame&)
    {
        return Outcome::InvalidDropFrame;
    }
    catch (const Timecode::StringParseError&)
    {
        return Outcome::StringParseError;
    }
}

using C = Components;
using O = Outcome;

// Rows read: rate, input, outcome, expected components, text, expected rate. Worked example for
// drop frame at rate 4: ten minutes hold 10 * 1800 - 9 * 2 = 17982 frames, an hour 107892 and a
// day 2589408, which wraps to zero. 2700000 less one day and one hour leaves 2700 frames; 1800
// fill minute 0, and the remaining 900 are numbered from 2, so they reach 902, which is 30 seconds
// and 2 frames: 01:01:30;02.
const TimecodeCase kCases[] = {
    // Components: drop-frame minutes skip frames 0 and 1 except every tenth minute.
    {4, C{0, 1, 0, 0}, O::InvalidDropFrame, kNone},
    {4, C{0, 1, 0, 1}, O::InvalidDropFrame, kNone},
    {4, C{0, 10, 0, 0}, O::Valid, {0, 10, 0, 0}, "00:10:00;00"},
    {4, C{0, 1, 0, 2}, O::Valid, {0, 1, 0, 2}, "00:01:00;02"},
    {4, C{0, 1, 1, 0}, O::Valid, {0, 1, 1, 0}, "00:01:01;00"},
    {6, C{0, 1, 0, 0}, O::InvalidDropFrame, kNone},
    {6, C{0, 20, 0, 1}, O::Valid, {0, 20, 0, 1}, "00:20:00;01"},
    {3, C{0, 1, 0, 0}, O::Valid, {0, 1, 0, 0}, "00:01:00:00"},
    {1, C{0, 0, 0, 24}, O::ValueOutOfRange, kNone},
    {1, C{0, 0, 0, 23}, O::Valid, {0, 0, 0, 23}, "00:00:00:23"},
    {1, C{0, 60, 0, 0}, O::ValueOutOfRange, kNone},
    {1, C{0, 0, 60, 0}, O::ValueOutOfRange, kNone},
    {1, C{24, 0, 0, 0}, O::Valid, {0, 0, 0, 0}, "00:00:00:00"},
    {1, C{47, 59, 59, 23}, O::Valid, {23, 59, 59, 23}, "23:59:59:23"},
    {1, C{-1, 0, 0, 0}, O::NegativeValues, kNone},
    {1, C{-1, -1, -1, 0}, O::NegativeValues, kNone},
    {1, C{0, -1, 0, 0}, O::NegativeValues, kNone},
    {1, C{0, 0, -1, 0}, O::NegativeValues, kNone},
    {1, C{0, 0, 0, -1}, O::NegativeValues, kNone},
    {1, C{-1, -1, -1, -1}, O::Valid, kUnsetComponents, "--:--:--:--"},
    // Only -1 means unset; any component below it is no timecode at all.
    {1, C{-3, -2, 0, 0}, O::NegativeValues, kNone},
    {1, C{-2, 0, 0, 0}, O::NegativeValues, kNone},
    {1, C{0, -2, 0, 0}, O::NegativeValues, kNone},
    {1, C{0, 0, -2, 0}, O::NegativeValues, kNone},
    {1, C{0, 0, 0, -2}, O::NegativeValues, kNone},
    {1, C{-1, -1, -1, -2}, O::NegativeValues, kNone},
    {5, C{0, 0, 0, INT_MIN}, O::NegativeValues, kNone},
    {13, C{0, 0, 0, 0}, O::ValueOutOfRange, kNone},
    {13, C{-1, -1, -1, -1}, O::Valid, kUnsetComponents, "--:--:--:--"},
    {10, C{0, 0, 0, 96}, O::ValueOutOfRange, kNone},
    {11, C{0, 0, 0, 99}, O::Valid, {0, 0, 0, 99}, "00:00:00:99"},
    {12, C{0, 0, 0, 119}, O::Valid, {0, 0, 0, 119}, "00:00:00:119"},
    {12, C{0, 0, 0, 120}, O::ValueOutOfRange, kNone},
    {12, C{-1, -1, -1, -1}, O::Valid, kUnsetComponents, "--:--:--:---"},

    // Frame counts, drop frame counted in real frames.
    {4, Frames{1799}, O::Valid, {0, 0, 59, 29}, "00:00:59;29"},
    {4, Frames{1800}, O::Valid, {0, 1, 0, 2}, "00:01:00;02"},
    {4, Frames{17982}, O::Valid, {0, 10, 0, 0}, "00:10:00;00"},
    {4, Frames{107892}, O::Valid, {1, 0, 0, 0}, "01:00:00;00"},
    {4, Frames{2589408}, O::Valid, {0, 0, 0, 0}, "00:00:00;00"},
    {4, Frames{2700000}, O::Valid, {1, 1, 30, 2}, "01:01:30;02"},
    {6, Frames{1800}, O::Valid, {0, 1, 0, 2}, "00:01:00;02"},
    {5, Frames{1800}, O::Valid, {0, 1, 0, 0}, "00:01:00:00"},
    {2, Frames{2700000}, O::Valid, {6, 0, 0, 0}, "06:00:00:00"},
    {0, Frames{2073600}, O::Valid, {0, 0, 0, 0}, "00:00:00:00"},
    {12, Frames{431999}, O::Valid, {0, 59, 59, 119}, "00:59:59:119"},
    {2, Frames{-1}, O::Valid, kUnsetComponents, "--:--:--:--", -1},
    {13, Frames{-1}, O::Valid, kUnsetComponents, "--:--:--:--", -1},
    {13, Frames{0}, O::ValueOutOfRange, kNone}, // no frames per second: no division by zero
    {99, Frames{100}, O::ValueOutOfRange, kNone},
    {2, Frames{-2}, O::NegativeValues, kNone},

    // Text.
    {4, std::string("00:01:00;02"), O::Valid, {0, 1, 0, 2}, "00:01:00;02"},
    {4, std::string("00:01:00:02"), O::StringParseError, kNone},
    {5, std::string("00:01:00;02"), O::StringParseError, kNone},
    {4, std::string("00:01:00;00"), O::InvalidDropFrame, kNone},
    {1, std::string("1:00:00:00"), O::StringParseError, kNone},
    {1, std::string("0a:00:00:00"), O::StringParseError, kNone},
    {1, std::string("0-:00:00:00"), O::StringParseError, kNone},
    {1, std::string("01:00:00:00 "), O::StringParseError, kNone},
    {1, std::string("01:00:00:0"), O::StringParseError, kNone},
    {1, std::string("01.00:00:00"), O::StringParseError, kNone},
    {1, std::string(""), O::StringParseError, kNone},
    {1, std::string("00:00:00:24"), O::ValueOutOfRange, kNone},
    {2, std::string("25:00:00:00"), O::Valid, {1, 0, 0, 0}, "01:00:00:00"},
    {2, std::string("--:--:--:--"), O::Valid, kUnsetComponents, "--:--:--:--"},
    {2, std::string("--:00:00:00"), O::NegativeValues, kNone},
    {12, std::string("00:00:00:119"), O::Valid, {0, 0, 0, 119}, "00:00:00:119"},
    {12, std::string("00:00:00:11"), O::StringParseError, kNone},
    {12, std::string("00:00:00:---"), O::NegativeValues, kNone},
    {12, std::string("--:--:--:---"), O::Valid, kUnsetComponents, "--:--:--:---"},
};

TEST(TimecodeTest, ConstructorsFromComponentsFrameCountsAndText)
{
    for (const TimecodeCase& c : kCases)
    {
        SCOPED_TRACE(label(c));
        std::optional<Timecode> tc;
        // Must be an ASSERT: after a wrong outcome the optional may be empty, and the lines below
        // dereference it. The first wrong outcome therefore also ends the run through the table.
        ASSERT_EQ(static_cast<int>(c.outcome), static_cast<int>(construct(c, tc)));
        if (c.outcome != Outcome::Valid)
            continue;

        EXPECT_EQ(c.expectedRate == -2 ? c.rate : c.expectedRate, static_cast<int>(tc->getFramerate()));
        EXPECT_EQ(c.expected.hours, tc->getHours());
        EXPECT_EQ(c.expected.minutes, tc->getMinutes());
        EXPECT_EQ(c.expected.seconds, tc->getSeconds());
        EXPECT_EQ(c.expected.frames, tc->getFrames());
        if (c.text == nullptr)
            continue;
        EXPECT_EQ(c.text, tc->toString());
        // A count of -1 changes the rate to -1, so those rows are not read back; the reread covers
        // results that kept their input rate.
        if (c.rate == static_cast<int>(tc->getFramerate()))
        {
            // The text form reads back into the same timecode.
            const Timecode reread(tc->getFramerate(), tc->toString(), kWrap);
            // Neither is less than the other, so the two are equivalent in the ordering. The
            // comparison needs equal rates, or it would throw.
            EXPECT_FALSE(reread < *tc);
            EXPECT_FALSE(*tc < reread);
        }
    }
}

TEST(TimecodeTest, FrameCountRoundTripsAtEveryRate)
{
    // The values sit on both sides of the places where numbering jumps: a minute (1800), ten
    // drop-frame minutes (17982) and a drop-frame hour (107892). 2589407 is the last frame of a
    // drop-frame day.
    const Frames counts[] = {0,     1,     2,     29,     1799,   1800,    1801,
                             17981, 17982, 17983, 107891, 107892, 1000003, 2589407};
    for (int rate = 0; rate <= 12; ++rate)
        for (const Frames count : counts)
        {
            const Timecode tc(static_cast<Framerate>(rate), count, kWrap);
            const int fps = Dodez::TcUtils::nominalFramesPerSecond(tc.getFramerate());
            // A wrapped count cannot come back as itself. At 25 frames per second a day has
            // 2160000 frames, so 2589407 is left out there; at 30 the limit is 2592000 and it is
            // checked.
            if (count >= fps * 86400)
                continue; // wraps past 24 hours
            EXPECT_EQ(count, tc.toFrameCount()) << "rate " << rate << " " << tc.toString();
        }
    // An unset time code converts back to -1, the same count that creates it.
    EXPECT_EQ(-1, Timecode(Framerate::kFramerate_25, Frames{-1}, kWrap).toFrameCount());
}

TEST(TimecodeTest, SecondsConversionsHonourPullDown)
{
    // 29.97 runs slower than its labels; dropping frame numbers keeps its hours near real time.
    EXPECT_DOUBLE_EQ(3603.6, Timecode(Framerate::kFramerate_29_97, 1, 0, 0, 0, kWrap).toSeconds());
    const Timecode hourDrop(Framerate::kFramerate_29_97_DF, 1, 0, 0, 0, kWrap);
    // The hour has 107892 real frames, each lasting 1.001/30 s, which makes 3599.9964 s. Without
    // dropped numbers the same label stands for 3603.6 s.
    EXPECT_DOUBLE_EQ(107892 / 30.0 * 1.001, hourDrop.toSeconds());
    EXPECT_DOUBLE_EQ(3600.0, Timecode(Framerate::kFramerate_25, 1, 0, 0, 0, kWrap).toSeconds());
    EXPECT_DOUBLE_EQ(0.5, Timecode(Framerate::kFramerate_24, 0, 0, 0, 12, kWrap).toSeconds());

    // Going through a double must not lose a frame: one less would read 00:59:59;29.
    const Timecode back = Timecode::fromSeconds(Framerate::kFramerate_29_97_DF, hourDrop.toSeconds(), kWrap);
    EXPECT_EQ("01:00:00;00", back.toString());
    // 0.99 s is 24.75 frames and is expected to round to 25, a full second; cutting off the
    // fraction would give frame 24.
    EXPECT_EQ("00:00:01:00", Timecode::fromSeconds(Framerate::kFramerate_25, 0.99, kWrap).toString());

    // Negative seconds and a rate of -1 give an unset time code without an exception.
    EXPECT_TRUE(Timecode::fromSeconds(Framerate::kFramerate_25, -0.5, kWrap).isUnset());
    EXPECT_TRUE(Timecode::fromSeconds(static_cast<Framerate>(-1), 10.0, kWrap).isUnset());
    // This would be 1.2e14 frames. Wrapping does not apply to a count this large; it is refused.
    EXPECT_THROW(Timecode::fromSeconds(Framerate::kFramerate_120, 1e12, kWrap), Timecode::ValueOutOfRange);
}

TEST(TimecodeTest, OrderingWithinOneRateOnly)
{
    const Timecode earlier(Framerate::kFramerate_30, 0, 0, 59, 29, kWrap);
    const Timecode later(Framerate::kFramerate_30, 0, 1, 0, 0, kWrap);
    // Four components of -1 keep the given rate, so this one can be compared with the others and
    // sorts before them.
    const Timecode unset(Framerate::kFramerate_30, -1, -1, -1, -1, kWrap);
    EXPECT_TRUE(earlier < later);
    EXPECT_FALSE(later < earlier);
    EXPECT_FALSE(earlier < earlier);
    EXPECT_TRUE(unset < earlier);

    // The map orders its keys with the same operator, so all keys need one rate. They are inserted
    // out of order to show that the unset one moves to the front.
    std::map<Timecode, int> byTime{{later, 2}, {earlier, 1}, {unset, 0}};
    EXPECT_EQ(0, byTime.begin()->second);
    EXPECT_EQ(2, byTime.rbegin()->second);

    // Unlike the unset time code above, one made from a count of -1 has rate -1, so it counts as a
    // different rate here.
    const Timecode unsetFromCount(Framerate::kFramerate_30, Frames{-1}, kWrap);
    const Timecode otherRate(Framerate::kFramerate_25, 0, 0, 0, 0, kWrap);
    for (const Timecode* other : {&unsetFromCount, &otherRate})
    {
        try
        {
            (void)(earlier < *other);
            // Reached only when the comparison did not throw. It does not stop the loop, so the
            // second operand is still tried.
            ADD_FAILURE() << "no exception for different rates";
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ("Operation requires timecodes with matching framerates", e.what());
        }
    }
}
} // namespace

// The one table of time-code-rate codes that both ends of the helper protocol use.
TEST(TimecodeRateTest, FrameRateOfEveryTimeCodeRateCode)
{
    using namespace Dodez::TcUtils;
    // The index is the code, and several codes share a rate: 8 and 9 give 48, 11 to 14 give 60, 16
    // to 19 give 120.
    const Framerate expected[] = {kFramerate_30,     kFramerate_23_976, kFramerate_24,   kFramerate_25,
                                  kFramerate_29_97,  kFramerate_29_97_DF, kFramerate_30, kFramerate_30_DF,
                                  kFramerate_48,     kFramerate_48,     kFramerate_50,   kFramerate_60,
                                  kFramerate_60,     kFramerate_60,     kFramerate_60,   kFramerate_100,
                                  kFramerate_120,    kFramerate_120,    kFramerate_120,  kFramerate_120,
                                  kFramerate_30};
    // The bound must match the 21 entries above; a higher one would read past the array.
    for (int code = 0; code <= 20; ++code)
        EXPECT_EQ(framerateOfTimeCodeRate(code), expected[code]) << "code " << code;
    // A negative code falls back to 30, the same rate as codes 0 and 20.
    EXPECT_EQ(framerateOfTimeCodeRate(-1), kFramerate_30);
}
