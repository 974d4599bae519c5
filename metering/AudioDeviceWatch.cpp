#include "metering/AudioDeviceWatch.h"

#include <thread>

#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"
#include "metering/KeptAudioDevices.h"

namespace
{
constexpr auto kTraceWord = kPriority_Medium | kCategory_Basic;
constexpr int kTicksPerLook = AudioDeviceWatch::kReturnCheckMs / AudioDeviceWatch::kLossCheckMs;
constexpr int kTicksToConfirm = AudioDeviceWatch::kConfirmMs / AudioDeviceWatch::kLossCheckMs;
constexpr int kStillTicks = AudioDeviceWatch::kStillMs / AudioDeviceWatch::kLossCheckMs;
} // namespace

// One look for the device: a device type of its own, scanned on the look's thread.
struct AudioDeviceWatch::Look
{
    std::unique_ptr<juce::AudioIODeviceType> type;
    juce::String inputName;
    juce::String outputName;
    // -1 while looking, then 1 when the device is listed, else 0.
    std::atomic<int> found{-1};

    void run()
    {
        bool listed = false;
        try
        {
            type->scanForDevices();
            listed = (inputName.isEmpty() || type->getDeviceNames(true).contains(inputName)) &&
                     (outputName.isEmpty() || type->getDeviceNames(false).contains(outputName));
        }
        catch (...)
        {
            listed = false;
        }
        found.store(listed ? 1 : 0);
    }
};

