/*
 * Builds the built-in scales as lists of marks (level, label, position) and converts a scale to
 * and from its stored tree. The first lookup fills two static maps: selector value to scale, and
 * meter-type bit to selector value. A lookup by meter type goes through both maps, a lookup by
 * selector only through the first, and either falls back to the default scale. Lookups return
 * references into the first map, so its entries must not be replaced once it is filled. The tree
 * conversions don't touch the maps.
 */
#include "display/MeterSettingDefaults.h"

#include <initializer_list>
#include <string>

#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"

std::map<MarkIncrements, std::vector<TickMarkData>> MeterSettingDefaults::tickMarks_;
std::map<unsigned long long, MarkIncrements> MeterSettingDefaults::ballToMarkIncrements_;

namespace
{
using Scale = std::vector<TickMarkData>;

// The position comes before the label here, so the label can be left out. A mark with an empty
// label is shown by MeterTickMarks as its level.
TickMarkData mark(float levelDb, float scaleFactor, const char* label = "")
{
    return TickMarkData{levelDb, label, scaleFactor};
}

// -100 dB is the low end of the range the scaler clamps levels to, and 1.0 is the bottom of the
// display.
TickMarkData infMark()
{
    return mark(-100.0f, 1.0f, "-Inf");
}

// Marks at the given levels, each at -level/100, closed by the -Inf mark.
Scale percentScale(std::initializer_list<int> levels)
{
    // Level -40 lands at 0.4. List the levels from loudest to quietest: the order is kept, and
    // MeterTickMarks takes the first and last marks as the ends of the scale.
    Scale scale;
    for (const int level : levels)
        scale.push_back(mark(static_cast<float>(level), static_cast<float>(-level) / 100.0f));
    scale.push_back(infMark());
    return scale;
}

// Every `step` dB from 0 down to (not including) -100, at level × -0.01, then -Inf.
Scale stepScale(int step)
{
    Scale scale;
    // The step must be positive, or the level never falls to the end of the loop. Step 2 gives 50
    // marks, 0 to -98, and the -Inf mark makes 51.
    for (int level = 0; level > -100; level -= step)
        scale.push_back(mark(static_cast<float>(level), static_cast<float>(-level) * 0.01f));
    scale.push_back(infMark());
    return scale;
}

// Pairs the three lists by index and adds no -Inf mark. There must be at least as many positions
// as levels, because the position iterator is advanced unchecked; labels may run out early, and
// the remaining marks then get an empty one.
Scale fromLists(std::initializer_list<float> levels, std::initializer_list<float> positions,
                std::initializer_list<const char*> labels)
{
    Scale scale;
    auto position = positions.begin();
    auto label = labels.begin();
    for (const float level : levels)
    {
        scale.push_back(mark(level, *position++, label != labels.end() ? *label++ : ""));
    }
    return scale;
}

// Works on its own copy, so the scale passed in keeps its labels. In scale 18 the mark at -5 dB
// therefore shows its negative level where scale 13 shows "5".
Scale withoutLabels(Scale scale)
{
    for (auto& m : scale)
        m.customLabel.clear();
    return scale;
}

// Fills keys 1 to 23. The order matters for scale 15, which copies the default entry: reading that
// key before it is set would insert an empty scale and copy that.
std::map<MarkIncrements, Scale> makeDefaultScales()
{
    std::map<MarkIncrements, Scale> scales;
    const auto set = [&scales](int key, Scale scale)
    { scales[static_cast<MarkIncrements>(key)] = std::move(scale); };

    set(1, stepScale(1));
    set(2, stepScale(2));
    set(3, percentScale({0, -10, -20, -30, -40, -50, -60, -70, -80, -90}));
    set(4, percentScale({0, -10, -20, -30, -60, -90}));
    set(5, percentScale({0,   -5,  -10, -15, -20, -25, -30, -35, -40, -45,
                         -50, -55, -60, -65, -70, -75, -80, -85, -90, -95}));
    set(6, percentScale({0, -5, -10, -15, -20, -25, -30, -35, -40, -50, -60, -70, -80, -90}));
    set(7, percentScale(
               {0, -4, -8, -12, -16, -20, -24, -28, -32, -36, -40, -44, -48, -52, -56, -60, -70, -80, -90}));
    set(8, percentScale({0, -2, -5, -10, -20, -30, -40, -50, -60, -70, -80, -90}));

    set(9, fromLists({0, -4, -8, -12, -16, -20, -24, -28, -32, -36, -40, -42, -52, -62, -72},
                     {0.0f, 0.06f, 0.12f, 0.18f, 0.26f, 0.33f, 0.41f, 0.48f, 0.55f, 0.63f, 0.70f, 0.78f,
                      0.85f, 0.93f, 1.0f},
                     {"12", "8", "4", "0", "-4", "-8", "-12", "-16", "-20", "-24", "-28", "-30", "-40", "-50",
                      "-60"}));
    set(10, fromLists({0, -2, -6, -10, -14, -18, -22, -26, -30, -34, -38, -42, -44, -54, -64, -74},
                      {0.0f, 0.03f, 0.09f, 0.15f, 0.20f, 0.28f, 0.34f, 0.42f, 0.49f, 0.57f, 0.63f, 0.71f,
                       0.78f, 0.86f, 0.92f, 1.0f},
                      {"14", "12", "8", "4", "0", "-4", "-8", "-12", "-16", "-20", "-24", "-28", "-30", "-40",
                       "-50", "-60"}));
    set(11, fromLists({0, -8, -20, -32, -44, -60, -70, -80},
                      {0.0f, 0.11f, 0.27f, 0.43f, 0.59f, 0.78f, 0.88f, 1.0f},
                      {"20", "12", "0", "12", "24", "40", "50", "60"}));
    set(12, fromLists({-11, -12, -13, -14, -15, -16, -17, -19, -21, -24, -29, -34},
                      {0.0f, 0.08f, 0.17f, 0.25f, 0.34f, 0.44f, 0.49f, 0.55f, 0.60f, 0.69f, 0.83f, 1.0f},
                      {"+3", "+2", "+1", "0", "1", "2", "3", "5", "7", "10", "15", "20"}));

    // Kept in a constant because scales 13, 16, 18 and 19 are each made from a copy of it. Down to
    // -40 dB, 5 dB take 0.1 of the height; the last two steps of 10 dB take only 0.12 and 0.08.
    const Scale scale13 = fromLists({0, -5, -10, -15, -20, -25, -30, -35, -40, -50, -60},
                                    {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.92f, 1.0f},
                                    {"0", "5", "10", "15", "20", "25", "30", "35", "40", "50", "60"});
    set(13, scale13);

    // The -24 dB mark sits about one fifteenth below its upper neighbour, like the rest.
    set(14, fromLists({0, -4, -8, -12, -16, -20, -24, -28, -32, -36, -40, -44, -48, -52, -56, -60},
                      {0.0f, 0.06f, 0.13f, 0.19f, 0.26f, 0.32f, 0.39f, 0.46f, 0.53f, 0.59f, 0.66f, 0.73f,
                       0.80f, 0.86f, 0.93f, 1.0f},
                      {}));
    set(15, scales[kMarkIncrements_Default]);
    set(16, scale13);

    // 21 marks, 2 dB apart, spread 40 dB over the full height: -10 dB sits at 10 / 40 = 0.25,
    // where percentScale would put it at 0.1.
    Scale scale17;
    for (int k = 0; k <= 40; k += 2)
        scale17.push_back(mark(static_cast<float>(-k), static_cast<float>(k) / 40.0f));
    set(17, scale17);

    set(18, withoutLabels(scale13));
    set(19, scale13);

    // Scale 20 stops at 0.7: every level below -35 dB is drawn there.
    set(20, fromLists({0, -5, -10, -15, -20, -25, -30, -35}, {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f},
                      {"", "7", "6", "5", "4", "3", "2", "1"}));
    set(21, fromLists({0, -4, -8, -12, -16, -20, -24, -28, -32, -36},
                      {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.9f, 1.0f},
                      {"12", "6", "T", "6", "12", "18", "24", "30", "36", "40"}));
    set(22, fromLists({0, -4, -8, -12, -16, -20, -24}, {0.0f, 0.2f, 0.3f, 0.5f, 0.6f, 0.8f, 1.0f},
                      {"12", "8", "4", "T", "4", "8", "12"}));
    set(23, fromLists({0, -4, -8, -12, -16, -20, -24, -30}, {0.0f, 0.2f, 0.3f, 0.5f, 0.6f, 0.7f, 0.9f, 1.0f},
                      {"5", "0", "5", "10", "20", "30", "40", "50"}));
    return scales;
}
} // namespace

