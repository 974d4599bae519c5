#include "bridge/audiodevice/AudioDeviceSetupComponent.h"

#include <algorithm>

#include "bridge/audiodevice/AudioDeviceInfoSerializer.h"
#include "bridge/audiodevice/AudioDeviceInputs.h"
#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/AudioDeviceSettingsFolder.h"
#include "bridge/audiodevice/AudioDeviceSetupDialog.h"
#include "bridge/audiodevice/AudioDeviceSystem.h"
#include "bridge/audiodevice/DialogKeys.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "foundation/NetworkUtils.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kDeviceTrace = kCategory_Dante | kPriority_Medium;
constexpr auto kSaveTrace = kCategory_Basic | kPriority_Medium;
// Network-audio set-ups name this type; it opens the platform's input device "Gantry".
constexpr const char* kDanteType = "Dante";
constexpr const char* kNone = "None";
constexpr int kBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048};

juce::String text(const std::string& utf8)
{
    return qvr::decodeText(utf8);
}

// The number a list text begins with ("48000 Hz", "256 samples (5.3 ms)"), or the fallback.
double leadingNumber(const juce::String& listText, double fallback)
{
    const auto trimmed = listText.trimStart();
    if (trimmed.isEmpty() || !juce::CharacterFunctions::isDigit(trimmed[0]))
        return fallback;
    return trimmed.getDoubleValue();
}

juce::String bufferSizeText(int size, double rate)
{
    if (rate <= 0.0)
        rate = 48000.0;
    return juce::String(size) + " samples (" + juce::String(size * 1000.0 / rate, 1) + " ms)";
}

// The inputs the set-up opened, at most the bridge's 8: the grid's columns. Not those that
// are active at the moment: JACK's active inputs are the connected ports, and an input left
// unconnected is still an input of the set-up.
int openedInputs(juce::AudioDeviceManager& deviceManager)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
        return 0;
    const int opened = deviceManager.getAudioDeviceSetup().inputChannels.getHighestBit() + 1;
    const int count = std::min(device->getInputChannelNames().size(), opened);
    return std::min(count, AudioDeviceInfo::kMaxChannels);
}
} // namespace

