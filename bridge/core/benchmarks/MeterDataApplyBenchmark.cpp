// Message-thread cost of applying one received UpdateMeterData to the configuration's
// level sources, against a plain copy of the same values.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include <juce_events/juce_events.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/PropertiesFileSettings.h"
#include "foundation/QVRCommands.h"

namespace
{
// Sets up a configuration with one system and its plug-ins, and a manager that is never started,
// so messages reach it by direct calls on this thread. Members are built in declaration order and
// destroyed in reverse: JUCE outlives everything, and the manager goes before the configuration
// and settings it uses.
struct Rig
{
    Rig(unsigned instances, unsigned channels)
    {
        const DeviceID system = DeviceID::createRandom();
        config.addDevice(system, "Bench");
        mgr.setConfiguration(&config);
        auto list = std::make_unique<UpdatePlugins>();
        list->senderID_ = system;
        list->deviceID_ = system;
        list->numPlugins_ = instances;
        data = std::make_unique<UpdateMeterData>();
        data->senderID_ = system;
        data->deviceID_ = system;
        data->numPlugins_ = instances;
        data->meterTypes_ = 0x7FFF; // every value group
        // Slot p carries the same random id in both messages, which ties each row of meter values
        // to a listed plug-in.
        for (unsigned p = 0; p < instances; ++p)
        {
            const auto id = PluginID::createRandom();
            list->plugins_[p].pluginID_ = id;
            list->plugins_[p].name_ = "Track " + std::to_string(p);
            list->plugins_[p].channelFormat_ = 2;
            data->setPluginID(p, id);
            data->numChannels_[p] = channels;
        }
        // The list goes in before any meter data: the loop below needs the plug-ins and level
        // sources that come from it.
        mgr.handleCommand(list.get());
        // The stereo format gives two channels; a wide instance needs all of its channels.
        for (const auto& plugin : config.getDevice(system)->getPluginObjects())
            plugin->getLevelSource()->setNumChannels(channels);
        // Levels run from -20 down to -59 and then repeat: plug-in 9, channel 63 gives 72 % 40 =
        // 32, so -52.
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned p = 0; p < instances; ++p)
                for (unsigned k = 0; k < channels; ++k)
                    data->valueTables_[t][p][k] = -20.0f - static_cast<float>((p + k) % 40);
    }
    // Detaches the configuration while both objects are still alive.
    ~Rig() { mgr.setConfiguration(nullptr); }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File file = juce::File::createTempFile("settings");
    juce::PropertiesFile properties{file, juce::PropertiesFile::Options()};
    PropertiesFileSettings settings{properties};
    Configuration config{nullptr, ".qvrcfg", settings};
    BridgeClientMgr mgr{settings};
    std::unique_ptr<UpdateMeterData> data;
};

void applyMeterData(benchmark::State& state)
{
    Rig rig(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
    // The rig keeps ownership and the same message is applied each time, so the values do not
    // change between iterations.
    for (auto _ : state)
        rig.mgr.handleCommand(rig.data.get());
    // An item is one channel of one instance, whatever the number of value tables: 10 x 64 counts
    // 640 per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

// The floor: the same values copied into plain arrays, no lookups, no clip or hold rules.
void plainCopy(benchmark::State& state)
{
    const auto instances = static_cast<unsigned>(state.range(0));
    const auto channels = static_cast<unsigned>(state.range(1));
    auto data = std::make_unique<UpdateMeterData>();
    std::vector<float> out(static_cast<size_t>(instances) * 64 * UpdateMeterData::kNumTables);
    for (auto _ : state)
    {
        // Rows are 64 floats apart however few channels are copied: with 10 instances, table 1,
        // plug-in 3 starts at (10 + 3) * 64 = 832. More than 64 channels would run into the next
        // row.
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned p = 0; p < instances; ++p)
                std::memcpy(&out[(static_cast<size_t>(t) * instances + p) * 64], data->valueTables_[t][p],
                            channels * sizeof(float));
        // Nothing reads the output, so without these two calls the compiler could drop the copies.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
} // namespace

// Arguments are instances, then channels; both benchmarks take the same pairs so their times can
// be compared.
BENCHMARK(applyMeterData)->Args({10, 64})->Args({128, 2})->Unit(benchmark::kMicrosecond);
BENCHMARK(plainCopy)->Args({10, 64})->Args({128, 2})->Unit(benchmark::kMicrosecond);
