/*
 * Feeds hand-built MIDI messages to an MTCReader and compares what its snapshot then shows, and
 * reads small text files as timecode lists. Quarter frames and full frames go in through
 * handleIncomingMidiMessage with a null source, so no MIDI device is needed, and shown() reduces
 * the snapshot to a value that can be compared. The reader carries state from one message to the
 * next, so within a test the order of messages is part of the case. The list tests write their
 * text through ListFile and check the resulting map from a position to the seconds left until its
 * target.
 */
#include <gtest/gtest.h>

#include "bridge/app/MTCReader.h"
#include "bridge/core/tests/ModelTestSupport.h"

namespace
{
using ovk::MTCReader;

juce::MidiMessage quarterFrame(int piece, int value)
{
    // The piece number goes into bits 4 to 6 and the value into the low four bits: piece 7 with
    // value 2 gives the data byte 0x72. The masks keep the byte below 0x80, as a MIDI data byte
    // must be.
    return juce::MidiMessage(0xF1, ((piece & 7) << 4) | (value & 0x0F));
}

// The eight quarter frames of one timecode, pieces 0 to 7.
std::vector<juce::MidiMessage> quarterFrames(int rate, int h, int m, int s, int f)
{
    // Each field is split into a low and a high nibble, low first. The last piece shares its
    // nibble between the hour's top bit and the rate: 23 hours (0x17) at rate 3 gives 7 for piece
    // 6 and 1 | 6 = 7 for piece 7.
    return {quarterFrame(0, f & 0x0F), quarterFrame(1, f >> 4),
            quarterFrame(2, s & 0x0F), quarterFrame(3, s >> 4),
            quarterFrame(4, m & 0x0F), quarterFrame(5, m >> 4),
            quarterFrame(6, h & 0x0F), quarterFrame(7, (h >> 4) | (rate << 1))};
}

// The bytes must hold the whole message, with its 0xF0 and any 0xF7, since nothing is added here.
juce::MidiMessage sysEx(std::vector<uint8_t> bytes)
{
    return juce::MidiMessage(bytes.data(), static_cast<int>(bytes.size()));
}

// The arrival time is left out because it depends on the clock; tests look at receivedMs
// separately.
struct Shown
{
    int rate, hours, minutes, seconds, frames;
    bool operator==(const Shown& o) const
    {
        return rate == o.rate && hours == o.hours && minutes == o.minutes && seconds == o.seconds &&
               frames == o.frames;
    }
};

Shown shown(const MTCReader& reader)
{
    const auto s = reader.snapshot();
    return {s.rate, s.hours, s.minutes, s.seconds, s.frames};
}

// Lets a failed expectation print the timecode in readable form; it must stay in the namespace of
// Shown for gtest to find it.
std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << s.rate << " " << s.hours << ":" << s.minutes << ":" << s.seconds << ":" << s.frames;
}
} // namespace

TEST(MTCReaderTest, quarterFramesPublishOnlyWhenTheEighthPieceCompletesARun)
{
    MTCReader reader;
    const Shown initial{3, 0, 0, 0, 0};
    EXPECT_EQ(shown(reader), initial);
    EXPECT_EQ(reader.snapshot().receivedMs, 0);

    const auto run = quarterFrames(1, 1, 2, 3, 4);
    for (size_t i = 0; i + 1 < run.size(); ++i)
    {
        reader.handleIncomingMidiMessage(nullptr, run[i]);
        EXPECT_EQ(shown(reader), initial) << "piece " << i << " alone publishes nothing";
    }
    // The arrival time is set by pieces of an unfinished run too, so it says that timecode is
    // coming in, not that a new value was published.
    EXPECT_GT(reader.snapshot().receivedMs, 0);
    reader.handleIncomingMidiMessage(nullptr, run.back());
    EXPECT_EQ(shown(reader), (Shown{1, 1, 2, 3, 4}));

    // Later quarter frames keep the last value until the next run completes.
    const auto next = quarterFrames(3, 23, 59, 58, 29);
    // A new piece 0 must not disturb the published value while the next run is being collected.
    reader.handleIncomingMidiMessage(nullptr, next[0]);
    EXPECT_EQ(shown(reader), (Shown{1, 1, 2, 3, 4}));
    for (size_t i = 1; i < next.size(); ++i)
        reader.handleIncomingMidiMessage(nullptr, next[i]);
    EXPECT_EQ(shown(reader), (Shown{3, 23, 59, 58, 29}));
}