AudioDeviceSetupComponent::AudioDeviceSetupComponent(juce::AudioDeviceManager& deviceManager,
                                                     AudioDeviceMeterMgr& meterMgr,
                                                     Configuration* configuration, BridgeSettings& settings,
                                                     AudioDeviceSetupDialog* dialog,
                                                     const juce::File& settingsFolder)
    : deviceManager_(deviceManager), meterMgr_(meterMgr), settings_(settings), configuration_(configuration),
      dialog_(dialog), settingsFolder_(settingsFolder), extras_(meterMgr.getSetupExtras())
{
    audioDeviceInfo_.audioDeviceType = kPlatformAudioDeviceType;
    loadedAudioDeviceInfo_ = audioDeviceInfo_;

    const auto lastPath = settings_.getValue(BridgeSettingKeys::sLastAudioDeviceSettings, {});
    if (lastPath.isNotEmpty() && juce::File::isAbsolutePath(lastPath) && juce::File(lastPath).existsAsFile())
        settingsFile_ = juce::File(lastPath);

    if (auto* source = meterMgr_.getSource())
        source->setEnabled(false);
    // The window opens and closes devices as its user chooses: none of that is a device gone.
    meterMgr_.holdDeviceWatch(true);
    deviceManager_.addChangeListener(this);

    meterSettingsLabel_.setText(juce::translate("Meter Settings:"), juce::dontSendNotification);
    meterSettingsLabel_.attachToComponent(&meterSettings_, true);
    meterSettings_.onChange = [this] { createMeterSettings(); };
    addAndMakeVisible(meterSettings_);

    displayNameLabel_.setText(juce::translate("Display Name:"), juce::dontSendNotification);
    displayNameLabel_.attachToComponent(&displayName_, true);
    displayName_.setMultiLine(false);
    addAndMakeVisible(displayName_);

    for (auto [label, name] :
         {std::pair{&inputLabel_, "Input:"}, std::pair{&networkInterfaceLabel_, "Network Interface:"},
          std::pair{&timeSourceLabel_, "Time Source:"}})
    {
        label->setText(juce::translate(name), juce::dontSendNotification);
        label->setJustificationType(juce::Justification::centredRight);
        addChildComponent(*label);
    }
    input_.onChange = [this] { createInputDevice(); };
    addChildComponent(input_);
    addChildComponent(networkInterface_);
    addChildComponent(timeSource_);

    sampleRateLabel_.setText(juce::translate("Sample Rate:"), juce::dontSendNotification);
    sampleRateLabel_.attachToComponent(&sampleRate_, true);
    sampleRate_.onChange = [this] { createSampleRate(); };
    addAndMakeVisible(sampleRate_);

    bufferSizeLabel_.setText(juce::translate("Audio Buffer Size:"), juce::dontSendNotification);
    bufferSizeLabel_.attachToComponent(&bufferSize_, true);
    bufferSize_.onChange = [this] { createBufferSize(); };
    addAndMakeVisible(bufferSize_);

    meterList_ = std::make_unique<AudioDeviceMeterList>(audioDeviceInfo_);
    meterList_->getTable().addKeyListener(&returnIsOk_);
    addAndMakeVisible(*meterList_);

    newMeterButton_.setButtonText(juce::translate("New Meter"));
    newMeterButton_.onClick = [this] { newMeter(); };
    deleteMeterButton_.setButtonText(juce::translate("Delete Meter"));
    deleteMeterButton_.onClick = [this] { deleteMeter(); };
    defaultMeterButton_.setButtonText(juce::translate("Default Meter"));
    defaultMeterButton_.onClick = [this] { defaultMeter(); };
    okButton_.setButtonText(juce::translate("OK"));
    okButton_.onClick = [this] { ok(); };
    for (auto* button : {&newMeterButton_, &deleteMeterButton_, &defaultMeterButton_, &okButton_})
        addAndMakeVisible(*button);
    // A clicked button with the focus would take Return (a button clicks on Return, whatever
    // the modifiers); the key must reach the window, which closes on it.
    for (auto* button : {&newMeterButton_, &deleteMeterButton_, &defaultMeterButton_})
        button->setMouseClickGrabsKeyboardFocus(false);
    // Nor do the lists take the focus: there an arrow key picks the next item at once (another
    // input device, another settings file) and Return opens the list again instead of OK.
    for (auto* list :
         {&meterSettings_, &input_, &networkInterface_, &timeSource_, &sampleRate_, &bufferSize_})
        list->setWantsKeyboardFocus(false);

    audioDeviceInfo_.meters.clear();

    // An error opening the device is told once the window shows: an alert made now would lie
    // under the window, which stays on top and takes the modal state after it.
    heldError_ = juce::String();
    // With the lists still empty this asks for no input at the default rate and size.
    initDevice();
    if (deviceType_ == nullptr)
        for (auto* type : deviceManager_.getAvailableDeviceTypes())
            if (type->getTypeName() == kPlatformAudioDeviceType)
                deviceType_ = type;

    updateInputDevice();
    updateSampleRate();
    updateBufferSize();
    showDeviceRows();
    updateLayout();
    updateLayout();
    updateMeterSettings();

    applySettings(juce::File(lastPath).getFileName().toStdString());
    settingsLoaded_ = false;
    setSize(950, 790);

    const auto error = *heldError_;
    heldError_.reset();
    if (error.isNotEmpty())
        juce::MessageManager::callAsync(
            [self = juce::Component::SafePointer<AudioDeviceSetupComponent>(this), error]
            {
                if (self != nullptr)
                    self->showDeviceError(error);
            });
}

AudioDeviceSetupComponent::~AudioDeviceSetupComponent()
{
    if (auto* source = meterMgr_.getSource())
        source->setEnabled(true);
    meterMgr_.holdDeviceWatch(false);
    deviceManager_.removeChangeListener(this);
}

void AudioDeviceSetupComponent::showDeviceRows()
{
    inputLabel_.setVisible(true);
    input_.setVisible(true);
    for (juce::Component* hidden :
         {static_cast<juce::Component*>(&networkInterfaceLabel_),
          static_cast<juce::Component*>(&networkInterface_), static_cast<juce::Component*>(&timeSourceLabel_),
          static_cast<juce::Component*>(&timeSource_)})
        hidden->setVisible(false);
}

void AudioDeviceSetupComponent::updateLayout()
{
    const int w = getWidth();
    const int h = getHeight();
    const int half = w / 2;
    meterSettings_.setBounds(half, 25, 200, 32);
    displayName_.setBounds(half, 70, 200, 32);
    inputLabel_.setBounds(half - 200, 115, 200, 32);
    input_.setBounds(half, 115, 200, 32);
    networkInterfaceLabel_.setBounds(half - 200, 160, 200, 32);
    networkInterface_.setBounds(half, 160, 200, 32);
    timeSourceLabel_.setBounds(half - 200, 200, 200, 32);
    timeSource_.setBounds(half, 200, 200, 32);
    sampleRate_.setBounds(half, 160, 200, 32);
    sampleRate_.setVisible(true);
    bufferSize_.setBounds(half, 200, 200, 32);
    bufferSize_.setVisible(true);
    meterList_->setBounds(30, 240, std::max(w - 60, 0), std::max(h - 360, 0));
    newMeterButton_.setBounds(30, h - 105, 92, 32);
    deleteMeterButton_.setBounds(132, h - 105, 92, 32);
    defaultMeterButton_.setBounds(234, h - 105, 92, 32);
    // OK keeps under the meter buttons as the window grows (at the opening size it is at y 705).
    okButton_.setBounds((w - 46) / 2, h - 51, 92, 32);
}

