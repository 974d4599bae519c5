/*
 * Runs a JACK client whose process callback generates test signals on its outputs and tracks peaks
 * on its inputs. The constructor opens the client, registers the ports, installs the callbacks and
 * only then activates it. After that the test's thread and JACK's process thread meet only in
 * atomics: play() fills a voice that process() reads, and process() updates the peaks and sample
 * count that the test reads. A failed open leaves a null client, on which connecting and
 * disconnecting return false.
 */
#include "bridge/audiodevice/tests/JackSignalPlayer.h"

#include <algorithm>
#include <cmath>

#include <jack/jack.h>

namespace testing_support
{
// Port counts are clamped to 0..kMaxPorts, so asking for 12 outputs gives 8 and the fixed arrays
// are never overrun.
JackSignalPlayer::JackSignalPlayer(const std::string& serverName, int numOutputs, int numInputs)
    : numOutputs_(std::clamp(numOutputs, 0, kMaxPorts)), numInputs_(std::clamp(numInputs, 0, kMaxPorts))
{
    for (auto& peak : heardPeak_)
        peak.store(0.0f);
    jack_status_t status{};
    client_ =
        jack_client_open("tessel_player", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, serverName.c_str());
    if (client_ == nullptr)
        return;
    sampleRate_ = jack_get_sample_rate(client_);
    for (int i = 0; i < numOutputs_; ++i)
        outputs_[static_cast<size_t>(i)] = jack_port_register(
            client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (int i = 0; i < numInputs_; ++i)
        inputs_[static_cast<size_t>(i)] = jack_port_register(
            client_, ("mon_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Callbacks and ports must be in place before activation, because JACK may call process() as
    // soon as the client is active.
    jack_set_process_callback(client_, &JackSignalPlayer::processCallback, this);
    jack_on_shutdown(client_, &JackSignalPlayer::shutdownCallback, this);
    if (jack_activate(client_) != 0)
    {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

void JackSignalPlayer::shutdownCallback(void* self)
{
    static_cast<JackSignalPlayer*>(self)->serverGone_.store(true);
}

JackSignalPlayer::~JackSignalPlayer()
{
    if (client_ != nullptr && !serverGone_.load())
    {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::string JackSignalPlayer::clientName() const
{
    return client_ != nullptr ? jack_get_client_name(client_) : std::string();
}

void JackSignalPlayer::play(int output, Signal signal, float peakDbfs, double frequencyHz)
{
    // An index outside 0..7 throws std::out_of_range here; a negative one turns into a huge size_t
    // and throws too.
    auto& voice = voices_.at(static_cast<size_t>(output));
    // Decibels become linear amplitude: 0 dBFS gives 1.0 and -20 dBFS gives 0.1.
    voice.amplitude.store(std::pow(10.0f, peakDbfs / 20.0f));
    voice.phaseIncrement.store(2.0 * M_PI * frequencyHz / sampleRate_);
    // Stored last, and loaded first in process(), so a block that sees the new signal also sees
    // its amplitude and increment.
    voice.signal.store(static_cast<int>(signal));
}

bool JackSignalPlayer::connectOutput(int output, const std::string& destination)
{
    if (client_ == nullptr || output < 0 || output >= numOutputs_)
        return false;
    return jack_connect(client_, jack_port_name(outputs_[static_cast<size_t>(output)]),
                        destination.c_str()) == 0;
}

bool JackSignalPlayer::connectInput(const std::string& source, int input)
{
    if (client_ == nullptr || input < 0 || input >= numInputs_)
        return false;
    return jack_connect(client_, source.c_str(), jack_port_name(inputs_[static_cast<size_t>(input)])) == 0;
}

bool JackSignalPlayer::disconnect(const std::string& source, const std::string& destination)
{
    return client_ != nullptr && jack_disconnect(client_, source.c_str(), destination.c_str()) == 0;
}

void JackSignalPlayer::resetHeard()
{
    for (auto& peak : heardPeak_)
        peak.store(0.0f);
    samplesHeard_.store(0);
}

int JackSignalPlayer::processCallback(jack_nframes_t frames, void* self)
{
    static_cast<JackSignalPlayer*>(self)->process(frames);
    return 0;
}

void JackSignalPlayer::process(jack_nframes_t frames)
{
    for (int i = 0; i < numOutputs_; ++i)
    {
        auto* out = static_cast<float*>(jack_port_get_buffer(outputs_[static_cast<size_t>(i)], frames));
        auto& voice = voices_[static_cast<size_t>(i)];
        const auto signal = static_cast<Signal>(voice.signal.load());
        const float amplitude = voice.amplitude.load();
        const double increment = voice.phaseIncrement.load();
        for (jack_nframes_t n = 0; n < frames; ++n)
        {
            switch (signal)
            {
            case Signal::silence:
                out[n] = 0.0f;
                break;
            case Signal::dc:
                out[n] = amplitude;
                break;
            case Signal::sine:
                out[n] = amplitude * static_cast<float>(std::sin(voice.phase));
                // The phase carries over from block to block, so the sine has no jump at block
                // edges; wrapping at 2 pi keeps it small. At 48000 Hz, 997 Hz advances about
                // 0.1305 radians per sample.
                voice.phase = std::fmod(voice.phase + increment, 2.0 * M_PI);
                break;
            }
        }
    }
    for (int i = 0; i < numInputs_; ++i)
    {
        const auto* in =
            static_cast<const float*>(jack_port_get_buffer(inputs_[static_cast<size_t>(i)], frames));
        // Starting from the stored peak keeps the maximum across blocks until resetHeard().
        float peak = heardPeak_[static_cast<size_t>(i)].load();
        for (jack_nframes_t n = 0; n < frames; ++n)
            peak = std::max(peak, std::abs(in[n]));
        heardPeak_[static_cast<size_t>(i)].store(peak);
    }
    // Counts frames once per block, however many inputs there are, and after the peaks are stored,
    // so a risen count means that block's peaks are readable.
    samplesHeard_.fetch_add(frames);
}
} // namespace testing_support
