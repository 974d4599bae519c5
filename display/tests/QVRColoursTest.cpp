/*
 * Checks a process-wide list of colour gradients and the fixed colours beside it: how the list is
 * built, compared, searched, extended and exchanged with a settings value as XML. A list entry is
 * a tuple of index, stops, ValueTree and name, and many expectations tie these four to one
 * another. The fixture fills the list before each test and gives read access by index. A child
 * process reports its expectations as a single passed flag, and where log messages matter the
 * parent also counts them in the returned trace.
 */
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "display/QVRColours.h"
#include "testing/ForkedChild.h"
#include "foundation/Ids.h"

using testing_support::countOccurrences;
using testing_support::runInChild;

namespace
{
// The parent process only ever holds the built-in list; tests that add gradients run in
// a child (runInChild), so every test sees the list as initialisation leaves it.
class QVRColoursTest : public ::testing::Test
{
protected:
    // Runs before each test although the list outlives the fixture. That works because a further
    // initMeterColors leaves the 94 entries alone, which initialisationBuildsTheBuiltInsOnce
    // checks.
    void SetUp() override { QVRColours::initMeterColors(); }

    // The access is bounds-checked, so an index past the end raises an exception instead of
    // reading whatever lies behind the list.
    static const GradientDefinition& definition(unsigned int index)
    {
        return QVRColours::gradientDefinitions_.at(index);
    }
    static const juce::ValueTree& treeOf(unsigned int index) { return std::get<2>(definition(index)); }

    // Builds a tree in the shape that compare reads: one ColorSegment child per stop, in the order
    // given. Both halves of a stop are juce::var, so a case can pass a level as a number or as
    // text ("-6.5") and a colour in any spelling, without passing through the conversion that
    // makes the built-in trees.
    static juce::ValueTree gradientTree(std::initializer_list<std::pair<juce::var, juce::var>> stops)
    {
        juce::ValueTree tree(Ids::meterColor);
        for (const auto& [x, colour] : stops)
        {
            juce::ValueTree segment(Ids::ColorSegment);
            // The null argument stands for the UndoManager: these edits are not recorded for undo.
            segment.setProperty(Ids::x, x, nullptr);
            segment.setProperty(Ids::color, colour, nullptr);
            tree.appendChild(segment, nullptr);
        }
        return tree;
    }
};

// Written out as literals, not taken from QVRColours, so that a changed palette entry shows as a
// mismatch. The order is the palette index. The bound is kNumTrackColours: with a smaller count
// the list no longer compiles, with a larger one the missing values become zero and fail the
// comparison with any real colour.
const juce::uint32 kTrackColourValues[QVRColours::kNumTrackColours] = {
    0xff2c00fc, 0xff5600fc, 0xff8800fc, 0xffbf00fc, 0xffbe00c0, 0xffbd0088, 0xffbd0054, 0xffbc000d,
    0xffbd1e0d, 0xffbd520e, 0xffbe8911, 0xffc0c514, 0xff89c511, 0xff57c610, 0xff2ec60f, 0xff1cc60e,
    0xff1ec654, 0xff20c488, 0xff23c3c1, 0xff27c1fd, 0xff2184fc, 0xff1c4afc, 0xff1900fc, 0xff1e00a3,
    0xff3700a3, 0xff5500a3, 0xff7400a4, 0xff7c0089, 0xff7b0066, 0xff7a0046, 0xff7a000b, 0xff7a120b,
    0xff7a310c, 0xff7b510d, 0xff898010, 0xff66800e, 0xff48800d, 0xff2d800c, 0xff18800c, 0xff158033,
    0xff167f51, 0xff1a8c7e, 0xff1d8da4, 0xff1969a4, 0xff1646a3, 0xff1423a3, 0xff14005f, 0xff21005f,
    0xff31005f, 0xff41005f, 0xff4b0057, 0xff470042, 0xff470031, 0xff47000b, 0xff470c0b, 0xff471c0b,
    0xff472c0c, 0xff574d0f, 0xff424a0c, 0xff324a0c, 0xff234a0c, 0xff154b0b, 0xff0f4a1d, 0xff0f4a2c,
    0xff14594c, 0xff16595f, 0xff14475f, 0xff13355f, 0xff11225f,
};
} // namespace