void AudioDeviceSetupComponent::showDeviceError(const juce::String& message)
{
    if (heldError_)
    {
        if (heldError_->isEmpty())
            *heldError_ = message;
        return;
    }
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                           juce::translate("Error when trying to open audio device!"),
                                           message);
}

void AudioDeviceSetupComponent::updateAudioDeviceType()
{
    for (auto* type : deviceManager_.getAvailableDeviceTypes())
        if (type->getTypeName() == kPlatformAudioDeviceType)
            deviceType_ = type;
    if (deviceType_ != nullptr)
    {
        updateInputDevice();
        updateLayout();
    }
    else
        showDeviceError("Unknown device type!");
}

void AudioDeviceSetupComponent::updateInputDevice()
{
    if (deviceType_ == nullptr)
        return;
    const auto names = deviceType_->getDeviceNames(true);
    input_.clear(juce::dontSendNotification);
    input_.addItem(kNone, -1);
    input_.setSelectedId(-1, juce::dontSendNotification);
    for (int i = 0; i < names.size(); ++i)
        input_.addItem(names[i], i + 1);
    if (showsMissingDevice())
    {
        // Listed (yet not opened) or not: the list shows the device the set-up names.
        const int listed = names.indexOf(missingDevice_->name);
        if (listed < 0)
            input_.addItem(missingDevice_->name, names.size() + 1);
        input_.setSelectedId(listed >= 0 ? listed + 1 : names.size() + 1, juce::dontSendNotification);
    }
    if (auto* device = deviceManager_.getCurrentAudioDevice())
    {
        const int index = deviceType_->getIndexOfDevice(device, true);
        input_.setSelectedId(index >= 0 ? index + 1 : -1, juce::dontSendNotification);
        updateMeterList();
        updateSampleRate();
        updateBufferSize();
    }
}

void AudioDeviceSetupComponent::updateSampleRate()
{
    // A refill shows what the device manager holds; it is no choice of the user. Notifying
    // here would run the list's handler, which re-opens the device whenever no device opened
    // (the list reads "None"), whose change message refills the list again: an endless chain
    // of messages that starves the window's events and the quit signals.
    sampleRate_.clear(juce::dontSendNotification);
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (device == nullptr)
    {
        sampleRate_.setText(showsMissingDevice() ? juce::String(missingDevice_->sampleRate) + " Hz"
                                                 : juce::String(kNone),
                            juce::dontSendNotification);
        return;
    }
    for (double rate : device->getAvailableSampleRates())
        sampleRate_.addItem(juce::String(juce::roundToInt(rate)) + " Hz", juce::roundToInt(rate));
    sampleRate_.setText(juce::String(juce::roundToInt(device->getCurrentSampleRate())) + " Hz",
                        juce::dontSendNotification);
}

void AudioDeviceSetupComponent::updateBufferSize()
{
    bufferSize_.clear(juce::dontSendNotification); // a refill, as in updateSampleRate
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (device == nullptr)
    {
        bufferSize_.setText(showsMissingDevice()
                                ? bufferSizeText(missingDevice_->bufferSize, missingDevice_->sampleRate)
                                : juce::String(kNone),
                            juce::dontSendNotification);
        return;
    }
    double rate = device->getCurrentSampleRate();
    if (rate <= 0.0)
        rate = 48000.0;
    for (int size : device->getAvailableBufferSizes())
        if (std::find(std::begin(kBufferSizes), std::end(kBufferSizes), size) != std::end(kBufferSizes))
            bufferSize_.addItem(bufferSizeText(size, rate), size);
    bufferSize_.setSelectedId(device->getCurrentBufferSizeSamples(), juce::dontSendNotification);
}

void AudioDeviceSetupComponent::updateMeterList()
{
    auto* device = deviceManager_.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    audioDeviceInfo_.numberOfChannels =
        std::min(device->getInputChannelNames().size(), AudioDeviceInfo::kMaxChannels);
    TRACE(kDeviceTrace, "AudioDeviceSetupComponent::updateInputDevice - %d",
          audioDeviceInfo_.numberOfChannels);
    meterList_->setNumberOfInputs(static_cast<unsigned int>(audioDeviceInfo_.numberOfChannels));
}

