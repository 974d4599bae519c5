/*
 * Checks the channel layouts behind the format numbers, the mapping from JUCE index to Pro Tools
 * position, the reordering of channel types, and the names and labels of channels. Two tables hold
 * most of the expected values: formatTable gives channel counts and JUCE-order types by format
 * number, and proToolsTable gives the positions and the resulting order for formats with a Pro
 * Tools order. The tests walk these tables and compare them with what the functions return, so a
 * change to a layout has to be made in both tables where both list it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metering/AudioChannelSetFormat.h"
#include "metering/QVRLevelMeterChannelMapper.h"

using CS = juce::AudioChannelSet;

namespace
{
using Types = std::vector<int>;

// JUCE numbers of the channel types.
constexpr int L = CS::left, R = CS::right, C = CS::centre, LFE = CS::LFE, Ls = CS::leftSurround,
              Rs = CS::rightSurround, Lc = CS::leftCentre, Rc = CS::rightCentre, Cs = CS::centreSurround,
              Lss = CS::leftSurroundSide, Rss = CS::rightSurroundSide, Tfl = CS::topFrontLeft,
              Tfr = CS::topFrontRight, Trl = CS::topRearLeft, Trr = CS::topRearRight,
              Lsr = CS::leftSurroundRear, Rsr = CS::rightSurroundRear, Lw = CS::wideLeft, Rw = CS::wideRight,
              Tsl = CS::topSideLeft, Tsr = CS::topSideRight;

// ACN 0-3 are 24-27, ACN 4-35 are 30-61, ACN 36-63 are 72-99.
Types ambisonic(int order)
{
    Types types;
    // A full set of order n has (n + 1) squared channels, so order 1 yields 24 to 27. The type
    // numbers come in three separate runs: ACN 35, the last of order 5, gives 30 + 35 - 4 = 61,
    // while ACN 36 jumps to 72.
    for (int acn = 0; acn < (order + 1) * (order + 1); ++acn)
        types.push_back(acn < 4 ? 24 + acn : acn < 36 ? 30 + acn - 4 : 72 + acn - 36);
    return types;
}

// Converts to plain ints in the order the set reports them, so a result compares directly with a
// table row and a failure prints readable numbers.
Types typesOf(const CS& set)
{
    Types types;
    for (auto t : set.getChannelTypes())
        types.push_back(static_cast<int>(t));
    return types;
}

// One format number with its expected layout. The number is raw rather than an enumerator, which
// pins the numeric values themselves and lets the table hold numbers outside the enumeration.
struct FormatRow
{
    int value;
    // Kept apart from the length of juceTypes because the two can differ: value 0 expects no
    // channels but still the mono set with its one type.
    int count;
    Types juceTypes;
};

const std::vector<FormatRow>& formatTable()
{
    static const std::vector<FormatRow> rows{
        {0, 0, {C}},
        {1, 1, {C}},
        {2, 2, {L, R}},
        {3, 3, {L, R, C}},
        {4, 3, {L, R, Cs}},
        {5, 4, {L, R, C, Cs}},
        {6, 4, {L, R, Ls, Rs}},
        {7, 5, {L, R, C, Ls, Rs}},
        {8, 6, {L, R, C, LFE, Ls, Rs}},
        {9, 6, {L, R, C, Ls, Rs, Cs}},
        {10, 7, {L, R, C, LFE, Ls, Rs, Cs}},
        {11, 7, {L, R, C, Ls, Rs, Lc, Rc}},
        {12, 8, {L, R, C, LFE, Ls, Rs, Lc, Rc}},
        {13, 7, {L, R, C, Lss, Rss, Lsr, Rsr}},
        {14, 8, {L, R, C, LFE, Lss, Rss, Lsr, Rsr}},
        {15, 8, {L, R, C, LFE, Ls, Rs, Tsl, Tsr}},
        {16, 10, {L, R, C, LFE, Ls, Rs, Tfl, Tfr, Trl, Trr}},
        {17, 9, {L, R, C, Lss, Rss, Lsr, Rsr, Tsl, Tsr}},
        {18, 10, {L, R, C, LFE, Lss, Rss, Lsr, Rsr, Tsl, Tsr}},
        {19, 11, {L, R, C, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr}},
        {20, 12, {L, R, C, LFE, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr}},
        {21, 14, {L, R, C, LFE, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr, Tsl, Tsr}},
        {22, 4, ambisonic(1)},
        {23, 9, ambisonic(2)},
        {24, 16, ambisonic(3)},
        {25, 7, {L, R, C, Ls, Rs, Tsl, Tsr}},
        {26, 9, {L, R, C, Ls, Rs, Tfl, Tfr, Trl, Trr}},
        {27, 13, {L, R, C, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr, Tsl, Tsr}},
        {28, 13, {L, R, C, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr, Lw, Rw}},
        {29, 14, {L, R, C, LFE, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr, Lw, Rw}},
        {30, 15, {L, R, C, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr, Lw, Rw, Tsl, Tsr}},
        {31, 16, {L, R, C, LFE, Lss, Rss, Tfl, Tfr, Trl, Trr, Lsr, Rsr, Lw, Rw, Tsl, Tsr}},
        {32, 25, ambisonic(4)},
        {33, 36, ambisonic(5)},
        {34, 49, ambisonic(6)},
        {35, 64, ambisonic(7)},
        // Outside the enumeration: no channels, the mono set.
        {36, 0, {C}},
        {-1, 0, {C}},
        {255, 0, {C}},
    };
    return rows;
}

// Looks up each row by number and checks count and layout separately, since numChannels and
// createAudioChannelSet disagree on purpose for the rows with a count of 0.
TEST(AudioChannelSetFormat, CountsAndChannelSets)
{
    for (const auto& row : formatTable())
    {
        SCOPED_TRACE(row.value);
        const auto format = static_cast<AudioChannelSetFormat>(row.value);
        EXPECT_EQ(numChannels(format), row.count);
        EXPECT_EQ(typesOf(createAudioChannelSet(format)), row.juceTypes);
    }
    // The table goes by number alone, so these two tie the SDDS enumerator names to their channel
    // counts.
    EXPECT_EQ(numChannels(kFormat_7_0_SDDS), 7);
    EXPECT_EQ(numChannels(kFormat_7_1_SDDS), 8);
}

// Channel types in Pro Tools order, for the formats that have one.
struct ProToolsRow
{
    AudioChannelSetFormat format;
    // Indexed by JUCE index and holding the Pro Tools position. For 5.1, JUCE order is L R C LFE
    // Ls Rs and the positions are 0 2 1 5 3 4, so LFE at index 3 moves to the last place and the
    // result reads L C R Ls Rs LFE.
    std::vector<int> positions;
    Types proToolsTypes;
};

// Each row states the same order twice, as positions and as the finished type list.
// MappingAndReorderAgree checks the two against each other, so an edit to one needs the matching
// edit to the other.
const std::vector<ProToolsRow>& proToolsTable()
{
    static const std::vector<ProToolsRow> rows{
        {kFormat_LCR, {0, 2, 1}, {L, C, R}},
        {kFormat_LCRS, {0, 2, 1, 3}, {L, C, R, Cs}},
        {kFormat_5_0, {0, 2, 1, 3, 4}, {L, C, R, Ls, Rs}},
        {kFormat_5_1, {0, 2, 1, 5, 3, 4}, {L, C, R, Ls, Rs, LFE}},
        {kFormat_6_0, {0, 2, 1, 3, 5, 4}, {L, C, R, Ls, Cs, Rs}},
        {kFormat_6_1, {0, 2, 1, 6, 3, 5, 4}, {L, C, R, Ls, Cs, Rs, LFE}},
        {kFormat_7_0_SDDS, {0, 4, 2, 5, 6, 1, 3}, {L, Lc, C, Rc, R, Ls, Rs}},
        {kFormat_7_1_SDDS, {0, 4, 2, 7, 5, 6, 1, 3}, {L, Lc, C, Rc, R, Ls, Rs, LFE}},
        {kFormat_7_0, {0, 2, 1, 3, 4, 5, 6}, {L, C, R, Lss, Rss, Lsr, Rsr}},
        {kFormat_7_1, {0, 2, 1, 7, 3, 4, 5, 6}, {L, C, R, Lss, Rss, Lsr, Rsr, LFE}},
        {kFormat_5_1_2, {0, 2, 1, 5, 3, 4, 6, 7}, {L, C, R, Ls, Rs, LFE, Tsl, Tsr}},
        {kFormat_5_1_4, {0, 2, 1, 5, 3, 4, 6, 7, 8, 9}, {L, C, R, Ls, Rs, LFE, Tfl, Tfr, Trl, Trr}},
        {kFormat_7_0_2, {0, 2, 1, 3, 4, 5, 6, 7, 8}, {L, C, R, Lss, Rss, Lsr, Rsr, Tsl, Tsr}},
        {kFormat_7_1_2, {0, 2, 1, 7, 3, 4, 5, 6, 8, 9}, {L, C, R, Lss, Rss, Lsr, Rsr, LFE, Tsl, Tsr}},
        {kFormat_7_0_4,
         {0, 2, 1, 3, 4, 7, 8, 9, 10, 5, 6},
         {L, C, R, Lss, Rss, Lsr, Rsr, Tfl, Tfr, Trl, Trr}},
        {kFormat_7_1_4,
         {0, 2, 1, 7, 3, 4, 8, 9, 10, 11, 5, 6},
         {L, C, R, Lss, Rss, Lsr, Rsr, LFE, Tfl, Tfr, Trl, Trr}},
        {kFormat_7_1_6,
         {0, 2, 1, 7, 3, 4, 8, 9, 12, 13, 5, 6, 10, 11},
         {L, C, R, Lss, Rss, Lsr, Rsr, LFE, Tfl, Tfr, Tsl, Tsr, Trl, Trr}},
        {kFormat_5_0_2, {0, 2, 1, 3, 4, 5, 6}, {L, C, R, Ls, Rs, Tsl, Tsr}},
        {kFormat_5_0_4, {0, 2, 1, 3, 4, 5, 6, 7, 8}, {L, C, R, Ls, Rs, Tfl, Tfr, Trl, Trr}},
        {kFormat_7_0_6,
         {0, 2, 1, 3, 4, 7, 8, 11, 12, 5, 6, 9, 10},
         {L, C, R, Lss, Rss, Lsr, Rsr, Tfl, Tfr, Tsl, Tsr, Trl, Trr}},
        {kFormat_9_0_4,
         {0, 2, 1, 5, 6, 9, 10, 11, 12, 7, 8, 3, 4},
         {L, C, R, Lw, Rw, Lss, Rss, Lsr, Rsr, Tfl, Tfr, Trl, Trr}},
        {kFormat_9_1_4,
         {0, 2, 1, 9, 5, 6, 10, 11, 12, 13, 7, 8, 3, 4},
         {L, C, R, Lw, Rw, Lss, Rss, Lsr, Rsr, LFE, Tfl, Tfr, Trl, Trr}},
        {kFormat_9_0_6,
         {0, 2, 1, 5, 6, 9, 10, 13, 14, 7, 8, 3, 4, 11, 12},
         {L, C, R, Lw, Rw, Lss, Rss, Lsr, Rsr, Tfl, Tfr, Tsl, Tsr, Trl, Trr}},
        {kFormat_9_1_6,
         {0, 2, 1, 9, 5, 6, 10, 11, 14, 15, 7, 8, 3, 4, 12, 13},
         {L, C, R, Lw, Rw, Lss, Rss, Lsr, Rsr, LFE, Tfl, Tfr, Tsl, Tsr, Trl, Trr}},
    };
    return rows;
}

// Compares the mapper with the positions index by index, and checks that switching the Pro Tools
// order off returns the index unchanged for the same formats.
TEST(QVRLevelMeterChannelMapper, MappingTables)
{
    for (const auto& row : proToolsTable())
    {
        SCOPED_TRACE(row.format);
        const int size = static_cast<int>(row.positions.size());
        for (int i = 0; i < size; ++i)
        {
            EXPECT_EQ(QVRLevelMeterChannelMapper(row.format, i, true), row.positions[static_cast<size_t>(i)]);
            EXPECT_EQ(QVRLevelMeterChannelMapper(row.format, i, false), i);
        }
        // The first index past the end and -1 lie outside the mapping and must come back as they
        // are, not clamped to a valid position.
        EXPECT_EQ(QVRLevelMeterChannelMapper(row.format, size, true), size);
        EXPECT_EQ(QVRLevelMeterChannelMapper(row.format, -1, true), -1);
    }
}

TEST(QVRLevelMeterChannelMapper, FormatsWithoutTableMapToThemselves)
{
    // These include layouts where both orders agree, such as L R, the ambisonic sets, and 36 and
    // -3 from outside the enumeration. The indices reach from -1 to 63, so many lie beyond the
    // channels of the smaller formats.
    for (int value : {0, 1, 2, 4, 6, 22, 23, 24, 32, 33, 34, 35, 36, -3})
        for (int index : {-1, 0, 1, 3, 5, 63})
            EXPECT_EQ(QVRLevelMeterChannelMapper(static_cast<AudioChannelSetFormat>(value), index, true),
                      index)
                << "format " << value << " index " << index;
}

// Placing each JUCE-order channel type at its mapped position gives the Pro Tools list;
// reordering yields that list whatever the array held before.
TEST(QVRLevelMeterChannelMapper, MappingAndReorderAgree)
{
    for (const auto& row : proToolsTable())
    {
        SCOPED_TRACE(row.format);
        const auto juceTypes = typesOf(createAudioChannelSet(row.format));
        // The loops below use one index for both lists, so a difference in length has to end the
        // test here.
        ASSERT_EQ(juceTypes.size(), row.positions.size());
        // No channel type is -1, so a place that no channel is mapped to stays visible. If two
        // channels shared a position, one place would keep its -1 and the comparison with the row
        // would fail.
        Types placed(juceTypes.size(), -1);
        for (size_t i = 0; i < juceTypes.size(); ++i)
            placed[static_cast<size_t>(QVRLevelMeterChannelMapper(row.format, static_cast<int>(i), true))] =
                juceTypes[i];
        EXPECT_EQ(placed, row.proToolsTypes);

        // Round trip: JUCE index -> Pro Tools position -> channel type -> JUCE index.
        const auto set = createAudioChannelSet(row.format);
        // For 5.1, index 3 maps to position 5, the row has LFE there, and the set finds LFE at
        // index 3 again.
        for (int i = 0; i < static_cast<int>(juceTypes.size()); ++i)
        {
            const int position = QVRLevelMeterChannelMapper(row.format, i, true);
            // Assertions rather than expectations, because the position is used as a vector index
            // right after and a bad one must stop the test first.
            ASSERT_GE(position, 0);
            ASSERT_LT(position, static_cast<int>(row.proToolsTypes.size()));
            const auto type = static_cast<CS::ChannelType>(row.proToolsTypes[static_cast<size_t>(position)]);
            EXPECT_EQ(set.getChannelIndexForType(type), i);
        }

        // Three starting contents: the full JUCE-order list, a single channel and an empty array.
        // The result must depend on the format alone, so all three have to end as the same list.
        for (const auto& before : {createAudioChannelSet(row.format).getChannelTypes(),
                                   juce::Array<CS::ChannelType>{CS::left}, juce::Array<CS::ChannelType>()})
        {
            // The elements of the braced list are const, so the reordering works on a copy.
            auto reordered = before;
            ReorderChannelsJuceToProTools(row.format, reordered);
            Types got;
            for (auto t : reordered)
                got.push_back(static_cast<int>(t));
            EXPECT_EQ(got, row.proToolsTypes);
        }
    }
}

// The counterpart of the reorder check above: without a Pro Tools order the array must come back
// untouched, and this covers numbers outside the enumeration too.
TEST(QVRLevelMeterChannelMapper, ReorderLeavesOtherFormatsAlone)
{
    for (int value : {0, 1, 2, 4, 6, 22, 24, 32, 35, 36, -1})
    {
        SCOPED_TRACE(value);
        const auto format = static_cast<AudioChannelSetFormat>(value);
        // Starts from the format's own JUCE-order types, as real callers do. For 0, 36 and -1 that
        // is the mono set, so there is one entry that could be wrongly removed.
        auto channels = createAudioChannelSet(format).getChannelTypes();
        const auto before = channels;
        ReorderChannelsJuceToProTools(format, channels);
        EXPECT_EQ(channels, before);
    }
}

TEST(AudioChannelSetFormat, ChannelNames)
{
    struct Case
    {
        AudioChannelSetFormat format;
        int index;
        const char* name;
    };
    // Indices count in JUCE order, so index 1 of 5.1 is R and index 3 is LFE. The same channel
    // type can be named differently by format: the top side left channel is Ltm in 5.1.2 but Lts
    // in 7.0.2. Where the format has no name for an index, the index itself comes back as text,
    // even for -1.
    const Case cases[] = {
        {kFormat_5_1, 3, "LFE"},    {kFormat_5_1, 1, "R"},
        {kFormat_5_1, 2, "C"},      {kFormat_Mono, 0, "M"},
        {kFormat_LCRS, 3, "S"},     {kFormat_6_0, 5, "Cs"},
        {kFormat_7_0_SDDS, 1, "R"}, {kFormat_7_0_SDDS, 5, "Lc"},
        {kFormat_7_0, 5, "Lsr"},    {kFormat_7_0_2, 7, "Lts"},
        {kFormat_7_1_2, 9, "Rts"},  {kFormat_5_1_2, 6, "Ltm"},
        {kFormat_5_0_2, 6, "Rtm"},  {kFormat_9_1_6, 12, "Lw"},
        {kFormat_LRS, 2, "2"},      {kFormat_Ambisonics1, 0, "0"},
        {kFormat_5_1, 6, "6"},      {kFormat_5_1, -1, "-1"},
        {kFormat_Unknown, 0, "0"},  {static_cast<AudioChannelSetFormat>(40), 2, "2"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(getChannelName(c.format, c.index, true), c.name) << c.format << " index " << c.index;
        EXPECT_EQ(getChannelName(c.format, c.index, false), c.name) << "the bool changes nothing";
    }
    // The surrounds of 7.0 are the side and rear pairs Lss, Rss, Lsr and Rsr. The SDDS layout also
    // has seven channels but uses Ls and Lc, so either name here would mean the two formats were
    // mixed up.
    for (int index = 0; index < numChannels(kFormat_7_0); ++index)
    {
        EXPECT_NE(getChannelName(kFormat_7_0, index, true), "Ls");
        EXPECT_NE(getChannelName(kFormat_7_0, index, true), "Lc");
    }
}

// A channel's label is its name, an ambisonic channel's number, or nothing: no number stands
// for a channel that the format does not name (one of no known layout showed "0").
TEST(AudioChannelSetFormat, LabelsNameTheChannelOrNothing)
{
    struct Case
    {
        AudioChannelSetFormat format;
        int index;
        const char* label;
    };
    // Several cases repeat an input of the name test with another result: index 0 of the unknown
    // format is named 0 but has an empty label. Numbers are labels only inside an ambisonic set,
    // so first order, with four channels, labels index 3 but not index 4.
    const Case cases[] = {
        {kFormat_5_1, 3, "LFE"},       {kFormat_Mono, 0, "M"},
        {kFormat_Stereo, 1, "R"},      {kFormat_Ambisonics1, 0, "0"},
        {kFormat_Ambisonics1, 3, "3"}, {kFormat_Ambisonics7, 63, "63"},
        {kFormat_Ambisonics1, 4, ""},  {kFormat_Unknown, 0, ""},
        {kFormat_Unknown, 2, ""},      {kFormat_5_1, 6, ""},
        {kFormat_5_1, -1, ""},         {static_cast<AudioChannelSetFormat>(40), 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getChannelLabel(c.format, c.index), c.label) << c.format << " index " << c.index;
}

// Every named format has one distinct name per channel, and the names follow the
// channel types in Pro Tools order.
TEST(AudioChannelSetFormat, NamesCoverEveryChannelOnce)
{
    // The usual name of each type. The top channels put the side first, so topFrontLeft is Ltf and
    // topSideLeft is Ltm.
    const std::map<int, std::string> typeNames{
        {L, "L"},     {R, "R"},     {C, "C"},     {LFE, "LFE"}, {Ls, "Ls"},   {Rs, "Rs"},   {Lc, "Lc"},
        {Rc, "Rc"},   {Cs, "Cs"},   {Lss, "Lss"}, {Rss, "Rss"}, {Tfl, "Ltf"}, {Tfr, "Rtf"}, {Trl, "Ltr"},
        {Trr, "Rtr"}, {Lsr, "Lsr"}, {Rsr, "Rsr"}, {Lw, "Lw"},   {Rw, "Rw"},   {Tsl, "Ltm"}, {Tsr, "Rtm"}};
    for (const auto& row : proToolsTable())
    {
        SCOPED_TRACE(row.format);
        const auto juceTypes = typesOf(createAudioChannelSet(row.format));
        // Collects the names of one format; a repeated name is stored once, which makes the final
        // size reveal duplicates.
        std::set<std::string> seen;
        for (size_t i = 0; i < juceTypes.size(); ++i)
        {
            const auto name = getChannelName(row.format, static_cast<int>(i), true);
            seen.insert(name);
            // The lookup throws for a type without an entry, so a new channel type in the table
            // fails the test until its name is added above.
            std::string expected = typeNames.at(juceTypes[i]);
            // The single surround of LCRS is the one place where centreSurround is called S; 6.0
            // and 6.1 keep Cs.
            if (row.format == kFormat_LCRS && juceTypes[i] == Cs)
                expected = "S";
            // Only these two formats name the top side pair Lts and Rts. Others with the same
            // types, such as 5.1.2 and 7.1.6, keep Ltm and Rtm.
            if ((row.format == kFormat_7_0_2 || row.format == kFormat_7_1_2) &&
                (juceTypes[i] == Tsl || juceTypes[i] == Tsr))
                expected = juceTypes[i] == Tsl ? "Lts" : "Rts";
            EXPECT_EQ(name, expected) << "index " << i;
        }
        // Equal sizes mean that no two channels of the format share a name.
        EXPECT_EQ(seen.size(), juceTypes.size());
    }
}
} // namespace