TEST_F(QVRColoursTest, trackColoursAreTheBindingPaletteValuesAllDistinct)
{
    // A duplicate goes into the set only once and leaves it smaller than the palette. Distinct
    // values matter beyond this test: each track colour also becomes a flat gradient, and two
    // equal colours would give two built-ins that compare equal.
    std::set<juce::uint32> seen;
    for (int i = 0; i < QVRColours::kNumTrackColours; ++i)
    {
        EXPECT_EQ(QVRColours::trackColour(i).getARGB(), kTrackColourValues[i]) << "pt" << i;
        seen.insert(QVRColours::trackColour(i).getARGB());
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(QVRColours::kNumTrackColours));
    // Ties the named constants at both ends of the palette to the values that trackColour returns
    // for 0 and 68.
    EXPECT_EQ(QVRColours::pt0.getARGB(), 0xff2c00fcu);
    EXPECT_EQ(QVRColours::pt68.getARGB(), 0xff11225fu);
}

TEST_F(QVRColoursTest, namedColoursHaveTheirValues)
{
    const struct
    {
        // A reference, so a row reads the QVRColours colour itself and holds no copy of it.
        const juce::Colour& colour;
        juce::uint32 argb;
    } cases[] = {
        {QVRColours::sBackgroundColour, 0xff0f0f0f},
        {QVRColours::sHeaderBarColor, 0xff242424},
        {QVRColours::sDialogBackgroundColor, 0xff242424},
        {QVRColours::sTickMarksColor, 0x7fd2d2d2},
        {QVRColours::sDeviceNameColor, 0xff9f9f9f},
        {QVRColours::sChannelNameColor, 0xff9f9f9f},
        {QVRColours::sHeaderBarEditingBackground, 0xff222222},
        {QVRColours::sPopupPanelBackground, 0xff242424},
        {QVRColours::sPopupPanelOutlineColor, 0xff404040},
        {QVRColours::sCheckboxBackgroundColor, 0xff0baf5d},
        {QVRColours::sCheckboxOutlineColor, 0xff5a5a5a},
        {QVRColours::sCheckboxTextColor, 0xfff1f1f1},
        {QVRColours::sScrollbarColor, 0xff404040},
        {QVRColours::sClipColor, 0xffff0000},
        {QVRColours::sNoClipColor, 0xff191919},
        {QVRColours::sTextButtonOnDefaultColor, 0xff5f8efa},
        {QVRColours::sTextButtonDefaultColor, 0xff5f8efa},
        {QVRColours::sTextButtonOnColor, 0xff5f8efa},
        {QVRColours::sTextButtonColor, 0xff454545},
        {QVRColours::sMeterChickletOutlineColor, 0xff5f8efa},
        {QVRColours::sMeterChickletOutlineSelectedMovingColor, juce::Colours::slateblue.getARGB()},
        {QVRColours::sMeterChickletOutlineDropLocationColor, juce::Colours::lightskyblue.getARGB()},
        {QVRColours::sMeterChickletBackgroundColor, juce::Colours::black.getARGB()},
        {QVRColours::sMeterChickletTextColor, 0xff5f8efa},
        {QVRColours::sMeterChickletSelectedColor, juce::Colours::lightskyblue.getARGB()},
        {QVRColours::sTextEditorBackgrounColor, 0xff2d2d2d},
        {QVRColours::sTextLabelColorColor, 0x7fffffff},
        {QVRColours::sProToolsMeterYellowColor, 0xfffcbd2a},
        {QVRColours::sProToolsMeterGreenColor, 0xff73f72d},
        {QVRColours::sProToolsMeterDarkGreenColor, 0xff2cab1b},
    };
    // The rows carry no name, so the expected value is printed in hex to tell which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.colour.getARGB(), c.argb) << std::hex << c.argb;
}