juce::String AudioDeviceSetupComponent::inputDeviceName() const
{
    // "None" opens no input device; no device is called "None".
    if (input_.getSelectedId() < 0 || input_.getText() == kNone)
        return {};
    return input_.getText();
}

bool AudioDeviceSetupComponent::showsMissingDevice() const
{
    return missingDevice_.has_value() && deviceManager_.getCurrentAudioDevice() == nullptr;
}

void AudioDeviceSetupComponent::keepMissingDevice(const AudioDeviceInfo& read)
{
    missingDevice_.reset();
    if (deviceManager_.getCurrentAudioDevice() != nullptr || read.audioDeviceName.empty())
        return;
    missingDevice_ = MissingDevice{text(read.audioDeviceName), read.sampleRate, read.bufferSize,
                                   std::clamp(read.numberOfChannels, 0, AudioDeviceInfo::kMaxChannels)};
    TRACE(kDeviceTrace,
          "AudioDeviceSetupComponent::applySettings - \"%s\" missing, kept %d Hz, %d samples, %d inputs",
          read.audioDeviceName.c_str(), read.sampleRate, read.bufferSize, missingDevice_->numberOfChannels);
}

AudioDeviceSetupComponent::DeviceSetup AudioDeviceSetupComponent::currentSetup() const
{
    return {deviceManager_.getAudioDeviceSetup(), extras_};
}

void AudioDeviceSetupComponent::initDevice()
{
    // The lists still show the missing device: there is nothing to open, and opening anything
    // would put the device manager's blanks in place of the set-up's device.
    if (showsMissingDevice() && inputDeviceName() == missingDevice_->name)
        return;
    auto s = currentSetup();
    s.extras.deviceTypeName = kPlatformAudioDeviceType;
    bool changed = false;

    const auto name = inputDeviceName();
    if (name != s.setup.inputDeviceName)
    {
        s.setup.inputDeviceName = name;
        changed = true;
    }
    const double rate = leadingNumber(sampleRate_.getText(), 48000.0);
    if (static_cast<int>(rate) != static_cast<int>(s.setup.sampleRate))
    {
        s.setup.sampleRate = rate;
        changed = true;
    }
    const int size = static_cast<int>(leadingNumber(bufferSize_.getText(), 128.0));
    if (size != s.setup.bufferSize)
    {
        s.setup.bufferSize = size;
        changed = true;
    }
    if (changed)
        initDevice(s);
}

void AudioDeviceSetupComponent::takeOpenedDevice(const char* traceText)
{
    const auto setup = deviceManager_.getAudioDeviceSetup();
    if (audioDeviceInfo_.deviceID.isNull())
        audioDeviceInfo_.deviceID = DeviceID::createRandom();
    audioDeviceInfo_.audioDeviceName = setup.inputDeviceName.toStdString();
    audioDeviceInfo_.sampleRate = static_cast<int>(setup.sampleRate);
    audioDeviceInfo_.bufferSize = setup.bufferSize;
    audioDeviceInfo_.numberOfChannels = openedInputs(deviceManager_);
    TRACE(kDeviceTrace, traceText, audioDeviceInfo_.numberOfChannels);
    meterList_->setNumberOfInputs(static_cast<unsigned int>(audioDeviceInfo_.numberOfChannels));
}

void AudioDeviceSetupComponent::initDevice(DeviceSetup s)
{
    if (s.extras.deviceTypeName == kDanteType)
    {
        s.setup.inputDeviceName = "Gantry";
        s.setup.outputDeviceName = {};
    }
    // The bridge meters inputs and plays nothing: with no input named ("None") no device is
    // opened, where the output left in the set-up would open one (a JACK client) that the
    // Input list can only show as "None".
    if (s.setup.inputDeviceName.isEmpty())
        s.setup.outputDeviceName = {};
    deviceManager_.closeAudioDevice();
    for (auto* type : deviceManager_.getAvailableDeviceTypes())
        if (type->getTypeName() == text(s.extras.deviceTypeName))
            deviceType_ = type;
    if (deviceType_ == nullptr)
    {
        showDeviceError("Unknown device type!");
        return;
    }

    if (deviceManager_.getCurrentAudioDeviceType() != deviceType_->getTypeName())
        deviceManager_.setCurrentAudioDeviceType(deviceType_->getTypeName(), true);
    // The device opens with the inputs the bridge meters. JUCE's default inputs are none
    // until the application has restored a set-up, and a set-up copied after "None" names
    // none: a device chosen here would then exist but never run.
    useBridgeInputs(s.setup);
    const auto error = deviceManager_.setAudioDeviceSetup(s.setup, true);
    deviceType_->scanForDevices();
    extras_ = s.extras;

    audioDeviceInfo_.audioDeviceType = kPlatformAudioDeviceType;
    takeOpenedDevice("AudioDeviceSetupComponent::initDevice - %d");
    sampleRate_.setText(juce::String(audioDeviceInfo_.sampleRate) + " Hz", juce::dontSendNotification);
    bufferSize_.setText(juce::String(audioDeviceInfo_.bufferSize), juce::dontSendNotification);
    if (error.isNotEmpty())
        showDeviceError(error);
}

