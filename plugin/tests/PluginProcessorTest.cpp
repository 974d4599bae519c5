/*
 * Checks QVRMeterAudioProcessor from construction to destruction: audio must pass unchanged while
 * each processed block is measured and handed on as a frame. A test prepares the processor, feeds
 * it synthetic blocks, takes the frames from its queue and compares them with the level source or
 * with worked numbers. Taken frames go back to the queue, because its buffers are a fixed pool of
 * eight. Settings, the ballistics override, the meter-data server and the helper client are shared
 * by the whole process, so small scope objects undo changes before the next test. A changed
 * setting or override is followed by a listener callback or a ballistics update before results are
 * checked.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/Ids.h"
#include "metering/MeterTypes.h"
#include "plugin/HelperClient.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "testing/AllocationCounter.h"
#include "testing/TestSupport.h"

namespace
{
using plugin_test::drain;
using plugin_test::prepare;
using plugin_test::ScopedDeviceSetting;

// The linear gain of -6 dB: 10^(-6/20) = 0.501187, so a sine scaled by it peaks at -6 dBFS.
constexpr float kMinus6dB = 0.501187f;

// Forces the meter mask for one scope through a global. The destructor writes 0, which means no
// override, rather than the earlier value, so nested scopes would not bring the outer mask back.
// The processor's own mask follows at the next updateLevelSourceBallistics() call.
class ScopedBallisticsOverride
{
public:
    explicit ScopedBallisticsOverride(int mask) { sBallisticsOverride.value = mask; }
    ~ScopedBallisticsOverride() { sBallisticsOverride.value = 0; }
};

// Gives each test a new processor with a controllable play head. The processor is built in SetUp
// and destroyed in TearDown, so the per-process instance count goes back down between tests.
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<QVRMeterAudioProcessor>();
        processor->setPlayHead(&playHead);
    }

    // The play head is detached first, so the processor holds no pointer to it while being
    // destroyed.
    void TearDown() override
    {
        processor->setPlayHead(nullptr);
        processor.reset();
    }

    // A -6 dBFS 1 kHz sine on the left, silence on the right.
    static juce::AudioBuffer<float> sineLeft(int numSamples, double sampleRate = 48000.0)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        buffer.clear();
        // The phase starts at 0 on each call, so successive blocks join smoothly only when the
        // length is a multiple of the period, 48 samples at 48 kHz. The first sample is 0, which
        // makes a one-sample block silent on both channels.
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(0, i,
                             kMinus6dB * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / sampleRate)));
        return buffer;
    }

    // Fills all channels with one value. A value of 1.5 lies above full scale, at 20*log10(1.5) =
    // 3.5 dB, and so also sets the clip state.
    static juce::AudioBuffer<float> constant(int channels, int numSamples, float value)
    {
        juce::AudioBuffer<float> buffer(channels, numSamples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, numSamples);
        return buffer;
    }

    void process(juce::AudioBuffer<float>& buffer) { processor->processBlock(buffer, midi); }

    // Reads a parameter in its own units: getValue() gives the normalised 0 to 1 form, and the
    // range converts it back, for example to 24000 samples. The id must name an existing ranged
    // parameter, since the cast result is used directly.
    float parameter(const char* id) const
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor->getParameters().getParameter(id));
        return p->convertFrom0to1(p->getValue());
    }

    // Declared before the processor that points to it, so it also outlives the processor in member
    // destruction order.
    plugin_test::TestPlayHead playHead;
    juce::MidiBuffer midi;
    std::unique_ptr<QVRMeterAudioProcessor> processor;
};

//==============================================================================
// Pass-through

struct PassThroughCase
{
    // Becomes the test's name suffix, so GoogleTest needs it to be unique and alphanumeric.
    const char* name;
    int channels;
    // The block size announced in prepare. The size really sent may be smaller, larger or zero,
    // and the audio must survive each case.
    int preparedBlock;
    int blockSize;
    // Delay setting in samples, applied before prepare. The expected output is the same with or
    // without it, so the delay must not reach the audio that leaves the processor.
    int sampleOffset;
    bool bypassed;
};

class PassThroughTest : public ProcessorTest, public ::testing::WithParamInterface<PassThroughCase>
{
};

// Processing works in place, so a copy taken beforehand is the only reference for the result. Both
// the active and the bypassed entry point are held to the same rule.
TEST_P(PassThroughTest, AudioLeavesBitIdentical)
{
    const auto& c = GetParam();
    processor->setSampleOffset(c.sampleOffset);
    prepare(*processor, c.channels, 48000.0, c.preparedBlock);

    // A fixed seed per block size makes a failure repeatable with the same samples.
    juce::Random random(0x5eed + c.blockSize);
    for (int round = 0; round < 4; ++round)
    {
        juce::AudioBuffer<float> buffer(c.channels, c.blockSize);
        // Random values span -2 to just under 2, so about half exceed full scale. Samples 0, 17,
        // 34 and so on become 1.0e-41, below the smallest normal float of about 1.18e-38, which
        // exposes code that flushes denormals to zero in the audio.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
            {
                // Full scale and beyond (clips), tiny and denormal values.
                float value = (random.nextFloat() * 4.0f - 2.0f);
                if (i % 17 == 0)
                    value = 1.0e-41f;
                buffer.setSample(ch, i, value);
            }
        juce::AudioBuffer<float> original;
        original.makeCopyOf(buffer);

        if (c.bypassed)
            processor->processBlockBypassed(buffer, midi);
        else
            process(buffer);

        ASSERT_EQ(buffer.getNumChannels(), original.getNumChannels());
        ASSERT_EQ(buffer.getNumSamples(), original.getNumSamples());
        // Raw bytes are compared because a float comparison would accept a changed sign of zero,
        // and could treat a denormal as zero when the CPU is set to do so. For an empty block the
        // length is 0, leaving only the buffer's dimensions as the check.
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(std::memcmp(buffer.getReadPointer(ch), original.getReadPointer(ch),
                                  sizeof(float) * static_cast<size_t>(c.blockSize)),
                      0)
                << c.name << " channel " << ch;
        drain(processor->getQueue());
    }
}

// Covers blocks equal to, shorter than and longer than the prepared size, with and without a
// delay. StereoDelayedLongBlock joins two conditions: 1500 samples against 512 prepared, with an
// offset of 7.
INSTANTIATE_TEST_SUITE_P(Layouts, PassThroughTest,
                         ::testing::Values(PassThroughCase{"Mono", 1, 512, 512, 0, false},
                                           PassThroughCase{"Stereo", 2, 512, 512, 0, false},
                                           PassThroughCase{"StereoBypassed", 2, 512, 512, 0, true},
                                           PassThroughCase{"StereoShortBlock", 2, 512, 100, 0, false},
                                           PassThroughCase{"StereoLongerThanPrepared", 2, 256, 1000, 0,
                                                           false},
                                           PassThroughCase{"MonoDelayed", 1, 512, 512, 3, false},
                                           PassThroughCase{"StereoDelayedLongBlock", 2, 512, 1500, 7, false},
                                           PassThroughCase{"StereoEmptyBlock", 2, 512, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

//==============================================================================
// Frames

struct GroupCase
{
    const char* name;
    // The complete set of meter type bits to force. More than one bit may be set, as in 0x30.
    int mask;
};

class FrameGroupTest : public ProcessorTest, public ::testing::WithParamInterface<GroupCase>
{
};

// The frame carries the level source's values for the metered channels, -100 dB and no
// clip for the other 62, and the mask in both mask fields.
TEST_P(FrameGroupTest, FrameCarriesTheLevelSourceValues)
{
    const auto& c = GetParam();
    // The override has to be in place before the ballistics update, and both come before the first
    // block, so all the measured audio runs under the forced mask.
    ScopedBallisticsOverride override(c.mask);
    processor->updateLevelSourceBallistics();
    prepare(*processor, 2, 48000.0, 512);

    // Eight blocks match the eight buffers of the queue, so each block gets a frame although none
    // is taken meanwhile. Together they give the slower ballistics 4096 samples, about 85 ms, to
    // rise.
    for (int block = 0; block < 8; ++block)
    {
        auto buffer = sineLeft(512);
        process(buffer);
    }
    MeterDataFrame* frame = nullptr;
    // Keeps only the newest frame and returns each older one. The level source holds its state
    // after the last block, so only the last frame can be expected to equal it.
    while (auto* next = processor->getQueue().takePending())
    {
        if (frame != nullptr)
            processor->getQueue().returnToUnused(frame);
        frame = next;
    }
    ASSERT_NE(frame, nullptr);

    auto& source = processor->getLevelSource();
    EXPECT_EQ(frame->meterTypes, static_cast<uint64_t>(c.mask));
    EXPECT_EQ(frame->messageMeterTypes, static_cast<uint64_t>(c.mask));
    EXPECT_EQ(frame->numSamples, 512);
    // 512 samples at 48 kHz last 10666.67 microseconds, and the fraction is cut off.
    EXPECT_EQ(frame->blockDurationUs, 10666);
    // One entry per family of the mask, each with that family's own values.
    const unsigned families = MeterTypes::groupsOf(static_cast<uint64_t>(c.mask));
    EXPECT_EQ(frame->numGroups, static_cast<uint32_t>(__builtin_popcount(families)));
    // Walks all families rather than only the stored entries, so a family outside the mask is also
    // checked: it must yield a null pointer instead of another family's values.
    for (int g = 0; g < MeterTypes::kNumGroups; ++g)
    {
        const auto* values = frame->valuesOfGroup(g);
        if ((families & (1u << g)) == 0)
        {
            EXPECT_EQ(values, nullptr) << "family " << g;
            continue;
        }
        ASSERT_NE(values, nullptr) << "family " << g;
        // Narrows the family's bits to those enabled by the mask, because the level source is
        // queried by exact type bits.
        const auto type = MeterTypes::kGroupMasks[g] & static_cast<uint64_t>(c.mask);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Exact equality is intended: the frame must carry the source's own numbers, not
            // values computed again. The later checks then make sure that the left channel really
            // moved and the silent right one stayed at the floor.
            EXPECT_EQ(values->levelDb[ch], source.getLevel(ch, type)) << ch;
            EXPECT_EQ(values->peakDb[ch], source.getPeak(ch, type)) << ch;
        }
        EXPECT_GT(values->levelDb[0], -100.0f);
        EXPECT_EQ(values->levelDb[1], -100.0f);
        for (int ch = 2; ch < 64; ++ch)
        {
            EXPECT_EQ(values->levelDb[ch], -100.0f);
            EXPECT_EQ(values->peakDb[ch], -100.0f);
            EXPECT_EQ(values->clip[ch], 0u);
        }
    }
    // The frame points into the queue's pool, so it is returned only after the last read from it.
    processor->getQueue().returnToUnused(frame);
}

// Most cases force a single bit, while 0x30 sets two at once. The expected number of entries comes
// from groupsOf(), so the test itself does not assume how bits are divided into families.
INSTANTIATE_TEST_SUITE_P(Masks, FrameGroupTest,
                         ::testing::Values(GroupCase{"Instant", 0x1}, GroupCase{"DorroughAndK20", 0x30},
                                           GroupCase{"K12", 0x80}, GroupCase{"VU", 0x100},
                                           GroupCase{"PPM", 0x400}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no override the default mask is the instant type alone. 480 samples are ten full periods,
// and sample 12 falls exactly on the crest, so the peak is 0.501187, or -6.00 dB, well inside the
// tolerance.
TEST_F(ProcessorTest, InstantFrameShowsTheBlockPeak)
{
    prepare(*processor, 2, 48000.0, 480);
    auto buffer = sineLeft(480);
    process(buffer);
    auto* frame = processor->getQueue().takePending();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->meterTypes, MeterTypes::kInstant);
    ASSERT_EQ(frame->numGroups, 1u);
    EXPECT_NEAR(frame->groups[0].levelDb[0], -6.0f, 0.01f);
    EXPECT_EQ(frame->groups[0].levelDb[1], -100.0f);
    EXPECT_EQ(frame->groups[0].clip[0], 0u);
    processor->getQueue().returnToUnused(frame);
}

// A host may send a block without samples. It still has to be handed on as a frame with a sample
// count of 0, rather than being skipped.
TEST_F(ProcessorTest, EmptyBlockStillProducesAFrame)
{
    prepare(*processor, 2, 48000.0, 512);
    juce::AudioBuffer<float> empty(2, 0);
    process(empty);
    auto* frame = processor->getQueue().takePending();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->numSamples, 0);
    processor->getQueue().returnToUnused(frame);
}

// Makes the meter-data server behave as with a bridge connected (or not) for one test.
class FramesWantedScope
{
public:
    // The server is one object for the whole process, so the flag would carry over into later
    // tests. One of them asserts that no frames are wanted before it starts, which is why the
    // destructor switches it off again.
    explicit FramesWantedScope(bool wanted) { MeterDataServer::getInstance()->setFramesWanted(wanted); }
    ~FramesWantedScope() { MeterDataServer::getInstance()->setFramesWanted(false); }
};

// A bridge is connected but nobody consumes: eight frames queue up and wake the meter-data
// thread; the ninth finds no buffer, is dropped and wakes nobody; a returned buffer lets the
// next one through.
TEST_F(ProcessorTest, NinthFrameIsDroppedWithoutWakeUp)
{
    prepare(*processor, 2, 48000.0, 512);
    auto* server = MeterDataServer::getInstance();
    const FramesWantedScope bridgeConnected(true);
    server->wait(0); // forget earlier wake-ups

    // The block length doubles as a serial number: block 3 has 3 samples, so numSamples later
    // tells which frame was kept. A wait of 0 returns at once and uses up the wake-up, so each
    // pass proves a new one.
    for (int block = 1; block <= 8; ++block)
    {
        auto buffer = sineLeft(block);
        process(buffer);
        EXPECT_TRUE(server->wait(0)) << block;
    }
    auto ninth = sineLeft(9);
    process(ninth);
    EXPECT_FALSE(server->wait(0));
    // All eight buffers are pending and none is unused, so the drop left the queue as it was and
    // did not overwrite an older frame.
    EXPECT_EQ(processor->getQueue().pendingSize(), 8);
    EXPECT_EQ(processor->getQueue().unusedSize(), 0);

    auto* oldest = processor->getQueue().takePending();
    ASSERT_NE(oldest, nullptr);
    // Frames come out oldest first, so the first one taken is the one with a single sample.
    EXPECT_EQ(oldest->numSamples, 1);
    processor->getQueue().returnToUnused(oldest);

    auto tenth = sineLeft(10);
    process(tenth);
    EXPECT_TRUE(server->wait(0));
    // After the 1 was taken, 2 to 8 are left and 10 follows them. The missing 9 shows that a
    // dropped frame is not made up for later.
    for (int expected : {2, 3, 4, 5, 6, 7, 8, 10})
    {
        auto* frame = processor->getQueue().takePending();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->numSamples, expected);
        processor->getQueue().returnToUnused(frame);
    }
}

// No bridge connected: only a frame into an empty queue wakes the meter-data thread (which
// then drops what came meanwhile a few times a second); the blocks after it wake nobody.
TEST_F(ProcessorTest, WithoutABridgeOnlyTheFirstFrameIntoAnEmptyQueueWakes)
{
    prepare(*processor, 2, 48000.0, 512);
    auto* server = MeterDataServer::getInstance();
    // Guards the premise: with frames wanted, each block would wake the thread and the
    // expectations below would not apply.
    ASSERT_FALSE(server->framesWanted());
    server->wait(0);

    for (int block = 1; block <= 4; ++block)
    {
        auto buffer = sineLeft(block);
        process(buffer);
        // Only block 1 meets an empty queue. Blocks 2 to 4 find frames waiting, so they are queued
        // silently.
        EXPECT_EQ(server->wait(0), block == 1) << block;
    }
    EXPECT_EQ(processor->getQueue().pendingSize(), 4);

    // Emptying the queue by hand stands in for the meter-data thread's clearing, which makes the
    // next frame count as a first one again.
    while (auto* frame = processor->getQueue().takePending())
        processor->getQueue().returnToUnused(frame);
    auto afterDrop = sineLeft(5);
    process(afterDrop);
    EXPECT_TRUE(server->wait(0)) << "the first frame after the queue emptied";
    while (auto* frame = processor->getQueue().takePending())
        processor->getQueue().returnToUnused(frame);
}
// Two processors get the same signal, one active and one bypassed, and their frames must match
// block by block. Three rounds also cover state that builds up over time, such as held peaks.
TEST_F(ProcessorTest, BypassedProcessingMetersLikeActiveProcessing)
{
    auto other = std::make_unique<QVRMeterAudioProcessor>();
    prepare(*processor, 2, 48000.0, 512);
    prepare(*other, 2, 48000.0, 512);
    for (int block = 0; block < 3; ++block)
    {
        auto a = sineLeft(512);
        auto b = sineLeft(512);
        process(a);
        other->processBlockBypassed(b, midi);
        auto* fa = processor->getQueue().takePending();
        auto* fb = other->getQueue().takePending();
        ASSERT_NE(fa, nullptr);
        ASSERT_NE(fb, nullptr);
        // The sizes must agree before the bytes are compared, since one length serves both frames.
        // The comparison takes in each byte in use, so a field that differs between instances
        // would make it fail.
        ASSERT_EQ(fa->bytesInUse(), fb->bytesInUse());
        EXPECT_EQ(std::memcmp(fa, fb, fa->bytesInUse()), 0) << block;
        processor->getQueue().returnToUnused(fa);
        other->getQueue().returnToUnused(fb);
    }
}

// After warm-up the audio path allocates nothing: not with frames handed over, not when
// the queue is full, not on the delayed path, not for a block longer than prepared.
TEST_F(ProcessorTest, ProcessBlockDoesNotAllocate)
{
    // Turns on all meter types, so the count covers every ballistics path at once, along with the
    // delay and a block four times the prepared size.
    ScopedBallisticsOverride override(static_cast<int>(MeterTypes::kAll));
    processor->updateLevelSourceBallistics();
    processor->setSampleOffset(5);
    prepare(*processor, 2, 48000.0, 256);
    auto buffer = sineLeft(1024);
    playHead.playing = true;
    process(buffer); // warm-up
    drain(processor->getQueue());

    // The sine buffer is built before counting starts and can be reused, because processing leaves
    // its content unchanged. Only processing and draining fall inside the counted stretch, and the
    // count stops before the expectation is evaluated.
    testing_support::startCountingAllocations();
    for (int block = 0; block < 20; ++block)
    {
        process(buffer);
        if (block % 2 == 0)
            drain(processor->getQueue());
    }
    EXPECT_EQ(testing_support::stopCountingAllocations(), 0);
}

//==============================================================================
// Hold modes, block duration, meter type

struct HoldCase
{
    int mode;
    double rate;
    uint64_t samples;
};

// The expected values are seconds times rate. Modes 1 and 4 give 7200 s (345600000 / 48000), modes
// 2, 0 and 9 give 3 s, mode 5 gives 1 s, mode 6 half a second and mode 3 nothing. A rate of 0
// gives 0 for modes 1 and 6 alike.
TEST(HoldTimeTest, ModesByRate)
{
    const HoldCase cases[] = {
        {1, 48000.0, 345600000},
        {2, 48000.0, 144000},
        {3, 48000.0, 0},
        {4, 48000.0, 345600000},
        {5, 44100.0, 44100},
        {6, 48000.0, 24000},
        {9, 48000.0, 144000},
        {0, 96000.0, 288000},
        {6, 0.0, 0},
        {1, 0.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVRMeterAudioProcessor::holdTimeSamples(c.mode, c.rate), c.samples)
            << "mode " << c.mode << " at " << c.rate;
}

// 2148 is the smallest block whose length times 1000000 exceeds a signed 32-bit integer:
// 2148000000 against 2147483647. Results are cut to whole microseconds, as with 185759.6 for 8192
// samples at 44.1 kHz, and a zero or negative rate gives 0.
TEST(BlockDurationTest, SixtyFourBitArithmeticAndNoDivisionByZero)
{
    EXPECT_EQ(QVRMeterAudioProcessor::blockDurationUs(512, 48000), 10666);
    EXPECT_EQ(QVRMeterAudioProcessor::blockDurationUs(2148, 48000), 44750);
    EXPECT_EQ(QVRMeterAudioProcessor::blockDurationUs(8192, 44100), 185759);
    EXPECT_EQ(QVRMeterAudioProcessor::blockDurationUs(512, 0), 0);
    EXPECT_EQ(QVRMeterAudioProcessor::blockDurationUs(512, -1), 0);
}

TEST_F(ProcessorTest, HoldTimesFollowThePreparedRate)
{
    // Mode 6 holds peaks for half a second and mode 3 holds clips for no time, so the two results
    // cannot be mistaken for each other.
    ScopedDeviceSetting peak(DeviceSettings::sPeakHoldKey, 6);
    ScopedDeviceSetting clip(DeviceSettings::sClipIndicatorKey, 3);
    processor->changeListenerCallback(nullptr);
    // Constructed without a rate: no hold until prepared.
    EXPECT_EQ(processor->getLevelSource().peakHoldSamples, 0u);

    prepare(*processor, 2, 48000.0, 512);
    EXPECT_EQ(processor->getLevelSource().peakHoldSamples, 24000u);
    // The last of the 64 channels is checked too, because the hold time has to reach each
    // channel's own copy, even beyond the two in use.
    EXPECT_EQ(processor->getLevelSource().channels[63].peakHoldSamples, 24000u);
    EXPECT_EQ(processor->getLevelSource().clipHoldSamples, 0u);
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sPeakHoldTimeSamplesID), 24000.0f);
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sClipHoldTimeSamplesID), 0.0f);

    auto buffer = sineLeft(4096);
    // Preparing again at a new rate must recompute the hold without another settings change: half
    // a second at 96 kHz is 48000 samples, and the frame has to report it.
    prepare(*processor, 2, 96000.0, 4096);
    process(buffer);
    auto* frame = processor->getQueue().takePending();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->peakHoldSamples, 48000u);
    EXPECT_EQ(frame->blockDurationUs, 42666);
    processor->getQueue().returnToUnused(frame);
}

// The reverse order of the previous test: the rate is known first and the settings change
// afterwards, so the listener callback alone must recompute the hold times.
TEST_F(ProcessorTest, SettingsChangeAppliesHoldModesAtTheCurrentRate)
{
    prepare(*processor, 2, 48000.0, 512);
    {
        ScopedDeviceSetting peak(DeviceSettings::sPeakHoldKey, 6);
        ScopedDeviceSetting clip(DeviceSettings::sClipIndicatorKey, 5);
        processor->changeListenerCallback(nullptr);
        EXPECT_EQ(processor->getLevelSource().peakHoldSamples, 24000u);
        EXPECT_EQ(processor->getLevelSource().clipHoldSamples, 48000u);
        EXPECT_EQ(parameter(QVRMeterAudioProcessor::sClipHoldTimeSamplesID), 48000.0f);
    }
    {
        ScopedDeviceSetting peak(DeviceSettings::sPeakHoldKey, 3);
        processor->changeListenerCallback(nullptr);
        EXPECT_EQ(processor->getLevelSource().peakHoldSamples, 0u);
        EXPECT_EQ(parameter(QVRMeterAudioProcessor::sPeakHoldTimeSamplesID), 0.0f);
    }
}

// The setting and the bridge are joined with OR: 2 | 8 = 0xA, shown by the parameter as decimal
// 10. An override replaces that result instead of adding to it, so 6 stays 6.
TEST_F(ProcessorTest, EffectiveMeterMaskCombinesBallisticsTypeBridgeTypesAndOverride)
{
    ScopedDeviceSetting type(DeviceSettings::sBallisticsTypeKey, 2);
    auto& source = processor->getLevelSource();
    source.channels[5].meterTypes |= 0x4000; // a bit the channel holds of its own

    processor->bridgeMeterTypes_ = 0x8;
    processor->changeListenerCallback(nullptr);
    EXPECT_EQ(source.meterTypes, 0xAu);
    EXPECT_EQ(source.channels[0].meterTypes, 0xAu);
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sBallisticsTypeID), 10.0f);

    {
        ScopedBallisticsOverride override(6);
        processor->updateLevelSourceBallistics();
        EXPECT_EQ(source.meterTypes, 6u);
        EXPECT_EQ(source.channels[0].meterTypes, 6u);
        // Bits a channel holds of its own survive each update: 0x4000 | 6 = 0x4006. Replacing the
        // channel's mask outright would lose them.
        EXPECT_EQ(source.channels[5].meterTypes, 0x4006u);
        EXPECT_EQ(parameter(QVRMeterAudioProcessor::sBallisticsTypeID), 6.0f);
    }
    // The override has ended and the bridge asks for nothing, so only the setting's 2 is left.
    // Bits from earlier updates must be gone, also in channel 5.
    processor->bridgeMeterTypes_ = 0;
    processor->updateLevelSourceBallistics();
    EXPECT_EQ(source.meterTypes, 2u);
    EXPECT_EQ(source.channels[5].meterTypes, 0x4002u);
}

//==============================================================================
// Transport

// Hold mode 4 clears held peaks and clips once at every start of the transport.
TEST_F(ProcessorTest, HoldUntilTransportStartClearsAtEachStart)
{
    ScopedDeviceSetting peak(DeviceSettings::sPeakHoldKey, 4);
    ScopedDeviceSetting clip(DeviceSettings::sClipIndicatorKey, 4);
    prepare(*processor, 2, 48000.0, 512);
    auto& source = processor->getLevelSource();
    auto loud = constant(2, 512, 1.5f);
    auto silent = constant(2, 512, 0.0f);

    // One host cycle: the transport state is set before the block so that the processor sees it
    // while processing, and the timer runs afterwards, ahead of the parameter checks. Draining
    // keeps the queue from filling up over the steps.
    auto step = [&](bool playing, juce::AudioBuffer<float>& buffer)
    {
        playHead.playing = playing;
        process(buffer);
        drain(processor->getQueue());
        processor->timerCallback();
    };

    step(false, loud);
    EXPECT_GT(source.getPeak(0, 1), 3.0f);
    EXPECT_TRUE(source.getClip(0, 1));
    step(false, silent);
    EXPECT_GT(source.getPeak(0, 1), 3.0f) << "held while stopped";

    // The starting block is silent on purpose: a loud one would raise the peak again at once and
    // hide the clearing.
    step(true, silent);
    EXPECT_EQ(source.getPeak(0, 1), -100.0f) << "cleared at the start";
    EXPECT_FALSE(source.getClip(0, 1));
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sClearPeakID), 1.0f);
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sClearClipID), 1.0f);

    // The transport was already running, so this is no new start, and the peak of 3.5 dB has to
    // stay through the silent block that follows.
    step(true, loud);
    step(true, silent);
    EXPECT_GT(source.getPeak(0, 1), 3.0f) << "not cleared while playing on";
    EXPECT_TRUE(source.getClip(0, 1));

    // Stopping must not clear anything. It only makes the next playing block count as a start
    // again.
    step(false, silent);
    EXPECT_GT(source.getPeak(0, 1), 3.0f);
    step(true, silent);
    EXPECT_EQ(source.getPeak(0, 1), -100.0f) << "cleared at the second start";
    EXPECT_FALSE(source.getClip(0, 1));
}

// Before the host processes anything, the timer mirrors the transport into the play
// state and ends a clear request once its 250 ms have passed.
TEST_F(ProcessorTest, TimerMirrorsTransportUntilBlocksArrive)
{
    ScopedDeviceSetting peak(DeviceSettings::sPeakHoldKey, 4);
    // Neither prepare nor a block comes first, so the timer callback is the only way the play
    // head's state can reach the processor here.
    playHead.playing = true;
    processor->timerCallback();
    EXPECT_TRUE(processor->isPlaying());
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sPlayStateID), 1.0f);
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sClearPeakID), 1.0f);

    playHead.playing = false;
    processor->timerCallback();
    EXPECT_FALSE(processor->isPlaying());
    EXPECT_EQ(parameter(QVRMeterAudioProcessor::sPlayStateID), 0.0f);

    // The callback is called by hand in each poll, because the request ends inside it. The 3 s
    // limit leaves ample room for a slow machine.
    EXPECT_TRUE(testing_support::waitUntil(
        [&]
        {
            processor->timerCallback();
            return parameter(QVRMeterAudioProcessor::sClearPeakID) == 0.0f;
        },
        std::chrono::milliseconds(3000)));
}

//==============================================================================
// Track name

TEST_F(ProcessorTest, TrackNameRules)
{
    // Looks the name up in the server's list, since a rename must reach both the processor and the
    // server. The placeholder makes a missing entry fail with a readable message.
    auto serverName = [&]
    {
        const auto info = MeterDataServer::getInstance()->findPlugin(processor->getPluginID());
        return info ? info->name : std::string("<missing>");
    };
    auto customName = [&]
    { return processor->getPluginSettings().settings_.getProperty(Ids::customTrackName).toString(); };

    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Kick";
    processor->updateTrackProperties(properties);
    EXPECT_EQ(processor->getTrackName(), "Kick");
    EXPECT_EQ(serverName(), "Kick");

    processor->setTrackName("Snare");
    EXPECT_EQ(customName(), "Snare");
    EXPECT_EQ(processor->getTrackName(), "Snare");
    EXPECT_EQ(serverName(), "Snare");
    properties.name = "Kick In";
    processor->updateTrackProperties(properties);
    EXPECT_EQ(processor->getTrackName(), "Snare") << "a custom name wins over host renames";

    // The host's rename to Kick In was remembered although the custom name hid it. Typing that
    // same name therefore clears the custom one instead of pinning it, and the next host rename
    // comes through.
    processor->setTrackName("Kick In");
    EXPECT_EQ(customName(), "") << "the host's own name returns to following the host";
    properties.name = "Kick Out";
    processor->updateTrackProperties(properties);
    EXPECT_EQ(processor->getTrackName(), "Kick Out");
    EXPECT_EQ(serverName(), "Kick Out");

    // An empty name removes the custom one and falls back to the last name given by the host.
    processor->setTrackName("Bass");
    processor->setTrackName("");
    EXPECT_EQ(customName(), "");
    EXPECT_EQ(processor->getTrackName(), "Kick Out");
}

// Hosts that name no track (LV2 hosts, the standalone): each instance is called by the
// edition's name and the lowest number no other instance of the process holds, until the
// host or the user names it.
TEST_F(ProcessorTest, InstancesOnUnnamedTracksAreNumbered)
{
    auto serverName = [](QVRMeterAudioProcessor& instance)
    {
        const auto info = MeterDataServer::getInstance()->findPlugin(instance.getPluginID());
        return info ? info->name : std::string("<missing>");
    };
    const auto first = processor->getTrackName();
    // Only the prefix is fixed. The number depends on which instances are alive, so the later
    // checks compare names with each other instead of with literals.
    ASSERT_TRUE(first.startsWith("Sprig Meter ")) << first;
    EXPECT_EQ(serverName(*processor), first.toStdString());

    auto second = std::make_unique<QVRMeterAudioProcessor>();
    auto third = std::make_unique<QVRMeterAudioProcessor>();
    EXPECT_NE(second->getTrackName(), first);
    EXPECT_NE(third->getTrackName(), first);
    EXPECT_NE(second->getTrackName(), third->getTrackName());
    EXPECT_EQ(serverName(*second), second->getTrackName().toStdString());

    // A freed number goes to the next instance.
    const auto freed = second->getTrackName();
    second.reset();
    auto fourth = std::make_unique<QVRMeterAudioProcessor>();
    EXPECT_EQ(fourth->getTrackName(), freed);

    // The host names the track: its name replaces the number everywhere, and an empty one
    // gives the number back.
    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Overheads";
    third->updateTrackProperties(properties);
    EXPECT_EQ(third->getTrackName(), "Overheads");
    EXPECT_EQ(serverName(*third), "Overheads");
    // The properties object is reused, so its name is emptied before it goes to the fourth
    // instance, which must keep its numbered name.
    properties.name = "";
    const auto number = fourth->getTrackName();
    fourth->updateTrackProperties(properties);
    EXPECT_EQ(fourth->getTrackName(), number);

    // Typing the instance's own name keeps it following the host.
    fourth->setTrackName(number);
    EXPECT_EQ(fourth->getPluginSettings().settings_.getProperty(Ids::customTrackName).toString(), "");
    properties.name = "Room";
    fourth->updateTrackProperties(properties);
    EXPECT_EQ(fourth->getTrackName(), "Room");
}

TEST_F(ProcessorTest, RenameReachesTheServerOnlyWhenTheNameChanged)
{
    // Counts the server's plugin updates and compares differences, because the counter belongs to
    // the whole process. A settings callback that leaves the name alone must add none.
    auto* server = MeterDataServer::getInstance();
    int before = server->getUpdatePluginsCount();
    processor->changeListenerCallback(nullptr);
    EXPECT_EQ(server->getUpdatePluginsCount(), before);

    // Writes the property directly instead of calling setTrackName(), so the listener callback
    // alone has to notice the new name. The count is read again after the write, so just the
    // callback's single update is measured.
    processor->getPluginSettings().settings_.setProperty(Ids::customTrackName, "Vox", nullptr);
    before = server->getUpdatePluginsCount();
    processor->changeListenerCallback(nullptr);
    EXPECT_EQ(server->getUpdatePluginsCount(), before + 1);
}

//==============================================================================
// Identity, layouts, services

TEST_F(ProcessorTest, IdentityAndHostFacingValues)
{
    EXPECT_EQ(processor->getName(), "Sprig Meter");
    EXPECT_FALSE(processor->getPluginID().isNull());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getProgramName(0), "Default") << "hosts list the one program by its name";
    // The state's type is a different string from the display name, so it is checked on its own:
    // renaming one must not change the other.
    EXPECT_EQ(processor->getParameters().state.getType().toString(), "TesselMeterPro");
    EXPECT_EQ(processor->getParameters().processor.getParameters().size(), 7);
    for (auto* parameter : processor->getParameters().processor.getParameters())
        EXPECT_FALSE(parameter->isAutomatable());
}

// Input and output must be the same set, and that set must be mono or stereo. Matching 5.1 on both
// sides is refused, as is a disabled input, which the default-constructed set stands for.
TEST_F(ProcessorTest, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        Set in;
        Set out;
        bool accepted;
    };
    const LayoutCase cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set(), Set::stereo(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // One bus goes in on each side, because JUCE compares the number of buses before it asks
        // the processor about their channel sets.
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F(ProcessorTest, PrepareRecordsTheChannelFormat)
{
    // Preparing twice with different channel counts shows that the second call replaces the first
    // format in the processor, the queue, the level source and the server's entry.
    prepare(*processor, 1, 44100.0, 256);
    EXPECT_EQ(processor->getChannelFormat(), 1);
    EXPECT_EQ(processor->getQueue().numChannels_.load(), 1);
    prepare(*processor, 2, 44100.0, 256);
    EXPECT_EQ(processor->getChannelFormat(), 2);
    EXPECT_EQ(processor->getQueue().numChannels_.load(), 2);
    EXPECT_EQ(processor->getLevelSource().getNumChannels(), 2u);

    const auto info = MeterDataServer::getInstance()->findPlugin(processor->getPluginID());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->channelFormat, 2);
}

// The first instance brings the per-process services up, the last takes them down, and
// a new first instance brings them up again with the same identity.
TEST(ProcessorServicesTest, FirstInstanceStartsAndLastStopsTheServices)
{
    auto* server = MeterDataServer::getInstance();
    auto* helper = HelperClient::getInstance();
    // The whole sequence counts instances from zero, so it uses no fixture and needs the
    // processors of earlier tests to be gone.
    ASSERT_EQ(server->numPlugins_, 0);
    // A copy taken before the first start, to compare with after the services have stopped and
    // come back.
    const auto deviceID = server->deviceID_;

    auto first = std::make_unique<QVRMeterAudioProcessor>();
    EXPECT_TRUE(server->isStarted());
    EXPECT_TRUE(helper->isStarted());
    EXPECT_EQ(server->getHelperClient(), helper);
    auto second = std::make_unique<QVRMeterAudioProcessor>();
    EXPECT_EQ(server->numPlugins_, 2);
    EXPECT_EQ(helper->getNumPlugins(), 2);
    EXPECT_NE(first->getPluginID(), second->getPluginID());

    // The first instance leaves before the second, so the services must depend on the number of
    // instances and not on the one that started them.
    first.reset();
    EXPECT_TRUE(server->isStarted());
    EXPECT_EQ(server->pluginIDs().size(), 1u);
    second.reset();
    EXPECT_FALSE(server->isStarted());
    EXPECT_FALSE(helper->isStarted());
    EXPECT_TRUE(server->pluginIDs().empty());

    auto again = std::make_unique<QVRMeterAudioProcessor>();
    EXPECT_TRUE(server->isStarted());
    EXPECT_EQ(server->deviceID_, deviceID);
}
} // namespace