// The built-ins fall into three runs: 14 named gradients (0 to 13), 11 plain colours (14 to 24)
// and 69 track colours (25 to 93), 94 in all. Only the first run has real names; from 14 on the
// name is the index as text.
TEST_F(QVRColoursTest, initialisationBuildsTheBuiltInsOnce)
{
    // Asserted, not merely expected, because the loops below index up to 93.
    ASSERT_EQ(QVRColours::gradientDefinitions_.size(), 94u);
    const char* const named[] = {"Rainbow",    "Peak",        "Linear",      "RMS",      "VU",
                                 "Digital VU", "PPM Digital", "K-12",        "K-14",     "K-20",
                                 "Dorrough",   "S5 VU Meter", "S6 VU Meter", "Dodez RMU"};
    for (unsigned int i = 0; i < 94; ++i)
    {
        EXPECT_EQ(std::get<0>(definition(i)), i);
        const juce::String expected = i < 14 ? juce::String(named[i]) : juce::String(i);
        EXPECT_EQ(std::get<3>(definition(i)), expected);
        // The stored tree must equal one made afresh from the stored stops, so the two forms of a
        // gradient cannot drift apart.
        EXPECT_TRUE(compare(treeOf(i), QVRColours::makeGradientTree(std::get<1>(definition(i)))));
    }
    // Plain colours 14..24, then one flat gradient per track colour.
    EXPECT_EQ(std::get<1>(definition(14)),
              (GradientStops{{0.0f, juce::Colour(0xffc6c6c6u)}, {-100.0f, juce::Colour(0xffc6c6c6u)}}));
    EXPECT_EQ(std::get<1>(definition(24)).front().second.getARGB(), 0xffe56cd7u);
    for (int i = 0; i < QVRColours::kNumTrackColours; ++i)
    {
        // Track colour i sits at index 25 + i: pt0 at 25 and pt68 at 93, the last built-in.
        const auto& stops = std::get<1>(definition(25u + static_cast<unsigned int>(i)));
        ASSERT_EQ(stops.size(), 2u);
        EXPECT_EQ(stops[0], std::make_pair(0.0f, QVRColours::trackColour(i)));
        EXPECT_EQ(stops[1], std::make_pair(-100.0f, QVRColours::trackColour(i)));
    }

    // SetUp has already filled the list, so this call must find it filled and append nothing.
    QVRColours::initMeterColors();
    EXPECT_EQ(QVRColours::gradientDefinitions_.size(), 94u);
}

// Pins the stored form of a gradient: levels are double values, colours are eight lower-case hex
// digits with alpha first and no prefix. The letter case matters because compare treats the colour
// as plain text, so "fffcbd2a" and "FFFCBD2A" do not match there.
TEST_F(QVRColoursTest, gradientTreeHoldsOneSegmentPerStopWithDoubleLevelAndHexText)
{
    const auto& peak = treeOf(1);
    EXPECT_TRUE(peak.hasType(Ids::meterColor));
    EXPECT_EQ(peak.getNumProperties(), 0);
    ASSERT_EQ(peak.getNumChildren(), 6);
    EXPECT_TRUE(peak.getChild(0).hasType(Ids::ColorSegment));
    EXPECT_TRUE(peak.getChild(0).getProperty(Ids::x).isDouble());
    EXPECT_EQ(static_cast<double>(peak.getChild(0).getProperty(Ids::x)), 0.0);
    EXPECT_EQ(peak.getChild(0).getProperty(Ids::color).toString(), "fffcbd2a");
    // The float level widened, not the decimal.
    EXPECT_EQ(static_cast<double>(peak.getChild(2).getProperty(Ids::x)), static_cast<double>(-6.001f));
    EXPECT_EQ(treeOf(0).getChild(0).getProperty(Ids::color).toString(), "fffc4132");
    // RMS keeps its own thousandths.
    EXPECT_EQ(std::get<1>(definition(3))[2].first, -6.002f);
    // Peak has -6.001 where RMS has -6.002. A thousandth is a difference that compare still tells
    // apart, so these offsets are enough to keep the two gradients distinct.
    EXPECT_EQ(std::get<1>(definition(3))[4].first, -20.002f);
}

// Takes each unordered pair once, 94 * 93 / 2 = 4371 comparisons. Gradients are found by
// comparison, so two equal built-ins could not be told apart by a search.
TEST_F(QVRColoursTest, noTwoBuiltInsCompareEqual)
{
    for (unsigned int i = 0; i < 94; ++i)
        for (unsigned int j = i + 1; j < 94; ++j)
            EXPECT_FALSE(compare(treeOf(i), treeOf(j))) << i << " vs " << j;
}

