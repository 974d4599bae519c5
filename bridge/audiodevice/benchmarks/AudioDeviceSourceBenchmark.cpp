#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/audiodevice/AudioDeviceSource.h"
#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"

namespace
{
constexpr int kInputs = 8;
constexpr int kOutputs = 8;
constexpr int kMeters = 32;
constexpr int kBlock = 256;
constexpr double kSampleRate = 48000.0;

// One device callback of 8 inputs into 32 stereo meters measuring every meter type, at 256
// samples and 48 kHz. "block_fraction" is the callback's cost as a fraction of the
// block's duration (5.33 ms): the share of the audio thread's time budget it takes
// (printed with SI prefixes: "9m" is 0.009).
void AudioDeviceCallback_8Inputs_32Meters_AllTypes(benchmark::State& state)
{
    AudioDeviceSource device;
    std::vector<std::unique_ptr<LevelMeterSource>> sources;
    for (int m = 0; m < kMeters; ++m)
    {
        auto source = std::make_unique<LevelMeterSource>();
        source->channelMap = {{(2 * m) % kInputs, juce::AudioChannelSet::left},
                              {(2 * m + 1) % kInputs, juce::AudioChannelSet::right}};
        source->setChannelFormat(kFormat_Stereo);
        source->setBallisticsType(MeterTypes::kAll);
        source->sampleRate = static_cast<int>(kSampleRate);
        source->setNumChannels(2);
        device.addLevelMeterSource(source.get());
        sources.push_back(std::move(source));
    }

    std::vector<std::vector<float>> in(kInputs, std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(kOutputs, std::vector<float>(kBlock));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (int c = 0; c < kInputs; ++c)
    {
        for (int n = 0; n < kBlock; ++n)
            in[static_cast<size_t>(c)][static_cast<size_t>(n)] =
                0.5f * static_cast<float>(std::sin(2.0 * M_PI * (220.0 * (c + 1)) * n / kSampleRate));
        inputs.push_back(in[static_cast<size_t>(c)].data());
    }
    for (auto& channel : out)
        outputs.push_back(channel.data());

    for (auto _ : state)
    {
        device.audioDeviceIOCallbackWithContext(inputs.data(), kInputs, outputs.data(), kOutputs, kBlock, {});
        benchmark::ClobberMemory();
    }

    const double blockSeconds = kBlock / kSampleRate;
    state.counters["block_fraction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(AudioDeviceCallback_8Inputs_32Meters_AllTypes);
} // namespace
