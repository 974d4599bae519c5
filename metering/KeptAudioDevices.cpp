/*
 * Puts a forwarding wrapper around the JACK device type, so that each device it creates is a
 * KeptDevice owning the real one. The wrapper's destructor decides between deleting the real
 * device and parking it in a list that lasts as long as the process. That decision rests on two
 * flags: one set by open and cleared by close, the other set by markLost. Other device types are
 * left as the base manager made them.
 */
#include "metering/KeptAudioDevices.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/Trace.h"

namespace
{
constexpr auto kTraceWord = kPriority_Medium | kCategory_Basic;

// Counted apart from the list, so keptCount can read it without the mutex.
std::atomic<int> keptDevices{0};

// Never freed: libjack's threads may call a kept device until the process ends.
void keep(juce::AudioIODevice* device)
{
    static std::mutex mutex;
    // Allocated with new and never deleted, so no static destructor takes the list down at exit.
    static auto* kept = new std::vector<juce::AudioIODevice*>();
    const std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(device);
    ++keptDevices;
}

// A device that forwards to the JACK device it owns, and keeps it at the end where deleting
// it would not be safe.
class KeptDevice : public juce::AudioIODevice
{
public:
    // The device is dereferenced for the base's name and type, so it must not be null;
    // createDevice checks that first.
    explicit KeptDevice(juce::AudioIODevice* inner)
        : juce::AudioIODevice(inner->getName(), inner->getTypeName()), inner_(inner)
    {
    }

    ~KeptDevice() override
    {
        // Closed by its driver (the server's shutdown notice ran) or found lost: libjack may
        // still be about to call it.
        const bool driverClosed = openedHere_ && !inner_->isOpen();
        // A device never opened, closed through close(), or still open at this point is deleted,
        // unless it was marked lost. One that was opened here and is found closed without close()
        // having been called is kept.
        if (!lost_ && !driverClosed)
        {
            delete inner_;
            return;
        }
        inner_->close(); // stopped, and its callbacks disarmed where libjack still takes that
        TRACE(kTraceWord, "KeptDeviceManager - the %s device \"%s\" is kept, not deleted: its server went",
              getTypeName().toRawUTF8(), getName().toRawUTF8());
        // The list takes over the pointer; this wrapper goes away without deleting it.
        keep(inner_);
    }

    // Nothing clears this flag, so a device that is opened again later is still kept at the end.
    void markLost() { lost_ = true; }
    juce::AudioIODevice* inner() const { return inner_; }

    juce::StringArray getOutputChannelNames() override { return inner_->getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return inner_->getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return inner_->getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return inner_->getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return inner_->getDefaultBufferSize(); }
    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate,
                      int bufferSize) override
    {
        auto error = inner_->open(inputs, outputs, rate, bufferSize);
        // Taken from the device's real state instead of the error text: if it did not open, the
        // destructor must not mistake it for one its driver closed.
        openedHere_ = inner_->isOpen();
        return error;
    }
    void close() override
    {
        // Without this the destructor would take the program's own close for a driver's and keep
        // the device needlessly.
        openedHere_ = false;
        inner_->close();
    }
    bool isOpen() override { return inner_->isOpen(); }
    void start(juce::AudioIODeviceCallback* callback) override { inner_->start(callback); }
    void stop() override { inner_->stop(); }
    bool isPlaying() override { return inner_->isPlaying(); }
    juce::String getLastError() override { return inner_->getLastError(); }
    int getCurrentBufferSizeSamples() override { return inner_->getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override { return inner_->getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return inner_->getCurrentBitDepth(); }
    juce::BigInteger getActiveOutputChannels() const override { return inner_->getActiveOutputChannels(); }
    juce::BigInteger getActiveInputChannels() const override { return inner_->getActiveInputChannels(); }
    int getOutputLatencyInSamples() override { return inner_->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return inner_->getInputLatencyInSamples(); }
    bool hasControlPanel() const override { return inner_->hasControlPanel(); }
    bool showControlPanel() override { return inner_->showControlPanel(); }
    bool setAudioPreprocessingEnabled(bool enabled) override
    {
        return inner_->setAudioPreprocessingEnabled(enabled);
    }
    int getXRunCount() const noexcept override { return inner_->getXRunCount(); }

private:
    juce::AudioIODevice* inner_;
    bool openedHere_ = false;
    bool lost_ = false;
};

// The JACK device type, its devices made as kept devices.
class KeptDeviceType : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    explicit KeptDeviceType(std::unique_ptr<juce::AudioIODeviceType> inner)
        : juce::AudioIODeviceType(inner->getTypeName()), inner_(std::move(inner))
    {
        // List changes reported by the inner type are passed on through audioDeviceListChanged to
        // the listeners registered on this wrapper.
        inner_->addListener(this);
    }
    // The body runs before inner_ is destroyed, so the listener is removed while the inner type
    // still exists.
    ~KeptDeviceType() override { inner_->removeListener(this); }

    void scanForDevices() override { inner_->scanForDevices(); }
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return inner_->getDeviceNames(wantInputNames);
    }
    int getDefaultDeviceIndex(bool forInput) const override
    {
        return inner_->getDefaultDeviceIndex(forInput);
    }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        // The inner type knows the devices it made, not their wrappers, so the wrapper is taken
        // off before asking it.
        auto* kept = dynamic_cast<KeptDevice*>(device);
        return inner_->getIndexOfDevice(kept != nullptr ? kept->inner() : device, asInput);
    }
    bool hasSeparateInputsAndOutputs() const override { return inner_->hasSeparateInputsAndOutputs(); }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        auto* device = inner_->createDevice(outputName, inputName);
        return device != nullptr ? new KeptDevice(device) : nullptr;
    }

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::unique_ptr<juce::AudioIODeviceType> inner_;
};
} // namespace

void KeptDeviceManager::markLost(juce::AudioIODevice* device)
{
    if (auto* kept = dynamic_cast<KeptDevice*>(device))
        kept->markLost();
}

int KeptDeviceManager::keptCount()
{
    return keptDevices.load();
}

void KeptDeviceManager::createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes(types);
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->getTypeName() == "JACK")
        {
            // Ownership leaves the array without a delete, and the wrapper goes in at the same
            // index. The order of types is kept, and the loop moves on past the wrapper, which
            // also carries the name "JACK".
            std::unique_ptr<juce::AudioIODeviceType> jack(types.removeAndReturn(i));
            types.insert(i, new KeptDeviceType(std::move(jack)));
        }
}
