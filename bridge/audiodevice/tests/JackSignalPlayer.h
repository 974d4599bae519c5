#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
typedef uint32_t jack_nframes_t;

namespace testing_support
{
// A small JACK client that plays chosen signals on its outputs ("out_1" ...) into other
// clients' inputs, and listens on its inputs ("mon_1" ...) to what other clients play,
// keeping the largest magnitude heard. Its process callback only reads and writes atomics.
class JackSignalPlayer
{
public:
    static constexpr int kMaxPorts = 8;

    enum class Signal
    {
        silence,
        dc,
        sine
    };

    JackSignalPlayer(const std::string& serverName, int numOutputs, int numInputs);
    ~JackSignalPlayer();
    JackSignalPlayer(const JackSignalPlayer&) = delete;
    JackSignalPlayer& operator=(const JackSignalPlayer&) = delete;

    bool isOpen() const { return client_ != nullptr; }
    std::string clientName() const;

    // A constant level (dc) or a sine of the given peak in dBFS on one output.
    void play(int output, Signal signal, float peakDbfs, double frequencyHz = 997.0);

    // Connects one of our outputs to another client's input port, or another client's
    // output port to one of our inputs (full port names, "client:port").
    bool connectOutput(int output, const std::string& destination);
    bool connectInput(const std::string& source, int input);
    // Parts any two ports of the server (full port names), as a patchbay does.
    bool disconnect(const std::string& source, const std::string& destination);

    // Largest magnitude heard on an input since the last reset, and the samples heard.
    float heardPeak(int input) const { return heardPeak_[static_cast<size_t>(input)].load(); }
    uint64_t samplesHeard() const { return samplesHeard_.load(); }
    void resetHeard();

private:
    static int processCallback(jack_nframes_t frames, void* self);
    static void shutdownCallback(void* self);
    void process(jack_nframes_t frames);

    struct Voice
    {
        std::atomic<int> signal{0};
        std::atomic<float> amplitude{0.0f};
        std::atomic<double> phaseIncrement{0.0};
        double phase = 0.0; // process thread only
    };

    jack_client_t* client_ = nullptr;
    // Set by JACK when the server went away: the client is then left as it is (closing it
    // would talk to a server that is no more).
    std::atomic<bool> serverGone_{false};
    int numOutputs_ = 0;
    int numInputs_ = 0;
    double sampleRate_ = 48000.0;
    std::array<jack_port_t*, kMaxPorts> outputs_{};
    std::array<jack_port_t*, kMaxPorts> inputs_{};
    std::array<Voice, kMaxPorts> voices_;
    std::array<std::atomic<float>, kMaxPorts> heardPeak_{};
    std::atomic<uint64_t> samplesHeard_{0};
};
} // namespace testing_support
