// Every meter type meters on its own: what it shows follows from the signal and its own
// ballistics alone, whatever other types the source meters beside it.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"
#include "metering/tests/SignalHelpers.h"

using namespace test_signals;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 1024;

struct TypeName
{
    unsigned long long type;
    const char* name;
};
constexpr TypeName kTypes[] = {
    {MeterTypes::kInstant, "instant"},   {MeterTypes::kSamplePeak, "sample peak"},
    {MeterTypes::kLinear, "linear"},     {MeterTypes::kRMS, "RMS"},
    {MeterTypes::kDorrough, "Dorrough"}, {MeterTypes::kK20, "K-20"},
    {MeterTypes::kK14, "K-14"},          {MeterTypes::kK12, "K-12"},
    {MeterTypes::kVU1, "VU 1"},          {MeterTypes::kVU2, "VU 2"},
    {MeterTypes::kPPM1, "PPM 1"},        {MeterTypes::kPPM2, "PPM 2"},
    {MeterTypes::kPPM3, "PPM 3"},        {MeterTypes::kPPM4, "PPM 4"},
    {MeterTypes::kPPM5, "PPM 5"},
};

std::unique_ptr<LevelMeterSource> makeSource(unsigned long long types)
{
    auto source = std::make_unique<LevelMeterSource>();
    source->sampleRate = static_cast<int>(kRate);
    source->meterTypes = types;
    source->setNumChannels(1);
    return source;
}

// Level, peak and clip of one type after each block.
struct Reading
{
    float level;
    float peak;
    bool clip;
};

// A signal whose every type moves: a loud, clipping burst, a quiet sine, silence, a burst.
std::vector<std::vector<float>> changingSignal()
{
    std::vector<std::vector<float>> blocks;
    Sine loud(997.0, kRate, 1.2f);
    Sine quiet(440.0, kRate, dbToGain(-30.0f));
    for (int b = 0; b < 12; ++b)
        blocks.push_back(loud.block(kBlock));
    for (int b = 0; b < 40; ++b)
        blocks.push_back(quiet.block(kBlock));
    for (int b = 0; b < 30; ++b)
        blocks.push_back(silence(kBlock));
    for (int b = 0; b < 6; ++b)
        blocks.push_back(loud.block(kBlock / 4));
    return blocks;
}

std::vector<Reading> readingsOf(unsigned long long type, unsigned long long metered)
{
    auto source = makeSource(metered);
    std::vector<Reading> readings;
    for (const auto& block : changingSignal())
    {
        source->process(block.data(), 0, static_cast<int>(block.size()), false, true);
        readings.push_back({source->getLevel(0, type), source->getPeak(0, type), source->getClip(0, type)});
    }
    return readings;
}
} // namespace