void AudioDeviceSetupComponent::createInputDevice()
{
    const auto setup = deviceManager_.getAudioDeviceSetup();
    if (inputDeviceName() == setup.inputDeviceName)
        return;
    if (showsMissingDevice() && inputDeviceName() == missingDevice_->name)
        return; // the missing device chosen again: still the set-up's
    missingDevice_.reset();
    initDevice();
    updateSampleRate();
    updateBufferSize();
    meterSettings_.setSelectedId(1, juce::sendNotificationAsync);
    audioDeviceInfo_.meters.clear();
    // Another input device is another system.
    audioDeviceInfo_.deviceID = DeviceID::createRandom();
    audioDeviceInfo_.audioDeviceType = kPlatformAudioDeviceType;
    takeOpenedDevice("AudioDeviceSetupComponent::createInputDevice - %d");
    refreshMeterRows();
}

void AudioDeviceSetupComponent::createSampleRate()
{
    if (sampleRate_.getSelectedId() > 0)
        audioDeviceInfo_.sampleRate = sampleRate_.getSelectedId();
    initDevice();
}

void AudioDeviceSetupComponent::createBufferSize()
{
    if (bufferSize_.getSelectedId() > 0)
        audioDeviceInfo_.bufferSize = bufferSize_.getSelectedId();
    initDevice();
}

void AudioDeviceSetupComponent::createMeterSettings()
{
    applySettings(selectedSettingsFileName());
}

std::string AudioDeviceSetupComponent::selectedSettingsFileName() const
{
    const int index = meterSettings_.getSelectedId() - 2;
    if (index < 0 || index >= meterSettingsFiles_.size())
        return {};
    return meterSettingsFiles_[index].getFileName().toStdString();
}

void AudioDeviceSetupComponent::updateMeterSettings()
{
    auto files = settingsFolder_.findChildFiles(juce::File::findFiles, false, "*.xml");
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFullPathName().compare(b.getFullPathName()) < 0; });
    meterSettings_.clear(juce::dontSendNotification);
    meterSettings_.addItem(kNone, 1);
    meterSettingsFiles_ = files;
    int selected = 1;
    for (int i = 0; i < files.size(); ++i)
    {
        // A set-up is known by its name; every file listed is an ".xml" file.
        meterSettings_.addItem(files[i].getFileNameWithoutExtension(), i + 2);
        if (settingsFile_ != juce::File() && files[i].getFileName() == settingsFile_.getFileName())
            selected = i + 2;
    }
    meterSettings_.setSelectedId(selected, juce::dontSendNotification);
}