TEST(MTCReaderTest, aRunThatMissedAPieceOrStartedMidwayPublishesNothing)
{
    MTCReader reader;
    const auto complete = quarterFrames(1, 1, 2, 3, 4);
    for (const auto& message : complete)
        reader.handleIncomingMidiMessage(nullptr, message);

    // The reader joins a run at piece 4: the old seconds and frames must not pass as new.
    const auto joined = quarterFrames(2, 5, 6, 7, 8);
    // Piece 7 does arrive here, so the last piece alone must not publish. Mixed with the earlier
    // run it would show 5:06:03:04, a time that was never sent.
    for (size_t i = 4; i < joined.size(); ++i)
        reader.handleIncomingMidiMessage(nullptr, joined[i]);
    EXPECT_EQ(shown(reader), (Shown{1, 1, 2, 3, 4}));

    // A lost piece in the middle of a run.
    for (size_t i = 0; i < joined.size(); ++i)
        if (i != 3)
            reader.handleIncomingMidiMessage(nullptr, joined[i]);
    // The lost piece 3 holds the high nibble of the seconds, which is 0 in both runs. A reader
    // that overlooked the gap would therefore show the plausible 5:06:07:08, and this comparison
    // would catch it.
    EXPECT_EQ(shown(reader), (Shown{1, 1, 2, 3, 4}));

    // The next whole run is published.
    for (const auto& message : joined)
        reader.handleIncomingMidiMessage(nullptr, message);
    EXPECT_EQ(shown(reader), (Shown{2, 5, 6, 7, 8}));
}

// The accepted case packs rate and hour into one byte: 0x21 is rate 1 in bits 5 and 6 plus hour 1.
// Each rejected case departs from it in a single respect, so a failure points to one check.
TEST(MTCReaderTest, fullFramesSetBothValuesAndMalformedSystemExclusiveChangesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"full frame, device id 0x10", {0xF0, 0x7F, 0x10, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7}, true},
        {"nine bytes", {0xF0, 0x7F, 0x10, 0x01, 0x01, 0x21, 0x02, 0x03, 0xF7}, false},
        {"fourth byte not 0x01", {0xF0, 0x7F, 0x10, 0x02, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7}, false},
        {"fifth byte not 0x01", {0xF0, 0x7F, 0x10, 0x01, 0x02, 0x21, 0x02, 0x03, 0x04, 0xF7}, false},
        {"non-realtime universal", {0xF0, 0x7E, 0x10, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7}, false},
    };
    for (const auto& c : cases)
    {
        // A fresh reader for each case keeps an accepted frame from hiding what a later rejected
        // one does.
        MTCReader reader;
        reader.handleIncomingMidiMessage(nullptr, sysEx(c.bytes));
        const auto s = reader.snapshot();
        if (c.accepted)
        {
            EXPECT_EQ(shown(reader), (Shown{1, 1, 2, 3, 4})) << c.name;
            EXPECT_EQ((Shown{s.fullFrameRate, s.fullFrameHours, s.fullFrameMinutes, s.fullFrameSeconds,
                             s.fullFrameFrames}),
                      (Shown{1, 1, 2, 3, 4}))
                << c.name;
            EXPECT_GT(s.receivedMs, 0) << c.name;
        }
        else
        {
            EXPECT_EQ(shown(reader), (Shown{3, 0, 0, 0, 0})) << c.name;
            // Unlike a lone quarter frame, a rejected system exclusive message leaves even the
            // arrival time untouched.
            EXPECT_EQ(s.receivedMs, 0) << c.name;
        }
    }

    // Other messages change nothing.
    MTCReader reader;
    reader.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, 0.5f));
    reader.handleIncomingMidiMessage(nullptr, juce::MidiMessage::midiClock());
    EXPECT_EQ(shown(reader), (Shown{3, 0, 0, 0, 0}));
}

TEST(MTCReaderTest, theParserCompletesAFullFrameOnlyWithItsClosingByte)
{
    MTCParser parser;
    for (uint8_t byte : {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0x00})
        parser.feed(byte);
    EXPECT_FALSE(parser.isComplete()) << "no 0xF7: the partial value is not completed";
    // The same parser is used on purpose: the unfinished message before must not spoil the next
    // one that starts with 0xF0. Here 0x61 is rate 3 (0x60) plus hour 1.
    for (uint8_t byte : {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF7})
        parser.feed(byte);
    ASSERT_TRUE(parser.isComplete());
    EXPECT_EQ(parser.completed().rate, 3);
    EXPECT_EQ(parser.completed().hours, 1);
    EXPECT_EQ(parser.completed().frames, 4);
}

