#include <functional>
#include <memory>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/tests/ModelTestSupport.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/UniversalMeterViewComponent.h"
#include "bridge/views/ViewSettings.h"
#include "display/MeterDisplayScaler.h"
#include "display/QVRColours.h"
#include "metering/MeterTypes.h"

// One step of a window resize: the view lays out anew for a new size and every strip is
// painted at its new size, as the window's next frame would. 4 systems of 32 stereo strips
// (128 meters, 256 bars); the target is under 33 ms a step (30 frames a second).

namespace
{
struct FourByThirtyTwo : model_test::ModelRig
{
    FourByThirtyTwo()
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
        int id = 1;
        for (int d = 1; d <= 4; ++d)
        {
            config.addDevice(deviceId(d), "System " + std::to_string(d));
            for (int p = 0; p < 32; ++p, ++id)
            {
                auto* plugin = addPlugin(d, id, "Track " + std::to_string(id));
                plugin->setAudioChannelSetFormat(kFormat_Stereo);
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float level = -40.0f + static_cast<float>((id * 3 + ch * 11) % 37);
                    plugin->getLevelSource()->setLevels(0.02f, ch, level, level + 3.0f,
                                                        MeterTypes::kSamplePeak);
                }
            }
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    MeterDisplayScaler scaler;
};

// Each step drags the window corner by a few pixels, so every meter gets a new height
// (and, every few steps, a new width).
template <typename View> void resizeStep(benchmark::State& state, View& view)
{
    juce::Image image(juce::Image::RGB, 2000, 800, true, juce::SoftwareImageType());
    view.setSize(1800, 700);
    {
        juce::Graphics g(image);
        view.paintEntireComponent(g, false);
    }
    int step = 0;
    for (auto _ : state)
    {
        const int phase = step++ % 20;
        const int delta = phase < 10 ? phase : 20 - phase;
        view.setSize(1800 + 9 * delta, 700 + 5 * delta + 1);
        juce::Graphics g(image);
        view.paintEntireComponent(g, false);
    }
    benchmark::DoNotOptimize(image.getPixelAt(900, 350));
    // What was painted: strips of non-zero size and the channel width they got.
    int shown = 0;
    std::function<void(juce::Component&)> count = [&](juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* strip = dynamic_cast<MeterWithLabel*>(child);
                strip != nullptr && strip->isVisible() && !strip->getBounds().isEmpty())
                ++shown;
            count(*child);
        }
    };
    count(view);
    state.counters["strips"] = shown;
    state.counters["channelWidth"] = view.getLastLayout().channelWidth;
}
} // namespace

static void BM_SystemViewResizeStep4x32Stereo(benchmark::State& state)
{
    FourByThirtyTwo rig;
    DeviceMeterViewComponent view(rig.scaler, nullptr, rig.config);
    resizeStep(state, view);
}
BENCHMARK(BM_SystemViewResizeStep4x32Stereo)->Unit(benchmark::kMillisecond);

static void BM_UniverseViewResizeStep4x32Stereo(benchmark::State& state)
{
    FourByThirtyTwo rig;
    rig.settingsFile.set(ViewSettingKeys::sUseUniversalMeterComponent, true);
    rig.settingsFile.set("RowsToDisplay", 2);
    UniversalMeterViewComponent view(nullptr, rig.config, rig.scaler);
    resizeStep(state, view);
}
BENCHMARK(BM_UniverseViewResizeStep4x32Stereo)->Unit(benchmark::kMillisecond);

// The layout alone (no painting) of the same system view.
static void BM_SystemViewLayoutOnly4x32Stereo(benchmark::State& state)
{
    FourByThirtyTwo rig;
    DeviceMeterViewComponent view(rig.scaler, nullptr, rig.config);
    view.setSize(1800, 700);
    int step = 0;
    for (auto _ : state)
        view.setSize(1800 + (step++ % 10) * 7, 700);
}
BENCHMARK(BM_SystemViewLayoutOnly4x32Stereo)->Unit(benchmark::kMillisecond);