// The rows fix which differences count. A level may be off by 0.0009 but not by 0.001. Rounding
// each level to thousandths first would break this: -6.0 and -6.0009 would become -6.000 and
// -6.001 and no longer match. Order, number of stops, tree type and colour text must agree
// exactly.
TEST_F(QVRColoursTest, compareMatchesStopByStopToAThousandth)
{
    // Plain floating-point equality would fail some rows built from these two values: NaN is not
    // equal to itself, yet two NaN levels must match, and -1.0e300 must match minus infinity. At
    // the other end, 3.0e6 is 3.0e9 thousandths, more than a signed 32-bit integer holds, and must
    // still differ from -3.0e6.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* what;
        juce::ValueTree a;
        juce::ValueTree b;
        bool equal;
    } cases[] = {
        {"self", treeOf(1), treeOf(1), true},
        {"copy", treeOf(1), treeOf(1).createCopy(), true},
        {"Peak vs RMS", treeOf(1), treeOf(3), false},
        {"reordered stops", gradientTree({{0.0, "ff000000"}, {-100.0, "ffffffff"}}),
         gradientTree({{-100.0, "ffffffff"}, {0.0, "ff000000"}}), false},
        {"inside one thousandth", gradientTree({{-6.0002, "ff000000"}}),
         gradientTree({{-6.0008, "ff000000"}}), true},
        {"-6.0 vs -6.0009", gradientTree({{-6.0, "ff000000"}}), gradientTree({{-6.0009, "ff000000"}}), true},
        {"-6.001 vs -6.002", gradientTree({{-6.001, "ff000000"}}), gradientTree({{-6.002, "ff000000"}}),
         false},
        {"level as text", gradientTree({{"-6.5", "ff000000"}}), gradientTree({{-6.5, "ff000000"}}), true},
        {"colour letter case", gradientTree({{0.0, "fffcbd2a"}}), gradientTree({{0.0, "FFFCBD2A"}}), false},
        {"other colour", gradientTree({{0.0, "fffcbd2a"}}), gradientTree({{0.0, "fffcbd2b"}}), false},
        {"stop count", gradientTree({{0.0, "ff000000"}}),
         gradientTree({{0.0, "ff000000"}, {-1.0, "ff000000"}}), false},
        {"type", gradientTree({{0.0, "ff000000"}}), juce::ValueTree(Ids::meterColors), false},
        {"both invalid", juce::ValueTree(), juce::ValueTree(), true},
        {"one invalid", juce::ValueTree(), juce::ValueTree(Ids::meterColor), false},
        {"NaN vs NaN", gradientTree({{nan, "ff000000"}}), gradientTree({{nan, "ff000000"}}), true},
        {"NaN vs number", gradientTree({{nan, "ff000000"}}), gradientTree({{0.0, "ff000000"}}), false},
        {"huge levels", gradientTree({{1.0e300, "ff000000"}}), gradientTree({{1.0e300, "ff000000"}}), true},
        {"huge vs infinite", gradientTree({{-1.0e300, "ff000000"}}), gradientTree({{-inf, "ff000000"}}),
         true},
        {"beyond 32 bits", gradientTree({{3.0e6, "ff000000"}}), gradientTree({{-3.0e6, "ff000000"}}), false},
    };
    // Each pair is tried both ways round, as the answer must not depend on which tree comes first.
    for (const auto& c : cases)
    {
        EXPECT_EQ(compare(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(compare(c.b, c.a), c.equal) << c.what << " (swapped)";
    }
}

TEST_F(QVRColoursTest, getGradientOfLinearOverTheFullRange)
{
    // Maps 0 dB to 0 and -60 dB to 1, so -30 dB lies halfway along the gradient.
    const auto position = [](float db) { return -db / 60.0f; };
    // Index 2 is Linear. The arguments after it are the lowest and highest level, the start and
    // end y, the mapping from level to proportion, and a colour mapping. An empty colour mapping
    // leaves the colours as they are.
    const auto g = QVRColours::getGradient(2, -60.0f, 0.0f, 10.0f, 610.0f, position, {});
    EXPECT_FALSE(g.isRadial);
    EXPECT_EQ(g.point1, juce::Point<float>(0.0f, 10.0f));
    EXPECT_EQ(g.point2, juce::Point<float>(0.0f, 610.0f));
    ASSERT_EQ(g.getNumColours(), 6);
    EXPECT_EQ(g.getColour(0), QVRColours::sProToolsMeterYellowColor);
    EXPECT_EQ(g.getColour(5), QVRColours::sProToolsMeterDarkGreenColor);
    // The inner stops come in pairs 0.001 dB apart, which makes a hard colour step: yellow holds
    // down to -8 dB and green starts at -8.001. Colour 0 is the start of the gradient, hence the i
    // + 1 below.
    const float levels[] = {-8.0f, -8.001f, -30.0f, -30.001f};
    const juce::Colour colours[] = {
        QVRColours::sProToolsMeterYellowColor, QVRColours::sProToolsMeterGreenColor,
        QVRColours::sProToolsMeterGreenColor, QVRColours::sProToolsMeterDarkGreenColor};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_DOUBLE_EQ(g.getColourPosition(i + 1), static_cast<double>(position(levels[i])));
        EXPECT_EQ(g.getColour(i + 1), colours[i]);
    }
}