TEST(MTCReaderTest, theDefaultSelectedDeviceOpensNoInput)
{
    model_test::SettingsFile settings;
    MTCReader reader;
    reader.openSelectedInput(settings.settings);
    EXPECT_FALSE(reader.isOpen());
}

//==============================================================================
// Timecode list

namespace
{
struct ListFile
{
    juce::File write(const juce::String& text)
    {
        const auto file = dir.file("list.txt");
        // The null line ending makes JUCE write the text as given, so the mixed "\r\n" and lone
        // "\r" of the tests reach the reader. Each write replaces the previous list.
        file.replaceWithText(text, false, false, nullptr);
        return file;
    }
    testing_support::TempDirectory dir;
};

// Entries are counted in the map's key order, not the order of the file's lines. The index must be
// below the size, so callers assert the size first.
std::string keyText(const MTCReader::TimecodeList& list, size_t index)
{
    auto it = list.begin();
    std::advance(it, static_cast<long>(index));
    return it->first.toString();
}
} // namespace

TEST(MTCReaderTest, theRateCodeOfTheListFallsBackToThirty)
{
    // Codes 0 to 6 pass unchanged; the values tested here lie just outside and at the ends of that
    // range.
    EXPECT_EQ(ovk::timecodeListRateCode(-1), 5);
    EXPECT_EQ(ovk::timecodeListRateCode(7), 5);
    EXPECT_EQ(ovk::timecodeListRateCode(0), 0);
    EXPECT_EQ(ovk::timecodeListRateCode(6), 6);
}

TEST(MTCReaderTest, feetAndFramesAndTimecodePositionsMapTheNextFrameToTheSecondsLeft)
{
    ListFile f;
    const auto list =
        ovk::readTimecodeList(f.write("12+8 01:00:00:00\r\n  00:59:50:00   01:00:00:00  \r"), 5);
    // 12+8 is 12 x 16 + 8 = 200 frames, and the key is the frame after it: 201 frames at 30 per
    // second is 00:00:06:21. The value is 3600 - 201 / 30 = 3593.3 seconds. Likewise 00:59:50:01
    // leaves 10 - 1/30 = 299/30 seconds.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(keyText(list, 0), "00:00:06:21");
    EXPECT_NEAR(list.begin()->second, 3593.3, 1e-9);
    EXPECT_EQ(keyText(list, 1), "00:59:50:01");
    EXPECT_NEAR(std::next(list.begin())->second, 299.0 / 30.0, 1e-9);
}

TEST(MTCReaderTest, faultyLinesAreSkippedOneByOneAndTheLaterOfTwoEqualKeysWins)
{
    ListFile f;
    const auto list = ovk::readTimecodeList(f.write("00:00:10:00\t01:00:00:00\n"            // tab: one token
                                                    "00:00:11:00 00:00:12:00 00:00:13:00\n" // three fields
                                                    "01:00:00:00 00:10:00:00\n" // key after target
                                                    "xx:00:00:00 01:00:00:00\n" // unparsable
                                                    "00:00:99:00 01:00:00:00\n" // out of range
                                                    "-20+0 01:00:00:00\n"       // before zero
                                                    "00:01:00:00 00:02:00:00\n"
                                                    "00:01:00:00 00:03:00:00\n"),
                                            5);
    // Both valid lines share the key 00:01:00:01, so one entry remains. The later target leaves
    // about 119.97 seconds; the earlier one would have left 59.97.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(keyText(list, 0), "00:01:00:01");
    EXPECT_NEAR(list.begin()->second, 180.0 - (60.0 + 1.0 / 30.0), 1e-9) << "the later line wins";
}

TEST(MTCReaderTest, aMissingOrUnreadableListLeavesItEmpty)
{
    ListFile f;
    EXPECT_TRUE(ovk::readTimecodeList(f.dir.file("absent.txt"), 5).empty());
    // A directory is passed in place of a file: the path exists but has no text to read.
    EXPECT_TRUE(ovk::readTimecodeList(f.dir.get(), 5).empty());

    model_test::SettingsFile settings;
    MTCReader reader;
    reader.loadTimecodeList(settings.settings);
    EXPECT_TRUE(reader.timecodeList().empty());
    settings.set("PathToFFOAFile", f.write("00:00:00:00 00:00:01:00").getFullPathName());
    reader.loadTimecodeList(settings.settings);
    // The setting is read again on each load, and a last line without a line ending still counts.
    EXPECT_EQ(reader.timecodeList().size(), 1u);
}