void AudioDeviceSetupComponent::applySettings(std::string fileName)
{
    if (fileName.empty())
        return;
    const auto file = settingsFolder_.getChildFile(text(fileName));
    if (!file.existsAsFile())
        return;
    AudioDeviceInfo read;
    read.audioDeviceType = kPlatformAudioDeviceType;
    if (const auto result = AudioDeviceInfoSerializer::read(file, read); result.failed())
    {
        AudioDeviceSettingsFolder::showReadFailure(result);
        return;
    }

    settingsFile_ = file;
    audioDeviceInfo_ = read;
    loadedAudioDeviceInfo_ = read;
    settingsLoaded_ = true;
    loadedSettingsPath_ = file.getFullPathName();

    auto s = currentSetup();
    bool changed = false;
    bool mayReopen = true;
    auto take = [&changed](auto& field, const auto& value)
    {
        if (field != value)
        {
            field = value;
            changed = true;
        }
    };
    take(s.extras.deviceTypeName, read.audioDeviceType);
    take(s.setup.inputDeviceName, text(read.audioDeviceName));
    take(s.setup.sampleRate, static_cast<double>(read.sampleRate));
    take(s.setup.bufferSize, read.bufferSize);

    if (read.audioDeviceType == kDanteType)
    {
        take(s.extras.timeSource, read.danteTimeSource);
        if (!read.eNetName.empty() && read.eNetName != s.extras.networkInterfaceName)
        {
            s.extras.networkInterfaceName = read.eNetName;
            if (networkAdaptorNameExists(listNetworkInterfaces(), read.eNetName))
                changed = true;
            else
            {
                mayReopen = false;
                juce::AlertWindow::showMessageBoxAsync(
                    juce::MessageBoxIconType::WarningIcon, juce::translate("Network Interface Not Available"),
                    "The network inteface " + text(read.eNetName) +
                        " is not available. Please select a network interface.");
            }
        }
        else if (read.eNetName.empty())
        {
            const auto interfaces = listNetworkInterfaces();
            for (const auto& address : juce::IPAddress::getAllAddresses(false))
                if (address.toString() != "127.0.0.1")
                {
                    audioDeviceInfo_.eNetName =
                        networkDisplayNameToAdaptorName(findNetworkAdaptorName(interfaces, address));
                    break;
                }
            s.extras.networkInterfaceName = audioDeviceInfo_.eNetName;
            changed = true;
        }
    }

    if (changed && mayReopen)
    {
        s.setup.useDefaultInputChannels = true;
        initDevice(s);
    }

    const auto setup = deviceManager_.getAudioDeviceSetup();
    if (audioDeviceInfo_.deviceID.isNull())
        audioDeviceInfo_.deviceID = DeviceID::createRandom();
    audioDeviceInfo_.audioDeviceName = setup.inputDeviceName.toStdString();
    audioDeviceInfo_.sampleRate = static_cast<int>(setup.sampleRate);
    audioDeviceInfo_.bufferSize = setup.bufferSize;
    audioDeviceInfo_.numberOfChannels = openedInputs(deviceManager_);
    keepMissingDevice(read);
    if (missingDevice_)
    {
        audioDeviceInfo_.audioDeviceName = read.audioDeviceName;
        audioDeviceInfo_.sampleRate = missingDevice_->sampleRate;
        audioDeviceInfo_.bufferSize = missingDevice_->bufferSize;
        audioDeviceInfo_.numberOfChannels = missingDevice_->numberOfChannels;
    }
    TRACE(kDeviceTrace, "AudioDeviceSetupComponent::applySettings - %d", audioDeviceInfo_.numberOfChannels);
    meterList_->setNumberOfInputs(static_cast<unsigned int>(audioDeviceInfo_.numberOfChannels));

    displayName_.setText(text(read.displayName), juce::dontSendNotification);

    updateAudioDeviceType();
    updateInputDevice();
    updateSampleRate();
    updateBufferSize();
    showDeviceRows();
    updateLayout();
    updateMeterSettings();
    refreshMeterRows();
}

void AudioDeviceSetupComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    showDeviceRows();
    updateLayout();
    updateAudioDeviceType();
    updateInputDevice();
    updateSampleRate();
    updateBufferSize();
    updateMeterList();
    updateLayout();
}

void AudioDeviceSetupComponent::refreshMeterRows()
{
    for (size_t i = 0; i < audioDeviceInfo_.meters.size(); ++i)
        meterList_->setChannelMap(static_cast<int>(i), audioDeviceInfo_.meters[i]);
    meterList_->getTable().updateContent();
    meterList_->getTable().repaint();
}

void AudioDeviceSetupComponent::updateChannelMappingFromList()
{
    for (size_t i = 0; i < audioDeviceInfo_.meters.size(); ++i)
    {
        auto& mapping = audioDeviceInfo_.meters[i].channelMapping;
        mapping.clear();
        for (int input = 0; input < audioDeviceInfo_.numberOfChannels; ++input)
        {
            const auto type = meterList_->getChannelType(static_cast<int>(i), input);
            if (type != juce::AudioChannelSet::unknown)
                mapping.emplace_back(input, type);
        }
    }
}

AudioDeviceMeterInfo AudioDeviceSetupComponent::makeMeter(const std::string& name, int input,
                                                          juce::AudioChannelSet::ChannelType type) const
{
    AudioDeviceMeterInfo meter;
    meter.pluginID = PluginID::createRandom();
    meter.name = name;
    meter.audioChannelSetFormat = kFormat_Mono;
    meter.channelMapping = {{input, type}};
    return meter;
}