TEST_F(QVRColoursTest, getGradientStartsAtTheLastStopAtOrAboveTheTop)
{
    // With the top at -10 dB the stops at 0 and -8 dB drop out. The stop at -8.001 dB is the
    // nearest one not below the top and gives the start colour, so six stops become four. The
    // mapping alone would put it before the start, at (-10 + 8.001) / 50, about -0.04.
    const auto g = QVRColours::getGradient(2, -60.0f, -10.0f, 0.0f, 100.0f,
                                           [](float db) { return (-10.0f - db) / 50.0f; }, {});
    ASSERT_EQ(g.getNumColours(), 4);
    EXPECT_EQ(g.getColour(0), QVRColours::sProToolsMeterGreenColor);     // the -8.001 dB stop
    EXPECT_EQ(g.getColour(1), QVRColours::sProToolsMeterGreenColor);     // -30
    EXPECT_EQ(g.getColour(2), QVRColours::sProToolsMeterDarkGreenColor); // -30.001
    EXPECT_EQ(g.getColour(3), QVRColours::sProToolsMeterDarkGreenColor); // -100
}

TEST_F(QVRColoursTest, getGradientFallsBackAndMapsColours)
{
    const auto position = [](float db) { return -db / 100.0f; };
    // 94 is one past the last built-in. An unknown index gives a two-colour gradient instead of a
    // failure, and its first colour is also the first colour of Rainbow.
    const auto past = QVRColours::getGradient(94, -100.0f, 0.0f, 0.0f, 1.0f, position, {});
    ASSERT_EQ(past.getNumColours(), 2);
    EXPECT_EQ(past.getColour(0).getARGB(), 0xfffc4132u);
    EXPECT_EQ(past.getColour(1).getARGB(), 0xff49ae4fu);

    // Index 25 is the flat gradient of pt0: both ends must carry that one colour.
    const auto flat = QVRColours::getGradient(25, -100.0f, 0.0f, 0.0f, 1.0f, position, {});
    ASSERT_EQ(flat.getNumColours(), 2);
    EXPECT_EQ(flat.getColour(0), QVRColours::pt0);
    EXPECT_EQ(flat.getColour(1), QVRColours::pt0);

    // The colour mapping has to reach the stops of a listed gradient and the two fallback colours
    // alike, so it is tried with index 0 and with index 94.
    const auto dim = [](const juce::Colour& c) { return c.withAlpha(0.25f); };
    const auto dimmed = QVRColours::getGradient(0, -100.0f, 0.0f, 0.0f, 1.0f, position, dim);
    ASSERT_EQ(dimmed.getNumColours(), 11);
    // The expected alpha also goes through withAlpha, because 0.25 * 255 = 63.75 has to become a
    // whole number and the test should not depend on how.
    for (int i = 0; i < dimmed.getNumColours(); ++i)
        EXPECT_EQ(dimmed.getColour(i).getAlpha(), juce::Colour(0xff000000u).withAlpha(0.25f).getAlpha());
    EXPECT_EQ(QVRColours::getGradient(94, -100.0f, 0.0f, 0.0f, 1.0f, position, dim).getColour(0),
              juce::Colour(0xfffc4132u).withAlpha(0.25f));

    // A mapping that leaves the span cannot put a colour outside the gradient.
    const auto wild = QVRColours::getGradient(
        0, -100.0f, 0.0f, 0.0f, 1.0f, [](float db) { return db == -50.0f ? std::nanf("") : -db; }, {});
    // Rainbow gives 11 colours with an ordinary mapping and 10 here: the -50 dB stop, whose
    // position is NaN, is left out. The other positions run as far as 100 for -100 dB and must
    // still end up between 0 and 1.
    EXPECT_EQ(wild.getNumColours(), 10);
    for (int i = 0; i < wild.getNumColours(); ++i)
    {
        EXPECT_GE(wild.getColourPosition(i), 0.0);
        EXPECT_LE(wild.getColourPosition(i), 1.0);
    }
}