void MeterSettingDefaults::initTickMarks()
{
    // Filling the map again would invalidate the references already handed out.
    if (!tickMarks_.empty())
        return;
    tickMarks_ = makeDefaultScales();
}

void MeterSettingDefaults::initBallToMarkIncrements()
{
    if (!ballToMarkIncrements_.empty())
        return;
    // Each key is a single bit. A combination such as 1 | 2 = 3 has no entry, so a lookup with it
    // ends at the default scale.
    const std::pair<unsigned long long, int> entries[] = {
        {1, 3},    {2, 13},   {4, 14},    {8, 16},    {16, 17},   {32, 11},   {64, 10},    {128, 9},
        {256, 12}, {512, 13}, {1024, 19}, {2048, 20}, {4096, 21}, {8192, 22}, {16384, 23},
    };
    for (const auto& [meterType, key] : entries)
        ballToMarkIncrements_[meterType] = static_cast<MarkIncrements>(key);
}

// The argument's type picks the overload: meter type 4 maps to selector 14 and returns scale 14,
// while selector value 4 returns scale 4 directly.
const std::vector<TickMarkData>& MeterSettingDefaults::getDbMarks(unsigned long long meterType)
{
    initTickMarks();
    initBallToMarkIncrements();
    const auto entry = ballToMarkIncrements_.find(meterType);
    if (entry != ballToMarkIncrements_.end())
    {
        const auto scale = tickMarks_.find(entry->second);
        if (scale != tickMarks_.end())
            return scale->second;
    }
    return tickMarks_.at(kMarkIncrements_Default);
}