void AudioDeviceSetupComponent::newMeter()
{
    updateChannelMappingFromList();
    const auto& meters = audioDeviceInfo_.meters;
    // Numbered as "Default Meter" numbers them, with the first number no meter has.
    const auto base = settings_.getValue("DefaultMeterName", "Meter ").toStdString();
    int number = 1;
    while (std::any_of(meters.begin(), meters.end(),
                       [&](const AudioDeviceMeterInfo& m)
                       { return m.name == base + std::to_string(number); }))
        ++number;
    // On the first input no meter meters; parked when every input has a meter.
    int input = 0;
    const auto used = [&](int candidate)
    {
        return std::any_of(meters.begin(), meters.end(),
                           [&](const AudioDeviceMeterInfo& m)
                           {
                               return std::any_of(m.channelMapping.begin(), m.channelMapping.end(),
                                                  [&](const auto& pair) {
                                                      return pair.first == candidate &&
                                                             pair.second != juce::AudioChannelSet::unknown;
                                                  });
                           });
    };
    while (input < audioDeviceInfo_.numberOfChannels && used(input))
        ++input;
    const bool free = input < audioDeviceInfo_.numberOfChannels;
    audioDeviceInfo_.meters.push_back(
        makeMeter(base + std::to_string(number), free ? input : 0,
                  free ? juce::AudioChannelSet::centre : juce::AudioChannelSet::unknown));
    refreshMeterRows();
}

void AudioDeviceSetupComponent::deleteMeter()
{
    updateChannelMappingFromList();
    std::vector<PluginID> doomed;
    const auto selected = meterList_->getTable().getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
    {
        const int row = selected[i];
        if (row >= 0 && row < static_cast<int>(audioDeviceInfo_.meters.size()))
            doomed.push_back(audioDeviceInfo_.meters[static_cast<size_t>(row)].pluginID);
    }
    auto& meters = audioDeviceInfo_.meters;
    for (const auto& id : doomed)
    {
        const auto it = std::find_if(meters.begin(), meters.end(),
                                     [&](const AudioDeviceMeterInfo& m) { return m.pluginID == id; });
        if (it != meters.end())
            meters.erase(it);
    }
    meterList_->getTable().deselectAllRows();
    refreshMeterRows();
}

void AudioDeviceSetupComponent::defaultMeter()
{
    audioDeviceInfo_.meters.clear();
    const auto base = settings_.getValue("DefaultMeterName", "Meter ");
    for (int input = 0; input < audioDeviceInfo_.numberOfChannels; ++input)
        audioDeviceInfo_.meters.push_back(
            makeMeter((base + juce::String(input + 1)).toStdString(), input, juce::AudioChannelSet::centre));
    refreshMeterRows();
}

void AudioDeviceSetupComponent::ok()
{
    heldError_ = juce::String();
    initDevice();
    const auto deviceError = *heldError_;
    heldError_.reset();
    audioDeviceInfo_.displayName = displayName_.getText().toStdString();
    audioDeviceInfo_.audioDeviceType = kPlatformAudioDeviceType;
    audioDeviceInfo_.audioDeviceName = inputDeviceName().toStdString();
    audioDeviceInfo_.eNetName = networkDisplayNameToAdaptorName(networkInterface_.getText().toStdString());
    audioDeviceInfo_.danteTimeSource = timeSource_.getSelectedId() == 2 ? 2 : 1;

    const auto fileName = selectedSettingsFileName();
    updateChannelMappingFromList();

    const AudioDeviceInfo toStore = audioDeviceInfo_;
    const AudioDeviceInfo& applied = meterMgr_.getAudioDeviceInfo();

    bool ask = false;
    if (settingsLoaded_)
    {
        if (toStore == loadedAudioDeviceInfo_)
        {
            settings_.setValue(BridgeSettingKeys::sLastAudioDeviceSettings, loadedSettingsPath_);
            meterMgr_.setAudioDeviceInfo("", toStore);
            AudioDeviceSystem::rebuild(configuration_.get(), meterMgr_);
        }
        else
            ask = true;
    }
    else
        // A set-up that meters nothing is no set-up to keep, whatever id the window made up.
        ask = toStore != applied && !(metersNothing(toStore) && metersNothing(applied));

    // Until the set-up is stored the window stays open beneath the question and the chooser,
    // so that cancelling either returns to it with the edits.
    const juce::Component::SafePointer<AudioDeviceSetupDialog> dialog = dialog_;
    const auto close = [dialog]
    {
        if (dialog != nullptr)
            dialog->closeButtonPressed();
    };

    // The answers keep copies and the application's objects only (the configuration weakly):
    // the window may be gone by then.
    auto& meterMgr = meterMgr_;
    auto& settings = settings_;
    juce::WeakReference<Configuration> configuration = configuration_;
    const auto folder = settingsFolder_;
    std::function<void()> next = close;
    // With no settings file to overwrite there is nothing to ask: the set-up is saved as a
    // new file (the chooser asks for its name).
    if (ask && (fileName.empty() || !settingsFolder_.getChildFile(text(fileName)).existsAsFile()))
        next = [toStore, &meterMgr, &settings, configuration, folder, close]
        { answerSaveQuestion(0, toStore, {}, meterMgr, settings, configuration.get(), folder, close); };
    else if (ask)
        next = [toStore, fileName, &meterMgr, &settings, configuration, folder, close]
        {
            askToSave([toStore, fileName, &meterMgr, &settings, configuration, folder, close](int answer) {
                answerSaveQuestion(answer, toStore, fileName, meterMgr, settings, configuration.get(), folder,
                                   close);
            });
        };

    // One message at a time: the device's error first, the question (or the chooser) once it
    // is closed.
    if (deviceError.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               juce::translate("Error when trying to open audio device!"),
                                               deviceError, {}, nullptr,
                                               juce::ModalCallbackFunction::create([next](int) { next(); }));
    else
        next();
}

