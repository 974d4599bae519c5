/*
 * Runs BlockFilterPass and the separate filters side by side on the same sine blocks and demands
 * equal results. One ChannelMeterState goes through the combined pass, the other through each
 * filter's processBlock, and both keep their filter state over twelve blocks, so a deviation in
 * one block carries into the next. Comparisons are exact, so a change that only alters float
 * rounding can already fail here.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "metering/BlockFilterPass.h"
#include "metering/DSPHelpers.h"
#include "metering/tests/SignalHelpers.h"

namespace
{
// The one-pass run gives exactly what each filter's own processBlock gives, for every
// combination of filters and block lengths with and without a remainder.
TEST(BlockFilterPass, MatchesTheSeparateFiltersBitForBit)
{
    // The four bits switch the four outputs on: 1 Dorrough, 2 VU, 4 PPM and 8 the sum of squares.
    // Combination 5 therefore runs Dorrough with PPM, and 0 runs none of them.
    for (int combination = 0; combination < 16; ++combination)
    {
        // Lengths 3, 7, 13 and 1023 leave a remainder when divided by four; 0 is the empty block.
        for (int blockSize : {0, 3, 4, 7, 8, 13, 256, 1000, 1023})
        {
            SCOPED_TRACE(testing::Message() << "combination " << combination << " block " << blockSize);
            ChannelMeterState fused;
            ChannelMeterState separate;
            for (auto* s : {&fused, &separate})
            {
                s->dorroughFilter.setSampleRate(44100.0f);
                s->vuFilter.setSampleRate(44100.0f);
                s->ppmFilter.setSampleRate(44100.0f);
            }
            test_signals::Sine sine(440.0, 44100.0, 0.7f);
            for (int b = 0; b < 12; ++b)
            {
                const auto x = sine.block(blockSize);
                const float peakDb =
                    DSPHelpers::gainToDecibels(DSPHelpers::absolutePeak(x.data(), blockSize));

                BlockFilterPass pass;
                pass.dorrough = (combination & 1) != 0;
                pass.vu = (combination & 2) != 0;
                pass.ppm = (combination & 4) != 0;
                pass.sumOfSquares = (combination & 8) != 0;
                pass.run(fused, x.data(), blockSize, peakDb);

                if (pass.dorrough)
                {
                    // The separate filter advances inside this comparison, so the state checks
                    // have to come after it.
                    EXPECT_EQ(pass.dorroughLevelDb,
                              separate.dorroughFilter.processBlock(x.data(), blockSize, peakDb));
                    EXPECT_EQ(fused.dorroughFilter.stage1, separate.dorroughFilter.stage1);
                    EXPECT_EQ(fused.dorroughFilter.stage2, separate.dorroughFilter.stage2);
                }
                if (pass.vu)
                {
                    EXPECT_EQ(pass.vuLevelDb, separate.vuFilter.processBlock(x.data(), blockSize, peakDb));
                    EXPECT_EQ(fused.vuFilter.stage2, separate.vuFilter.stage2);
                }
                if (pass.ppm)
                {
                    float level = 0.0f;
                    EXPECT_EQ(pass.ppmRenewed,
                              separate.ppmFilter.processBlock(x.data(), blockSize, peakDb, level));
                    // Without a renewal there is no new level to compare, but envelope and
                    // sampleCounter must still agree.
                    if (pass.ppmRenewed)
                    {
                        EXPECT_EQ(pass.ppmLevelDb, level);
                    }
                    EXPECT_EQ(fused.ppmFilter.envelope, separate.ppmFilter.envelope);
                    EXPECT_EQ(fused.ppmFilter.sampleCounter, separate.ppmFilter.sampleCounter);
                }
                if (pass.sumOfSquares)
                {
                    EXPECT_EQ(pass.squares, DSPHelpers::sumOfSquares(x.data(), blockSize));
                }
            }
        }
    }
}
} // namespace