void AudioDeviceWatch::Pulse::audioDeviceIOCallbackWithContext(const float* const*, int,
                                                               float* const* outputs, int numOutputs,
                                                               int numSamples,
                                                               const juce::AudioIODeviceCallbackContext&)
{
    blocks.fetch_add(1, std::memory_order_relaxed);
    // The device manager adds what a second callback writes to the outputs.
    for (int i = 0; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear(outputs[i], numSamples);
}

AudioDeviceWatch::AudioDeviceWatch(juce::AudioDeviceManager& manager, std::function<void(bool gone)> changed)
    : manager_(manager), changed_(std::move(changed))
{
    manager_.addAudioCallback(&pulse_);
    // A device that is running already is watched from now: it can be dropped before the
    // first look.
    if (deviceRuns())
        rememberRunningDevice();
    startTimer(kLossCheckMs);
}

AudioDeviceWatch::~AudioDeviceWatch()
{
    stopTimer();
    manager_.removeAudioCallback(&pulse_);
}

bool AudioDeviceWatch::deviceRuns() const
{
    auto* device = manager_.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

AudioDeviceWatch::Running AudioDeviceWatch::running()
{
    if (!deviceRuns())
    {
        unconfirmedTicks_ = 0;
        return Running::no;
    }
    auto* device = manager_.getCurrentAudioDevice();
    if (device == confirmed_)
    {
        // Not whether it has an active channel: a device dropped unannounced can report none
        // as well (the ports it reads are those of a graph that is no more). A running device
        // left with none by a patchbay is opened again, which connects its inputs again.
        const auto blocks = pulse_.blocks.load(std::memory_order_relaxed);
        stillTicks_ = blocks != lastBlocks_ ? 0 : stillTicks_ + 1;
        lastBlocks_ = blocks;
        if (stillTicks_ <= kStillTicks)
            return Running::yes;
        TRACE(kTraceWord,
              "AudioDeviceWatch - the audio device \"%s\" (%s) has not called back for %d ms: its driver has "
              "dropped it unannounced",
              device->getName().toRawUTF8(), typeName_.toRawUTF8(), kStillMs);
        stillTicks_ = 0;
        confirmed_ = nullptr;
        unconfirmedDrop_ = true;
        closeLost(device);
        return Running::no;
    }
    const auto setup = manager_.getAudioDeviceSetup();
    const bool asksInputs = setup.useDefaultInputChannels || !setup.inputChannels.isZero();
    if (!asksInputs || !device->getActiveInputChannels().isZero())
    {
        confirmed_ = device;
        unconfirmedTicks_ = 0;
        stillTicks_ = 0;
        lastBlocks_ = pulse_.blocks.load(std::memory_order_relaxed);
        return Running::yes;
    }
    if (++unconfirmedTicks_ <= kTicksToConfirm)
        return Running::unconfirmed;
    TRACE(kTraceWord,
          "AudioDeviceWatch - the audio device \"%s\" (%s) runs with none of its inputs connected %d ms "
          "after it opened: its driver has dropped it unannounced",
          device->getName().toRawUTF8(), typeName_.toRawUTF8(), kConfirmMs);
    // Closed at once: it is not open for what the watch does next.
    unconfirmedTicks_ = 0;
    confirmed_ = nullptr;
    unconfirmedDrop_ = true;
    closeLost(device);
    return Running::no;
}

void AudioDeviceWatch::closeDroppedDevice()
{
    // Only once its driver has closed it (JUCE's JACK device marks itself closed last, from
    // libjack's thread): deleting it earlier would pull it from under that thread.
    auto* device = manager_.getCurrentAudioDevice();
    if (device == nullptr || device->isOpen())
        return;
    confirmed_ = nullptr;
    closeLost(device);
}

void AudioDeviceWatch::closeLost(juce::AudioIODevice* device)
{
    KeptDeviceManager::markLost(device);
    manager_.closeAudioDevice();
    closedThisTick_ = true;
}

void AudioDeviceWatch::rememberRunningDevice()
{
    const auto setup = manager_.getAudioDeviceSetup();
    typeName_ = manager_.getCurrentAudioDeviceType();
    deviceName_ = manager_.getCurrentAudioDevice()->getName();
    inputName_ = setup.inputDeviceName;
    outputName_ = setup.outputDeviceName;
}

void AudioDeviceWatch::follow(const juce::String& typeName,
                              const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    look_.reset(); // a look still out is for the device followed before
    followed_ = Followed{typeName, setup};
    typeName_ = typeName;
    inputName_ = setup.inputDeviceName;
    outputName_ = setup.outputDeviceName;
    deviceName_ = inputName_.isNotEmpty() ? inputName_ : outputName_;
    ticksSinceLook_ = kTicksPerLook;
    confirmed_ = nullptr; // the set-up's device was just opened (or not): it is confirmed anew
    unconfirmedTicks_ = 0;
    unconfirmedDrop_ = false;
}

void AudioDeviceWatch::hold(bool held)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    held_ = held;
    look_.reset();
    confirmed_ = nullptr; // a window may have opened another device meanwhile
    unconfirmedTicks_ = 0;
    ticksSinceLook_ = kTicksPerLook; // released: a device the window left closed is looked for at once
}

void AudioDeviceWatch::timerCallback()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    closedThisTick_ = false;
    if (held_)
        return;
    if (followed_)
    {
        followedTick();
        return;
    }
    const auto runs = running();
    if (runs == Running::unconfirmed)
        return;
    if (runs == Running::yes)
    {
        rememberRunningDevice();
        look_.reset(); // a look still out belongs to the device that went
        setGone(false);
        return;
    }
    if (!gone_)
    {
        auto* device = manager_.getCurrentAudioDevice();
        const bool dropped = device == nullptr ? unconfirmedDrop_ : !device->isOpen();
        unconfirmedDrop_ = false;
        if (device == nullptr && !dropped)
            deviceName_.clear(); // closed by the program or the user, not lost
        else if (dropped && deviceName_.isNotEmpty())
        {
            TRACE(kTraceWord, "AudioDeviceWatch - the audio device \"%s\" (%s) has gone",
                  deviceName_.toRawUTF8(), typeName_.toRawUTF8());
            closeDroppedDevice();
            setGone(true);
        }
        return;
    }

    // A set-up chosen since the device went is the user's: it is not replaced by the old one.
    const auto setup = manager_.getAudioDeviceSetup();
    if (manager_.getCurrentAudioDeviceType() != typeName_ || setup.inputDeviceName != inputName_ ||
        setup.outputDeviceName != outputName_)
    {
        deviceName_.clear();
        look_.reset();
        setGone(false);
        return;
    }
    lookedTick();
}

