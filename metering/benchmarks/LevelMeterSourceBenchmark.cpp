#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"

// Cost of metering one host block: 64 channels of 512 samples at 48 kHz. Every figure is
// reported per channel-sample, next to the cheapest possible pass over the same data
// (one vectorised min/max search) as the yardstick.
namespace
{
constexpr int kChannels = 64;
constexpr int kBlockSize = 512;

std::vector<std::vector<float>> makeBlock()
{
    std::vector<std::vector<float>> block(kChannels, std::vector<float>(kBlockSize));
    for (int ch = 0; ch < kChannels; ++ch)
        for (int i = 0; i < kBlockSize; ++i)
            block[ch][i] = 0.5f * std::sin(0.01f * static_cast<float>((ch + 1) * i));
    return block;
}

void setPerChannelSample(benchmark::State& state)
{
    const auto items = static_cast<int64_t>(state.iterations()) * kChannels * kBlockSize;
    state.SetItemsProcessed(items);
    state.counters["ns_per_channel_sample"] = benchmark::Counter(
        static_cast<double>(items) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FindMinAndMax(benchmark::State& state)
{
    const auto block = makeBlock();
    for (auto _ : state)
        for (const auto& channel : block)
            benchmark::DoNotOptimize(juce::FloatVectorOperations::findMinAndMax(channel.data(), kBlockSize));
    setPerChannelSample(state);
}
BENCHMARK(BM_FindMinAndMax);

void processBlocks(benchmark::State& state, unsigned long long meterTypes)
{
    const auto block = makeBlock();
    auto source = std::make_unique<LevelMeterSource>();
    source->meterTypes = meterTypes;
    source->setNumChannels(kChannels);
    for (auto _ : state)
    {
        for (int ch = 0; ch < kChannels; ++ch)
            source->process(block[ch].data(), ch, kBlockSize, false, true);
        benchmark::ClobberMemory();
    }
    setPerChannelSample(state);
}

void BM_ProcessOneType(benchmark::State& state)
{
    processBlocks(state, MeterTypes::kSamplePeak);
}
BENCHMARK(BM_ProcessOneType);

void BM_ProcessAllTypes(benchmark::State& state)
{
    processBlocks(state, MeterTypes::kAll);
}
BENCHMARK(BM_ProcessAllTypes);
// Each family alone, to see where the time of the full mask goes.
void BM_ProcessType(benchmark::State& state)
{
    processBlocks(state, static_cast<unsigned long long>(state.range(0)));
}
BENCHMARK(BM_ProcessType)
    ->Arg(MeterTypes::kInstant)
    ->Arg(MeterTypes::kRMS)
    ->Arg(MeterTypes::kDorrough)
    ->Arg(MeterTypes::kK20)
    ->Arg(MeterTypes::kVU1)
    ->Arg(MeterTypes::kPPM1);
} // namespace
