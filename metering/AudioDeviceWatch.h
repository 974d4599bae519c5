#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <juce_audio_devices/juce_audio_devices.h>

// Watches the device a device manager runs for going away and coming back. A device whose
// driver dropped it (a JACK server that quit or was killed, an interface unplugged) is left
// in the manager, no longer open, and nothing tells the program or opens it again: metering
// would freeze at its last block. The watch notices that within a quarter of a second and
// looks for the device once a second; once it is listed again, it is opened again with the
// set-up it had.
//
// Looking for a JACK device opens a JACK client, which waits as long as a server that does
// not answer (a stopped one) keeps it: each look runs on a thread of its own with a device
// type of its own, never the manager's. Opening the device again happens on the message
// thread, and only once a look has just found it. Everything else runs on the message thread.
//
// A dropped device is closed as soon as it is found dropped, before anything looks: with JACK,
// the next client this process opens after a server went away tears down libjack's state of
// that server, which the dropped device's ports still point into. A device it drops is marked
// lost, so that a KeptDeviceManager keeps it rather than deleting it under libjack's threads,
// and the look starts a tick later, once the message thread has handled what that device had
// queued for it.
//
// A device that reports itself open and playing may still not run: JUCE's JACK device puts in
// its shutdown notice only when it opens, after it made its client, so a server that goes away
// in between is never told, and the device stays "open and playing" on a server that is no
// more. Such a device never gets the inputs it opened connected, while a running one has them
// within milliseconds. So a device opened with inputs counts as running only once one of them
// is active; one that has none after `kConfirmMs` is dropped as lost (closed, shown gone and
// looked for again). Once confirmed, a running device is called every block: one whose blocks
// stop for `kStillMs` while it still reports itself open and playing has been dropped
// unannounced as well (a JACK client whose server went without telling it) and is handled in
// the same way. (JUCE's JACK device calls back only while one of its ports is connected: one
// that a patchbay left with none is opened again, which connects its inputs again.)
//
// A program that keeps a set-up of its own names its device (`follow`): the watch then goes
// by that set-up, not by what the device manager holds. Its device counts as gone whenever
// it does not run, also when it never ran (its driver not there at start) and after a window
// that drove the device manager has gone, and is opened by itself once it is back.
class AudioDeviceWatch : private juce::Timer
{
public:
    // `changed` is told on the message thread when the device has gone (true) and when it
    // runs again (false).
    AudioDeviceWatch(juce::AudioDeviceManager& manager, std::function<void(bool gone)> changed);
    ~AudioDeviceWatch() override;

    // The device the program's set-up names, with the type and the device-manager set-up that
    // open it; a set-up naming no device wants none (nothing is then gone).
    void follow(const juce::String& typeName, const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    // While held (a window owns the device manager and opens and closes devices as its user
    // chooses), the watch keeps its state and opens nothing; released, it looks at once.
    void hold(bool held);

    // True from the moment the device was found gone (or, followed, not running) until a
    // device runs again.
    bool isGone() const { return gone_; }
    // The name of the device that went (empty while none has gone); followed, the set-up's.
    const juce::String& goneDeviceName() const { return deviceName_; }

    static constexpr int kLossCheckMs = 250;
    static constexpr int kReturnCheckMs = 1000;
    static constexpr int kConfirmMs = 500;
    // Longer than libjack takes to tell a dying server even on a loaded machine: a device
    // deleted while its shutdown notice is on its way is called after it has gone.
    static constexpr int kStillMs = 1500;

private:
    struct Look;
    struct Followed
    {
        juce::String typeName;
        juce::AudioDeviceManager::AudioDeviceSetup setup;
    };

    // Counts the device's blocks (audio thread: one relaxed increment).
    struct Pulse : juce::AudioIODeviceCallback
    {
        std::atomic<std::uint64_t> blocks{0};
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                              int numSamples,
                                              const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    };

    void timerCallback() override;
    void followedTick();
    void lookedTick();
    bool deviceRuns() const;
    // Running, and no longer in doubt: the device has been seen with an active input (or was
    // opened with none), or has just been dropped for having none within kConfirmMs.
    enum class Running
    {
        no,
        unconfirmed,
        yes
    };
    Running running();
    void closeDroppedDevice();
    // Closes a device its driver dropped; it is kept, not deleted (KeptDeviceManager).
    void closeLost(juce::AudioIODevice* device);
    void rememberRunningDevice();
    void startLook();
    void reopen();
    void setGone(bool gone);

    juce::AudioDeviceManager& manager_;
    std::function<void(bool)> changed_;
    bool gone_ = false;
    // The device last seen running: its type and the set-up's names.
    juce::String typeName_;
    juce::String deviceName_;
    juce::String inputName_;
    juce::String outputName_;
    int ticksSinceLook_ = 0;
    // The running device already confirmed (null: none yet), and the ticks the current one has
    // run unconfirmed.
    const juce::AudioIODevice* confirmed_ = nullptr;
    int unconfirmedTicks_ = 0;
    // Set when the watch itself closed a device that ran unconfirmed: it was lost, not closed
    // by the program.
    bool unconfirmedDrop_ = false;
    Pulse pulse_;
    // The blocks counted at the last tick, and the ticks since they last moved.
    std::uint64_t lastBlocks_ = 0;
    int stillTicks_ = 0;
    // A lost device was closed in the current tick.
    bool closedThisTick_ = false;
    std::optional<Followed> followed_;
    bool held_ = false;
    // The look in flight, shared with its thread (which may outlive the watch when a server
    // holds it; it then only finishes with its own objects).
    std::shared_ptr<Look> look_;

    JUCE_DECLARE_NON_COPYABLE(AudioDeviceWatch)
};
