#pragma once

// Support of the meter-data server tests: the shared test bridge, a sine feeder for the
// processor and option values scoped to one test.

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <juce_audio_processors/juce_audio_processors.h>

#include "foundation/Client.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"
#include "testing/TestBridge.h"
#include "testing/TestSupport.h"

namespace server_test
{
using namespace std::chrono_literals;

// The shared test bridge (testing/TestBridge.h).
using TestBridge = testing_support::TestBridge;

// A stereo sine of the given level (dBFS) on both channels, continuing block after block.
class SineFeeder
{
public:
    explicit SineFeeder(float dB) : amplitude_(std::pow(10.0f, dB / 20.0f)) {}

    void feed(QVRMeterAudioProcessor& processor, int numSamples = 512)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        fill(buffer);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    // The next stretch of the sine on every channel of the buffer.
    void fill(juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position_)
        {
            const float value =
                amplitude_ *
                static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(position_) / 48000.0));
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample(channel, i, value);
        }
    }

private:
    float amplitude_;
    int64_t position_ = 0;
};

// Option values for one test, put back afterwards.
template <typename Option, typename Value> class ScopedOption
{
public:
    ScopedOption(Option& option, Value value) : option_(option), old_(option.value) { option.value = value; }
    ~ScopedOption() { option_.value = old_; }

private:
    Option& option_;
    Value old_;
};
} // namespace server_test