// First offers gradients that the list already holds, or that are empty, and expects it to stay at
// 94. Then it appends three and follows their indices and names: 94 takes its index as name, 95 is
// "Mine", 96 again takes its index.
TEST_F(QVRColoursTest, addingNamesByPositionAndFindsGradientsByComparison)
{
    // A ValueTree is a handle to shared data, so editing treeOf(1) itself would alter the list
    // entry. The deep copy gives the child a tree of its own to start from.
    const auto builtInPeak = treeOf(1).createCopy();
    const auto result = runInChild(
        [builtInPeak]
        {
            // Any built-in, however it is spelt, is already there.
            for (unsigned int i = 0; i < 94; ++i)
                EXPECT_FALSE(QVRColours::addGradientsIfNotPresent(
                    std::get<2>(QVRColours::gradientDefinitions_[i]).createCopy()));
            // This must be found although compare tells upper from lower case, so the search
            // cannot simply compare the tree as it was received.
            auto upperCase = builtInPeak.createCopy();
            // segment is a copy of the handle only, so setting its property changes upperCase.
            for (auto segment : upperCase)
                segment.setProperty(Ids::color, segment.getProperty(Ids::color).toString().toUpperCase(),
                                    nullptr);
            EXPECT_FALSE(QVRColours::addGradientsIfNotPresent(upperCase));
            auto decimalLevels = builtInPeak.createCopy();
            // The text reads as the double nearest -6.001, which is not quite the widened float in
            // the list. The two must still count as one level.
            decimalLevels.getChild(2).setProperty(Ids::x, "-6.001", nullptr);
            EXPECT_FALSE(QVRColours::addGradientsIfNotPresent(decimalLevels));
            EXPECT_FALSE(QVRColours::addGradientsIfNotPresent(juce::ValueTree()));
            // A meter without a gradient of its own (an empty colour tree) adds none.
            EXPECT_FALSE(QVRColours::addGradientsIfNotPresent(juce::ValueTree(Ids::meterColor)));
            EXPECT_EQ(QVRColours::gradientDefinitions_.size(), 94u);

            juce::ValueTree fresh(Ids::meterColor);
            fresh.appendChild(juce::ValueTree(Ids::ColorSegment, {{Ids::x, 0.0}, {Ids::color, "ff123456"}}),
                              nullptr);
            fresh.appendChild(
                juce::ValueTree(Ids::ColorSegment, {{Ids::x, -100.0}, {Ids::color, "ff654321"}}), nullptr);
            // The same tree is offered twice: the first call appends it, the second finds what the
            // first one stored.
            EXPECT_TRUE(QVRColours::addGradientsIfNotPresent(fresh));
            EXPECT_FALSE(QVRColours::addGradientsIfNotPresent(fresh));
            ASSERT_EQ(QVRColours::gradientDefinitions_.size(), 95u);
            EXPECT_EQ(std::get<0>(QVRColours::gradientDefinitions_[94]), 94u);
            EXPECT_EQ(std::get<3>(QVRColours::gradientDefinitions_[94]), "94");
            EXPECT_TRUE(compare(std::get<2>(QVRColours::gradientDefinitions_[94]), fresh));

            QVRColours::addGraident({{0.0f, juce::Colour(0xff010203u)}}, "Mine");
            EXPECT_EQ(std::get<3>(QVRColours::gradientDefinitions_.back()), "Mine");
            // An empty name falls back to the index, which is 96 because "Mine" took 95.
            QVRColours::addGraident({{0.0f, juce::Colour(0xff010204u)}}, {});
            EXPECT_EQ(std::get<3>(QVRColours::gradientDefinitions_.back()), "96");
        });
    EXPECT_TRUE(result.passed);
}

// Each bad stop follows a good one. That shows that a single bad stop refuses the entire gradient,
// and it makes the message name stop 1. Eight rows must leave eight such messages.
TEST_F(QVRColoursTest, receivedGradientsWithBadLevelsOrColoursAreRefused)
{
    // The tests that search result.trace pass true as the second argument of runInChild; those
    // that look only at passed leave it out.
    const auto result = runInChild(
        []
        {
            // The levels are not finite or do not fit a float. The colours have a letter outside
            // hex, a prefix, nine digits, no text or no value.
            const struct
            {
                juce::var x;
                juce::var colour;
            } bad[] = {
                {std::numeric_limits<double>::quiet_NaN(), "ff000000"},
                {std::numeric_limits<double>::infinity(), "ff000000"},
                {1.0e300, "ff000000"}, // not a float
                {0.0, "zz000000"},
                {0.0, "#ff000000"},
                {0.0, "ff0000001"},
                {0.0, ""},
                {0.0, juce::var()},
            };
            for (const auto& b : bad)
            {
                juce::ValueTree gradient(Ids::meterColor);
                gradient.appendChild(
                    juce::ValueTree(Ids::ColorSegment, {{Ids::x, 0.0}, {Ids::color, "ff000000"}}), nullptr);
                gradient.appendChild(
                    juce::ValueTree(Ids::ColorSegment, {{Ids::x, b.x}, {Ids::color, b.colour}}), nullptr);
                EXPECT_FALSE(QVRColours::addGradientsIfNotPresent(gradient))
                    << b.x.toString() << " " << b.colour.toString();
            }
            EXPECT_EQ(QVRColours::gradientDefinitions_.size(), 94u);
        },
        true);
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(
        countOccurrences(result.trace, "QVRColours::addGradientsIfNotPresent - invalid gradient stop 1"), 8);
}

