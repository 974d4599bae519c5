// processBlock of one instance at 48 kHz / 512 samples, against a plain copy of the same
// buffer in the same run: stereo and 64 channels (ambisonics of order 7), with the default
// meter type and with all types.
#include <cmath>

#include <benchmark/benchmark.h>

#include "metering/AudioChannelSetFormat.h"
#include "metering/MeterTypes.h"
#include "plugin/PluginProcessor.h"

namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// The instance accepts only mono and stereo from a host; the benchmark also measures the
// 64-channel case the level source is built for.
class AnyLayoutProcessor : public QVRMeterAudioProcessor
{
public:
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
};

struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI init;
};

juce::AudioBuffer<float> testSignal(int channels)
{
    juce::AudioBuffer<float> buffer(channels, kBlock);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < kBlock; ++i)
            buffer.setSample(ch, i, 0.5f * static_cast<float>(std::sin(0.05 * (i + 7 * ch))));
    return buffer;
}

std::unique_ptr<AnyLayoutProcessor> makeProcessor(int channels, bool allTypes)
{
    auto processor = std::make_unique<AnyLayoutProcessor>();
    const auto set = channels == 2 ? juce::AudioChannelSet::stereo()
                                   : createAudioChannelSet(static_cast<AudioChannelSetFormat>(35));
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    processor->setBusesLayout(layout);
    processor->setRateAndBufferSizeDetails(kRate, kBlock);
    processor->changeListenerCallback(nullptr); // the device settings' default meter type
    if (allTypes)
        sBallisticsOverride.value = static_cast<int>(MeterTypes::kAll);
    processor->updateLevelSourceBallistics();
    sBallisticsOverride.value = 0;
    processor->prepareToPlay(kRate, kBlock);
    return processor;
}

void BM_PlainCopy(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    auto source = testSignal(channels);
    juce::AudioBuffer<float> destination(channels, kBlock);
    for (auto _ : state)
    {
        for (int ch = 0; ch < channels; ++ch)
            destination.copyFrom(ch, 0, source, ch, 0, kBlock);
        benchmark::DoNotOptimize(destination.getReadPointer(0));
        benchmark::ClobberMemory();
    }
}

void BM_ProcessBlock(benchmark::State& state)
{
    static JuceRuntime runtime;
    const int channels = static_cast<int>(state.range(0));
    const bool allTypes = state.range(1) != 0;
    auto processor = makeProcessor(channels, allTypes);
    auto buffer = testSignal(channels);
    juce::MidiBuffer midi;
    auto& queue = processor->getQueue();
    for (auto _ : state)
    {
        processor->processBlock(buffer, midi);
        // Stand in for the server: give the frame back so every block is handed over.
        if (auto* frame = queue.takePending())
            queue.returnToUnused(frame);
        benchmark::ClobberMemory();
    }
    state.counters["meterTypes"] = static_cast<double>(processor->getLevelSource().meterTypes);
}
} // namespace

BENCHMARK(BM_PlainCopy)->Arg(2)->Arg(64);
BENCHMARK(BM_ProcessBlock)->Args({2, 0})->Args({2, 1})->Args({64, 0})->Args({64, 1});
