#include "metering/AudioDeviceWatch.h"

#include <thread>

#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kTraceWord = kPriority_Medium | kCategory_Basic;
constexpr int kTicksPerLook = AudioDeviceWatch::kReturnCheckMs / AudioDeviceWatch::kLossCheckMs;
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

AudioDeviceWatch::AudioDeviceWatch(juce::AudioDeviceManager& manager, std::function<void(bool gone)> changed)
    : manager_(manager), changed_(std::move(changed))
{
    // A device that is running already is watched from now: it can be dropped before the
    // first look.
    if (deviceRuns())
        rememberRunningDevice();
    startTimer(kLossCheckMs);
}

AudioDeviceWatch::~AudioDeviceWatch()
{
    stopTimer();
}

bool AudioDeviceWatch::deviceRuns() const
{
    auto* device = manager_.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

void AudioDeviceWatch::rememberRunningDevice()
{
    const auto setup = manager_.getAudioDeviceSetup();
    typeName_ = manager_.getCurrentAudioDeviceType();
    deviceName_ = manager_.getCurrentAudioDevice()->getName();
    inputName_ = setup.inputDeviceName;
    outputName_ = setup.outputDeviceName;
}

void AudioDeviceWatch::timerCallback()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (deviceRuns())
    {
        rememberRunningDevice();
        look_.reset(); // a look still out belongs to the device that went
        setGone(false);
        return;
    }
    if (!gone_)
    {
        auto* device = manager_.getCurrentAudioDevice();
        if (device == nullptr)
            deviceName_.clear(); // closed by the program or the user, not lost
        else if (!device->isOpen() && deviceName_.isNotEmpty())
        {
            TRACE(kTraceWord, "AudioDeviceWatch - the audio device \"%s\" (%s) has gone",
                  deviceName_.toRawUTF8(), typeName_.toRawUTF8());
            ticksSinceLook_ = 0;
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
    if (++ticksSinceLook_ >= kTicksPerLook)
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
    manager_.closeAudioDevice();
    if (auto* type = manager_.getCurrentDeviceTypeObject())
        type->scanForDevices();
    manager_.restartLastAudioDevice();
    const bool runs = deviceRuns();
    TRACE(kTraceWord, "AudioDeviceWatch - the audio device \"%s\" is back; opened again %s in %.1f ms",
          deviceName_.toRawUTF8(), runs ? "and running" : "but not running",
          juce::Time::getMillisecondCounterHiRes() - started);
    if (runs)
        setGone(false);
}

void AudioDeviceWatch::setGone(bool gone)
{
    if (gone == gone_)
        return;
    gone_ = gone;
    if (changed_)
        changed_(gone);
}
