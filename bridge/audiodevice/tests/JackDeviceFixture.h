#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include "bridge/audiodevice/tests/JackTestServer.h"
#include "bridge/audiodevice/tests/LevelSourceFixtures.h"
#include "testing/TestSupport.h"

namespace testing_support
{
// Opens the test server's "system" device (8 inputs, 8 outputs) through JUCE's JACK type.
inline juce::String openJackSystemDevice(juce::AudioDeviceManager& deviceManager)
{
    deviceManager.getAvailableDeviceTypes(); // a type can be made current only once created
    deviceManager.setCurrentAudioDeviceType("JACK", true);
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.inputDeviceName = "system";
    setup.outputDeviceName = "system";
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange(0, 8, true);
    setup.outputChannels.setRange(0, 8, true);
    return deviceManager.setAudioDeviceSetup(setup, true);
}

// Adds and removes level sources on the message thread while the device's audio thread
// meters them and another thread reads their values as the meter widgets do. `churn`
// runs first in every round (for instance applying a new set-up). Each round also meters
// a short-lived source that is destroyed right after its removal: once a remove returns,
// the audio thread must have let it go.
struct FeedChurn
{
    std::function<void(LevelMeterSource*)> add;
    std::function<void(LevelMeterSource*)> remove;
    std::function<void(int round)> churn; // may be empty

    void run(int rounds)
    {
        std::vector<std::unique_ptr<LevelMeterSource>> sources;
        for (int i = 0; i < 16; ++i)
            sources.push_back(monoSourceOnInput(i % 8, MeterTypes::kAll));

        std::atomic<bool> reading{true};
        std::thread reader(
            [&]
            {
                float sum = 0.0f;
                while (reading.load())
                    for (const auto& s : sources)
                        sum += s->getLevel(0, MeterTypes::kInstant) + s->getPeak(0, MeterTypes::kInstant);
                (void)sum;
            });

        for (int round = 0; round < rounds; ++round)
        {
            if (churn)
                churn(round);
            auto transient = monoSourceOnInput(round % 8, MeterTypes::kAll);
            add(transient.get());
            for (auto& s : sources)
                add(s.get());
            // At least one block is metered with everything listed.
            const uint64_t before = sources[1]->sampleClock.load();
            EXPECT_TRUE(
                pumpUntil([&] { return sources[1]->sampleClock.load() > before; }, std::chrono::seconds(10)))
                << "round " << round;
            remove(transient.get());
            transient.reset();
            for (size_t i = 0; i < sources.size(); i += 2)
                remove(sources[i].get());
            for (auto& s : sources)
                remove(s.get());
        }
        reading.store(false);
        reader.join();
    }
};
} // namespace testing_support