// Each type alone, after three seconds of a steady 1 kHz sine at -18 dBFS, against what the
// signal must give: the peak types its peak, RMS 3.01 dB under it, VU and Dorrough (averaging
// filters calibrated to a sine) and PPM (a quasi-peak envelope) at the peak within their
// ripple.
TEST(MeterTypeIndependence, EachTypeAloneReadsWhatASineMustGive)
{
    constexpr float kPeakDb = -18.0f;
    const float kRmsDb = kPeakDb - 3.0103f;
    struct Expected
    {
        unsigned long long type;
        float level;
        float tolerance;
    };
    const Expected cases[] = {
        {MeterTypes::kInstant, kPeakDb, 0.01f}, {MeterTypes::kSamplePeak, kPeakDb, 0.01f},
        {MeterTypes::kLinear, kPeakDb, 0.01f},  {MeterTypes::kRMS, kRmsDb, 0.01f},
        {MeterTypes::kDorrough, kPeakDb, 0.1f}, {MeterTypes::kK20, kPeakDb, 0.01f},
        {MeterTypes::kK14, kPeakDb, 0.01f},     {MeterTypes::kK12, kPeakDb, 0.01f},
        {MeterTypes::kVU1, kPeakDb, 0.1f},      {MeterTypes::kVU2, kPeakDb, 0.1f},
        {MeterTypes::kPPM1, kPeakDb, 0.3f},     {MeterTypes::kPPM2, kPeakDb, 0.3f},
        {MeterTypes::kPPM3, kPeakDb, 0.3f},     {MeterTypes::kPPM4, kPeakDb, 0.3f},
        {MeterTypes::kPPM5, kPeakDb, 0.3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        auto source = makeSource(c.type);
        Sine sine(1000.0, kRate, dbToGain(kPeakDb));
        for (int b = 0; b < 3 * static_cast<int>(kRate) / kBlock; ++b)
        {
            const auto block = sine.block(kBlock);
            source->process(block.data(), 0, kBlock, false, true);
        }
        EXPECT_NEAR(source->getLevel(0, c.type), c.level, c.tolerance);
        EXPECT_FALSE(source->getClip(0, c.type));
    }
}

// RMS beside the types that read the block peak: still 3.01 dB under the peak, while the
// instant and sample-peak types read the peak.
TEST(MeterTypeIndependence, RmsBesideThePeakTypesStaysUnderThePeak)
{
    auto source = makeSource(MeterTypes::kInstant | MeterTypes::kSamplePeak | MeterTypes::kRMS);
    Sine sine(1000.0, kRate, dbToGain(-18.0f));
    for (int b = 0; b < 150; ++b)
    {
        const auto block = sine.block(kBlock);
        source->process(block.data(), 0, kBlock, false, true);
    }
    EXPECT_NEAR(source->getLevel(0, MeterTypes::kRMS), -21.01f, 0.02f);
    EXPECT_NEAR(source->getPeak(0, MeterTypes::kRMS), -21.01f, 0.02f);
    EXPECT_NEAR(source->getLevel(0, MeterTypes::kInstant), -18.0f, 0.01f);
    EXPECT_NEAR(source->getLevel(0, MeterTypes::kSamplePeak), -18.0f, 0.01f);
}

// Every type reads bit for bit the same level, peak and clip after every block whether it
// is metered alone or beside others, through loud, clipping, quiet and silent blocks.
TEST(MeterTypeIndependence, AnotherTypeBesideChangesNothing)
{
    const unsigned long long besides[] = {
        MeterTypes::kInstant, MeterTypes::kSamplePeak, MeterTypes::kRMS,
        MeterTypes::kVU1,     MeterTypes::kPPM1,       MeterTypes::kDorrough | MeterTypes::kK20,
        MeterTypes::kAll,
    };
    for (const auto& t : kTypes)
    {
        const auto alone = readingsOf(t.type, t.type);
        for (const auto other : besides)
        {
            SCOPED_TRACE(testing::Message() << t.name << " beside mask 0x" << std::hex << other);
            const auto together = readingsOf(t.type, t.type | other);
            ASSERT_EQ(together.size(), alone.size());
            for (size_t b = 0; b < alone.size(); ++b)
            {
                ASSERT_EQ(together[b].level, alone[b].level) << "block " << b;
                ASSERT_EQ(together[b].peak, alone[b].peak) << "block " << b;
                ASSERT_EQ(together[b].clip, alone[b].clip) << "block " << b;
            }
        }
    }
}

// Clearing acts on every type; a reader naming no type sees the first type metered.
TEST(MeterTypeIndependence, ClearsReachEveryTypeAndNoTypeReadsTheFirstMetered)
{
    auto source = makeSource(MeterTypes::kRMS | MeterTypes::kVU1);
    Sine loud(1000.0, kRate, 1.5f);
    for (int b = 0; b < 20; ++b)
    {
        const auto block = loud.block(kBlock);
        source->process(block.data(), 0, kBlock, false, true);
    }
    EXPECT_EQ(source->getLevel(0, 0), source->getLevel(0, MeterTypes::kRMS));
    EXPECT_NE(source->getLevel(0, MeterTypes::kRMS), source->getLevel(0, MeterTypes::kVU1));
    ASSERT_TRUE(source->getClip(0, MeterTypes::kRMS));
    ASSERT_TRUE(source->getClip(0, MeterTypes::kVU2));
    source->clearAllClips();
    source->clearAllPeaks();
    for (const auto type : {MeterTypes::kRMS, MeterTypes::kVU1})
    {
        EXPECT_FALSE(source->getClip(0, type));
        EXPECT_EQ(source->getPeak(0, type), -100.0f);
    }
}