// Offers 2000 gradients to a list that may hold 1024. With 94 built-ins there is room for 930, and
// the remaining 1070 offers must return false.
TEST_F(QVRColoursTest, listStopsGrowingAtItsLimit)
{
    const auto result = runInChild(
        []
        {
            int added = 0;
            // The colour contains i, so no two offers are alike and a low count cannot be put down
            // to duplicates.
            for (juce::uint32 i = 0; i < 2000; ++i)
            {
                juce::ValueTree gradient(Ids::meterColor);
                gradient.appendChild(
                    juce::ValueTree(Ids::ColorSegment,
                                    {{Ids::x, 0.0}, {Ids::color, juce::Colour(0xff000000u | i).toString()}}),
                    nullptr);
                added += QVRColours::addGradientsIfNotPresent(gradient) ? 1 : 0;
            }
            EXPECT_EQ(added, 1024 - 94);
            EXPECT_EQ(QVRColours::gradientDefinitions_.size(), QVRColours::kMaxGradientDefinitions);
            // A direct call to addGraident has to respect the same limit, so the last index stays
            // 1023.
            QVRColours::addGraident({{0.0f, juce::Colour(0xff777777u)}}, "late");
            EXPECT_EQ(QVRColours::gradientDefinitions_.size(), QVRColours::kMaxGradientDefinitions);
            EXPECT_EQ(std::get<0>(QVRColours::gradientDefinitions_.back()), 1023u);
        },
        true);
    EXPECT_TRUE(result.passed);
    // Only a lower bound: the test leaves open how often a full list is reported.
    EXPECT_GE(countOccurrences(result.trace, "QVRColours::addGraident - gradient list full (1024)"), 1);
}

// Two children stand for two runs of a program. The writer puts its list into an empty setting and
// saves the text to a file; the reader starts from the built-ins and takes over what it lacks. The
// file is needed because whatever a child changes in memory is gone when it ends.
TEST_F(QVRColoursTest, settingsValueIsWrittenWhenEmptyAndReadBackWithoutDuplicates)
{
    testing_support::TempDirectory dir;
    const auto saved = dir.file("grown.xml");
    const auto writer = runInChild(
        [saved]
        {
            juce::PropertySet settings;
            // The setting has no value yet, so this call writes the list into it. With a value
            // present, the same call reads.
            QVRColours::addGradientsFromSettings(settings, "meterColors");
            const juce::String written = settings.getValue("meterColors");
            EXPECT_TRUE(written.startsWith("<?xml"));
            EXPECT_TRUE(written.contains("\r\n"));
            const auto xml = juce::parseXML(written);
            ASSERT_NE(xml, nullptr);
            EXPECT_TRUE(xml->hasTagName("meterColors"));
            EXPECT_EQ(xml->getNumChildElements(), 94);
            EXPECT_TRUE(xml->getChildElement(0)->hasTagName("meterColor"));

            // Reading it back adds nothing and leaves the value as it was.
            QVRColours::addGradientsFromSettings(settings, "meterColors");
            EXPECT_EQ(QVRColours::gradientDefinitions_.size(), 94u);
            // Reading must not rewrite the value, not even with the same content in another
            // layout.
            EXPECT_EQ(settings.getValue("meterColors"), written);

            // A list that grew is written whole.
            QVRColours::addGraident({{0.0f, juce::Colour(0xff0a0b0cu)}, {-50.5f, juce::Colour(0x800a0b0cu)}},
                                    "Custom");
            // A new, empty set receives the list as it now stands, 94 built-ins and "Custom". The
            // first set keeps its 94 entries.
            juce::PropertySet grown;
            QVRColours::addGradientsFromSettings(grown, "MeterColors");
            EXPECT_EQ(juce::parseXML(grown.getValue("MeterColors"))->getNumChildElements(), 95);
            // Now the value holds 95 gradients and the list knows all of them, so nothing is
            // appended.
            QVRColours::addGradientsFromSettings(grown, "MeterColors");
            EXPECT_EQ(QVRColours::gradientDefinitions_.size(), 95u);
            saved.replaceWithText(grown.getValue("MeterColors"));
        });
    EXPECT_TRUE(writer.passed);

    // Another process with only the built-ins takes exactly the one it lacks.
    const auto reader = runInChild(
        [saved]
        {
            juce::PropertySet settings;
            settings.setValue("MeterColors", saved.loadFileAsString());
            QVRColours::addGradientsFromSettings(settings, "MeterColors");
            ASSERT_EQ(QVRColours::gradientDefinitions_.size(), 95u);
            const auto& added = QVRColours::gradientDefinitions_.back();
            // The name does not travel with the value: "Custom" in the writer is "94" here, after
            // its index. The stops do come back exactly, with the half-level -50.5 and the alpha
            // 0x80.
            EXPECT_EQ(std::get<3>(added), "94");
            EXPECT_EQ(std::get<1>(added), (GradientStops{{0.0f, juce::Colour(0xff0a0b0cu)},
                                                         {-50.5f, juce::Colour(0x800a0b0cu)}}));
        });
    EXPECT_TRUE(reader.passed);
}