const std::vector<TickMarkData>& MeterSettingDefaults::getDbMarks(const MarkIncrements& value)
{
    initTickMarks();
    initBallToMarkIncrements();
    const auto scale = tickMarks_.find(value);
    return scale != tickMarks_.end() ? scale->second : tickMarks_.at(kMarkIncrements_Default);
}

// Every child becomes a mark, whatever its type, in child order. A missing property reads as 0 or
// as an empty label, so an incomplete child still yields a mark.
std::vector<TickMarkData> MeterSettingDefaults::fromValueTree(juce::ValueTree tree)
{
    std::vector<TickMarkData> marks;
    if (!tree.isValid() || !tree.hasType(Ids::meterScaling))
        return marks;
    marks.reserve(static_cast<size_t>(tree.getNumChildren()));
    // Stored marks are taken as they are: a custom scale is the user's business.
    for (const auto& child : tree)
    {
        TickMarkData m;
        m.levelDb = static_cast<float>(static_cast<double>(child.getProperty(Ids::levelDb)));
        m.customLabel = child.getProperty(Ids::customLabel).toString().toStdString();
        m.scaleFactor = static_cast<float>(static_cast<double>(child.getProperty(Ids::scaleFactor)));
        marks.push_back(std::move(m));
    }
    return marks;
}

// Child order carries the mark order, and an empty list gives a tree without children, which
// fromValueTree reads back as an empty result. The null arguments are the undo manager: these
// edits can't be undone.
juce::ValueTree MeterSettingDefaults::toValueTree(const std::vector<TickMarkData>& marks)
{
    juce::ValueTree tree(Ids::meterScaling);
    for (const auto& m : marks)
    {
        juce::ValueTree child(Ids::TickMarkData);
        child.setProperty(Ids::levelDb, static_cast<double>(m.levelDb), nullptr);
        child.setProperty(Ids::customLabel, qvr::decodeText(m.customLabel), nullptr);
        child.setProperty(Ids::scaleFactor, static_cast<double>(m.scaleFactor), nullptr);
        tree.appendChild(child, nullptr);
    }
    return tree;
}