void AudioDeviceWatch::followedTick()
{
    const auto runs = deviceName_.isEmpty() ? Running::yes : running();
    if (runs == Running::unconfirmed)
        return;
    if (runs == Running::yes)
    {
        // A set-up that names no device has none to lose; a running device (the followed one,
        // or one a window chose and left running) is metered.
        look_.reset();
        setGone(false);
        return;
    }
    closeDroppedDevice();
    if (!gone_)
    {
        TRACE(kTraceWord, "AudioDeviceWatch - the audio device \"%s\" (%s) does not run",
              deviceName_.toRawUTF8(), typeName_.toRawUTF8());
        setGone(true);
    }
    lookedTick();
}

void AudioDeviceWatch::lookedTick()
{
    if (look_ != nullptr)
    {
        const int found = look_->found.load();
        if (found < 0)
            return; // still looking (a server that does not answer holds it)
        look_.reset();
        if (found == 1)
            reopen();
        return;
    }
    // Not in the tick that closed a lost device: a port notice it had queued for the message
    // thread is handled first, before the look's client makes libjack free that device's ports.
    if (++ticksSinceLook_ >= kTicksPerLook && !closedThisTick_)
    {
        ticksSinceLook_ = 0;
        startLook();
    }
}

void AudioDeviceWatch::startLook()
{
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager_.createAudioDeviceTypes(types);
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->getTypeName() == typeName_)
        {
            auto look = std::make_shared<Look>();
            look->type.reset(types.removeAndReturn(i));
            look->inputName = inputName_;
            look->outputName = outputName_;
            look_ = look;
            try
            {
                // Detached: a look held by a server that does not answer must not hold the
                // program when it quits.
                std::thread([look] { look->run(); }).detach();
            }
            catch (const std::exception& e)
            {
                TRACE(kTraceWord, "AudioDeviceWatch - no thread to look for the device: %s", e.what());
                look_.reset();
            }
            return;
        }
}

void AudioDeviceWatch::reopen()
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // The manager still holds the dropped device; a new one is made for the same set-up.
    if (followed_ && manager_.getCurrentAudioDeviceType() != followed_->typeName)
        manager_.setCurrentAudioDeviceType(followed_->typeName, true);
    // Whatever device is still there was dropped by its driver.
    KeptDeviceManager::markLost(manager_.getCurrentAudioDevice());
    manager_.closeAudioDevice();
    if (auto* type = manager_.getCurrentDeviceTypeObject())
        type->scanForDevices();
    juce::String error;
    confirmed_ = nullptr;
    unconfirmedTicks_ = 0;
    if (followed_)
    {
        // The followed set-up, whether or not the manager ever opened it (restarting the
        // last device needs one that opened).
        const auto setup = followed_->setup;
        error = manager_.setAudioDeviceSetup(setup, true);
    }
    else
        manager_.restartLastAudioDevice();
    const bool runs = deviceRuns();
    if (error.isNotEmpty())
        TRACE(kTraceWord, "AudioDeviceWatch - opening \"%s\" again: %s", deviceName_.toRawUTF8(),
              error.toRawUTF8());
    TRACE(kTraceWord, "AudioDeviceWatch - the audio device \"%s\" is back; opened again %s in %.1f ms",
          deviceName_.toRawUTF8(), runs ? "and running" : "but not running",
          juce::Time::getMillisecondCounterHiRes() - started);
    // Back once the next tick has confirmed it (one of its inputs active).
}

void AudioDeviceWatch::setGone(bool gone)
{
    if (gone == gone_)
        return;
    gone_ = gone;
    if (gone)
        ticksSinceLook_ = kTicksPerLook; // the first look at once
    if (changed_)
        changed_(gone);
}