// The five entries are an empty gradient, a new one, one with unreadable colour text, the built-in
// Peak, and a new one in upper-case hex. Only the second and the fifth are added, 94 + 2 = 96, so
// a bad entry does not stop those after it.
TEST_F(QVRColoursTest, settingsDocumentWithBadEntriesSkipsThemAndReadsTheRest)
{
    const auto result = runInChild(
        []
        {
            juce::PropertySet settings;
            settings.setValue(
                "meterColors",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<meterColors>"
                "<meterColor/>"
                "<meterColor><ColorSegment x=\"0.0\" color=\"ff112233\"/></meterColor>"
                "<meterColor><ColorSegment x=\"0.0\" color=\"not a colour\"/></meterColor>"
                "<meterColor><ColorSegment x=\"0.0\" color=\"fffcbd2a\"/>"
                "<ColorSegment x=\"-6.0\" color=\"fffcbd2a\"/><ColorSegment x=\"-6.001\" color=\"ff73f72d\"/>"
                "<ColorSegment x=\"-20.0\" color=\"ff73f72d\"/><ColorSegment x=\"-20.001\" "
                "color=\"ff2cab1b\"/>"
                "<ColorSegment x=\"-100.0\" color=\"ff2cab1b\"/></meterColor>"
                "<meterColor><ColorSegment x=\"-3.0\" color=\"FF445566\"/></meterColor>"
                "</meterColors>");
            // Kept to show that a value which could be read only in part is still left as it was.
            const auto before = settings.getValue("meterColors");
            QVRColours::addGradientsFromSettings(settings, "meterColors");
            ASSERT_EQ(QVRColours::gradientDefinitions_.size(), 96u);
            EXPECT_EQ(std::get<1>(QVRColours::gradientDefinitions_[94]).front().second.getARGB(),
                      0xff112233u);
            EXPECT_EQ(std::get<1>(QVRColours::gradientDefinitions_[95]).front().second.getARGB(),
                      0xff445566u);
            EXPECT_EQ(settings.getValue("meterColors"), before);

            // Text that does not parse as XML is neither replaced by the list nor read in part.
            juce::PropertySet broken;
            broken.setValue("meterColors", "<meterColors><meterColor>");
            QVRColours::addGradientsFromSettings(broken, "meterColors");
            EXPECT_EQ(broken.getValue("meterColors"), "<meterColors><meterColor>");
            EXPECT_EQ(QVRColours::gradientDefinitions_.size(), 96u);
        },
        true);
    EXPECT_TRUE(result.passed);
    // The closing number counts differently in the two messages: here it is the entry's place in
    // the document, 0 for the empty gradient, while below it is the stop within its gradient.
    EXPECT_EQ(countOccurrences(result.trace,
                               "QVRColours::addGradientsFromSettings - bad color in settings skipping - 0"),
              1);
    EXPECT_EQ(
        countOccurrences(result.trace, "QVRColours::addGradientsFromSettings - invalid gradient stop 0"), 1);
}
