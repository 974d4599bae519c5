/*
 * Drives AudioDeviceSource without a device: Block builds the channel buffers and hands them
 * straight to the callback, so levels, clip flags and sample clocks can be read as soon as it
 * returns. The level sources tell which input was metered and how many blocks reached them; the
 * output buffers tell whether the callback silenced them. A source's clock counts samples, so a
 * block moves it by 256, and a source that is left out stays where it was.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceSource.h"
#include "bridge/audiodevice/tests/LevelSourceFixtures.h"

namespace
{
using testing_support::monoSourceOnInput;

// Device buffers for one block: inputs silent except those set, outputs full of noise
// (a device does not clear them for the callback).
struct Block
{
    static constexpr int kSamples = 256;

    explicit Block(int inputs, int outputs)
        : in(static_cast<size_t>(inputs), std::vector<float>(kSamples, 0.0f)),
          out(static_cast<size_t>(outputs), std::vector<float>(kSamples, 0.75f))
    {
    }

    // Rebuilds the pointer arrays on each call over the same buffers. The output count includes
    // the null entry, so Block(8, 8) announces nine outputs and Block(2, 0) one: the callback has
    // to skip a null channel instead of writing to it.
    void run(AudioDeviceSource& source)
    {
        std::vector<const float*> inputs;
        for (auto& channel : in)
            inputs.push_back(channel.data());
        std::vector<float*> outputs;
        for (auto& channel : out)
            outputs.push_back(channel.data());
        outputs.push_back(nullptr); // an output the device does not provide
        source.audioDeviceIOCallbackWithContext(inputs.data(), static_cast<int>(inputs.size()),
                                                outputs.data(), static_cast<int>(outputs.size()), kSamples,
                                                {});
    }

    // Compares with exact zero, so even a tiny residue counts as sound. The null output is not
    // looked at, and with no output buffers the answer is true.
    bool outputsSilent() const
    {
        for (const auto& channel : out)
            for (float v : channel)
                if (v != 0.0f)
                    return false;
        return true;
    }

    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
};
} // namespace

TEST(AudioDeviceSource, MetersEachInputIntoTheSourcesMappedToIt)
{
    AudioDeviceSource device;
    auto onInput2 = monoSourceOnInput(2);
    auto onInput0 = monoSourceOnInput(0);
    // Added in the order 2, 0, so a source's place in the list cannot pass for its input number.
    ASSERT_TRUE(device.addLevelMeterSource(onInput2.get()));
    ASSERT_TRUE(device.addLevelMeterSource(onInput0.get()));

    Block block(8, 8);
    // The amplitude is 10^(6/20); being above 1.0, full scale, it also has to set the clip flag.
    std::fill(block.in[2].begin(), block.in[2].end(), 1.9952623f); // +6 dBFS DC
    block.run(device);

    EXPECT_NEAR(onInput2->getLevel(0, MeterTypes::kInstant), 6.0f, 0.01f);
    EXPECT_TRUE(onInput2->getClip(0, MeterTypes::kInstant));
    EXPECT_FLOAT_EQ(onInput0->getLevel(0, MeterTypes::kInstant), -100.0f);
    EXPECT_FALSE(onInput0->getClip(0, MeterTypes::kInstant));
    // Every source's clock moves once per block, metered or not.
    EXPECT_EQ(onInput0->sampleClock.load(), static_cast<uint64_t>(Block::kSamples));
    EXPECT_EQ(onInput2->sampleClock.load(), static_cast<uint64_t>(Block::kSamples));
    EXPECT_TRUE(block.outputsSilent());
}

TEST(AudioDeviceSource, OutputsAreSilencedWhetherOrNotAnythingIsMetered)
{
    struct Case
    {
        const char* what;
        int inputs;
        bool withSource;
        bool enabled;
    };
    const Case cases[] = {
        {"metering", 4, true, true},
        {"no level sources", 4, false, true},
        {"disabled", 4, true, false},
        {"device without inputs", 0, true, true},
    };
    for (const auto& c : cases)
    {
        AudioDeviceSource device;
        auto source = monoSourceOnInput(0);
        if (c.withSource)
            device.addLevelMeterSource(source.get());
        device.setEnabled(c.enabled);

        Block block(c.inputs, 3);
        // 0.5 is about -6 dBFS, well above the -100 floor, so metering shows in the level.
        for (auto& channel : block.in)
            std::fill(channel.begin(), channel.end(), 0.5f);
        block.run(device);

        EXPECT_TRUE(block.outputsSilent()) << c.what;
        // Only the first row meets all three conditions; in the others the source's clock and
        // level must not move at all.
        const bool metered = c.withSource && c.enabled && c.inputs > 0;
        EXPECT_EQ(source->sampleClock.load(), metered ? static_cast<uint64_t>(Block::kSamples) : 0u)
            << c.what;
        EXPECT_EQ(source->getLevel(0, MeterTypes::kInstant) > -100.0f, metered) << c.what;
    }
}

TEST(AudioDeviceSource, ASourceIsListedOnceAndRemovedOnce)
{
    AudioDeviceSource device;
    auto a = monoSourceOnInput(0);
    auto b = monoSourceOnInput(1);

    EXPECT_TRUE(device.addLevelMeterSource(a.get()));
    // A duplicate and a null pointer are refused with false and leave the list, which keeps the
    // order of adding, as it was.
    EXPECT_FALSE(device.addLevelMeterSource(a.get()));
    EXPECT_FALSE(device.addLevelMeterSource(nullptr));
    EXPECT_TRUE(device.addLevelMeterSource(b.get()));
    EXPECT_EQ(device.getLevelMeterSources(), (std::vector<LevelMeterSource*>{a.get(), b.get()}));

    // Listed once, a source is metered once per block: its clock moves by one block.
    Block block(2, 0);
    block.run(device);
    EXPECT_EQ(a->sampleClock.load(), static_cast<uint64_t>(Block::kSamples));

    EXPECT_TRUE(device.removeLevelMeterSource(a.get()));
    EXPECT_FALSE(device.removeLevelMeterSource(a.get()));
    EXPECT_EQ(device.getLevelMeterSources(), (std::vector<LevelMeterSource*>{b.get()}));

    block.run(device);
    // The removed source keeps its 256 samples while the other, still listed, goes on to 512.
    EXPECT_EQ(a->sampleClock.load(), static_cast<uint64_t>(Block::kSamples));
    EXPECT_EQ(b->sampleClock.load(), static_cast<uint64_t>(2 * Block::kSamples));
}

TEST(AudioDeviceSource, SampleRateIsZeroUntilADeviceStarts)
{
    AudioDeviceSource device;
    EXPECT_EQ(device.getSampleRate(), 0.0);
    // A null device is accepted but gives no rate, so the rate stays at zero; starting and
    // stopping leave the source enabled.
    device.audioDeviceAboutToStart(nullptr);
    EXPECT_EQ(device.getSampleRate(), 0.0);
    device.audioDeviceStopped();
    EXPECT_EQ(device.getSampleRate(), 0.0);
    EXPECT_TRUE(device.isEnabled());
}