bool AudioDeviceSetupComponent::ReturnIsOk::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (dialog_keys::of(key) != dialog_keys::Meaning::confirm)
        return false;
    owner_.ok();
    return true;
}

namespace
{
// The library's alert answers the window manager's close (Alt+F4) with 0, which here is
// "Save As": closing a question must never save.
class SaveQuestion : public juce::AlertWindow
{
public:
    using juce::AlertWindow::AlertWindow;

    void userTriedToCloseWindow() override { exitModalState(kCancelAnswer); }

    static constexpr int kCancelAnswer = 1;
};
} // namespace

void AudioDeviceSetupComponent::askToSave(std::function<void(int)> answered)
{
    // Built here rather than by the library's three-button box, which gives Escape to its
    // third button ("Save As") and Return to none: Escape cancels, Return saves.
    auto* question = new SaveQuestion(
        juce::translate("Save Audio Device Information"),
        juce::translate("Select Save to overwrite the existing file or Save As to save as a new file."),
        juce::MessageBoxIconType::NoIcon);
    question->addButton(juce::translate("Cancel"), SaveQuestion::kCancelAnswer,
                        juce::KeyPress(juce::KeyPress::escapeKey), juce::KeyPress('c'));
    question->addButton(juce::translate("Save"), 2, juce::KeyPress(juce::KeyPress::returnKey),
                        juce::KeyPress('s'));
    question->addButton(juce::translate("Save As"), 0);
    // A button with the focus would take Return for itself ("Cancel", the first one).
    for (auto* child : question->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
            button->setWantsKeyboardFocus(false);
    question->enterModalState(true, juce::ModalCallbackFunction::create(std::move(answered)), true);
}

void AudioDeviceSetupComponent::answerSaveQuestion(int answer, const AudioDeviceInfo& info,
                                                   const std::string& settingsFileName,
                                                   AudioDeviceMeterMgr& meterMgr, BridgeSettings& settings,
                                                   Configuration* configuration,
                                                   const juce::File& settingsFolder,
                                                   const std::function<void()>& stored)
{
    if (answer == 1)
    {
        TRACE(kSaveTrace, "AudioDeviceSetupComponent::AudioDeviceSetupComponent - Cancel");
        return;
    }
    if (answer == 2 && !settingsFileName.empty() && settingsFileName != kNone)
    {
        TRACE(kSaveTrace, "AudioDeviceSetupComponent::AudioDeviceSetupComponent - Save - %s",
              settingsFileName.c_str());
        const auto file = settingsFolder.getChildFile(text(settingsFileName));
        // Not written (told in an alert): the set-up in use and the settings stay as they are,
        // and the window stays open for another try.
        if (!AudioDeviceSettingsFolder::save(info, file))
            return;
        settings.setValue(BridgeSettingKeys::sLastAudioDeviceSettings, file.getFullPathName());
        apply(info, meterMgr, configuration);
        if (stored)
            stored();
    }
    else if (answer == 0 || answer == 2)
    {
        TRACE(kSaveTrace, "AudioDeviceSetupComponent::AudioDeviceSetupComponent - Save As");
        // Taken only once it is stored: a cancelled choice keeps the set-up in use and adds
        // no system.
        juce::WeakReference<Configuration> weakConfiguration = configuration;
        AudioDeviceSettingsFolder::saveAs(info, settings, settingsFolder,
                                          [info, &meterMgr, weakConfiguration, stored]
                                          {
                                              apply(info, meterMgr, weakConfiguration.get());
                                              if (stored)
                                                  stored();
                                          });
    }
}

void AudioDeviceSetupComponent::apply(const AudioDeviceInfo& info, AudioDeviceMeterMgr& meterMgr,
                                      Configuration* configuration)
{
    meterMgr.setAudioDeviceInfo("", info);
    AudioDeviceSystem::rebuild(configuration, meterMgr);
}
