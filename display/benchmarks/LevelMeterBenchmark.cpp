#include <memory>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/LevelMeter.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"

// The two costs that decide how many meters a view can show: painting a meter into a
// software image, and one timer tick of a meter whose levels have not changed.

namespace
{
struct EightChannelMeter
{
    EightChannelMeter()
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
        source.setChannelFormat(kFormat_7_1);
        source.setNumChannels(8);
        for (int ch = 0; ch < 8; ++ch)
        {
            source.channels[ch]
                .values(MeterTypes::kInstant)
                .level.store(-3.0f - 9.0f * static_cast<float>(ch));
            source.channels[ch]
                .values(MeterTypes::kInstant)
                .peak.store(-1.0f - 9.0f * static_cast<float>(ch));
        }
        source.channels[0].values(MeterTypes::kInstant).clip.store(true);
        node.setProperty(Ids::pluginID, juce::String(id.toString()), nullptr);
        meter = std::make_unique<LevelMeter>(id, scaler, &source, node);
        meter->stopTimer();
        auto options = meter->getOptions();
        options.showSignalPresentIndicator = true;
        meter->setOptions(options);
        meter->setSize(1000, 400);
        meter->timerCallback();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PluginID id = PluginID::fromString("00112233445566778899AABBCCDDEEFF");
    MeterDisplayScaler scaler;
    LevelMeterSource source;
    juce::ValueTree node{Ids::plugin};
    std::unique_ptr<LevelMeter> meter;
};
} // namespace

namespace
{
// Every part drawn again into the meter's image at the next paint, as after a change of all.
void redrawAllParts(LevelMeter& meter)
{
    for (size_t ch = 0; ch < meter.meterBars.size(); ++ch)
    {
        meter.clipIndicators[ch]->repaint();
        meter.meterBars[ch]->repaint();
        meter.signalPresentIndicators[ch]->repaint();
        meter.valueDisplays[ch]->repaint();
    }
    for (auto& label : meter.labels)
        label->repaint();
}
} // namespace

// A whole frame: 8 bars with gradients, peaks and scale lines, lamps and texts drawn into the
// meter's image, and the image onto the target. Arguments: segmented bars (0/1); target image
// RGB (0) or ARGB (1, what a window's peer on X paints into). Arguments 2, 2: only the copy
// from the image, nothing changed.
static void BM_PaintEightChannelMeter1000x400(benchmark::State& state)
{
    EightChannelMeter rig;
    auto options = rig.meter->getOptions();
    options.useSegmentedMeters = state.range(0) == 1;
    options.segmentSizeDb = 3.0f;
    rig.meter->setOptions(options);
    const bool redraw = state.range(0) != 2;
    const auto format = state.range(1) == 0 ? juce::Image::RGB : juce::Image::ARGB;
    juce::Image image(format, 1000, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        if (redraw)
            redrawAllParts(*rig.meter);
        juce::Graphics g(image);
        rig.meter->paintEntireComponent(g, false);
    }
    benchmark::DoNotOptimize(image.getPixelAt(500, 200));
    state.SetLabel(juce::String(!redraw               ? "copy only"
                                : state.range(0) == 1 ? "segmented 3 dB"
                                                      : "continuous")
                       .toStdString() +
                   (state.range(1) != 0 ? ", ARGB" : ", RGB"));
}
BENCHMARK(BM_PaintEightChannelMeter1000x400)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 2})
    ->Unit(benchmark::kMicrosecond);

// The usual case of a tick: every channel read, nothing shown changes, nothing repainted.
static void BM_TimerTickNothingChanged(benchmark::State& state)
{
    EightChannelMeter rig;
    for (auto _ : state)
        rig.meter->timerCallback();
    benchmark::DoNotOptimize(rig.meter->meterBars[0]->shownLevelDb);
}
BENCHMARK(BM_TimerTickNothingChanged)->Unit(benchmark::kNanosecond);

// For comparison: every level moves by a tenth of a dB each tick, so every bar and
// read-out is updated and asks for a repaint (the meter has no window: no painting).
static void BM_TimerTickAllLevelsChanged(benchmark::State& state)
{
    EightChannelMeter rig;
    float delta = 0.1f;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 8; ++ch)
            rig.source.channels[ch]
                .values(MeterTypes::kInstant)
                .level.store(rig.source.channels[ch].values(MeterTypes::kInstant).level.load() + delta);
        delta = -delta;
        rig.meter->timerCallback();
    }
}
BENCHMARK(BM_TimerTickAllLevelsChanged)->Unit(benchmark::kNanosecond);
