#include "bridge/audiodevice/AudioDeviceMeterMgr.h"

#include <algorithm>

#include "bridge/audiodevice/AudioDeviceInputs.h"
#include "bridge/core/Configuration.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kTraceWord = kPriority_Medium | kCategory_Basic;

template <typename Id> Id idOf(const juce::ValueTree& node, const juce::Identifier& property)
{
    return Id::fromString(node[property].toString().toStdString());
}

juce::String text(const std::string& utf8)
{
    return qvr::decodeText(utf8);
}
} // namespace

AudioDeviceMeterMgr::AudioDeviceMeterMgr(juce::AudioDeviceManager& deviceManager,
                                         Configuration* configuration)
    : deviceManager_(deviceManager)
{
    setConfiguration(configuration);
}

AudioDeviceMeterMgr::~AudioDeviceMeterMgr()
{
    setConfiguration(nullptr);
    reset();
}

void AudioDeviceMeterMgr::setAudioDeviceInfo(const std::string& /*fileName*/, const AudioDeviceInfo& info)
{
    reset();

    audioDeviceInfo_.deviceID = info.deviceID;
    audioDeviceInfo_.displayName = info.displayName;
    audioDeviceInfo_.audioDeviceType = info.audioDeviceType;
    audioDeviceInfo_.audioDeviceName = info.audioDeviceName;
    audioDeviceInfo_.sampleRate = info.sampleRate;
    audioDeviceInfo_.bufferSize = info.bufferSize;
    audioDeviceInfo_.numberOfChannels = std::min(info.numberOfChannels, AudioDeviceInfo::kMaxChannels);
    audioDeviceInfo_.eNetName = info.eNetName;
    audioDeviceInfo_.danteTimeSource = info.danteTimeSource;

    applyToDeviceManager();

    source_ = std::make_unique<AudioDeviceSource>();
    deviceManager_.addAudioCallback(source_.get());

    for (const auto& meter : info.meters)
    {
        const bool held =
            std::any_of(audioDeviceInfo_.meters.begin(), audioDeviceInfo_.meters.end(),
                        [&](const AudioDeviceMeterInfo& m) { return m.pluginID == meter.pluginID; });
        if (!held)
            addMeter(meter);
    }
}

void AudioDeviceMeterMgr::applyToDeviceManager()
{
    setupExtras_.deviceTypeName = audioDeviceInfo_.audioDeviceType;
    setupExtras_.networkInterfaceName = audioDeviceInfo_.eNetName;
    setupExtras_.timeSource = audioDeviceInfo_.danteTimeSource;

    // A type this platform has becomes the current one; a set-up written on another
    // platform (another type name) keeps the current type and still keeps its meters.
    const juce::String typeName = text(audioDeviceInfo_.audioDeviceType);
    for (auto* type : deviceManager_.getAvailableDeviceTypes())
        if (type->getTypeName() == typeName && deviceManager_.getCurrentAudioDeviceType() != typeName)
            deviceManager_.setCurrentAudioDeviceType(typeName, true);

    auto setup = deviceManager_.getAudioDeviceSetup();
    setup.inputDeviceName = text(audioDeviceInfo_.audioDeviceName);
    setup.sampleRate = static_cast<double>(audioDeviceInfo_.sampleRate);
    setup.bufferSize = audioDeviceInfo_.bufferSize;
    // The set-up names how many inputs are in use; without a count, the most the bridge
    // meters.
    useBridgeInputs(setup, audioDeviceInfo_.numberOfChannels);
    const juce::String error = deviceManager_.setAudioDeviceSetup(setup, true);
    // From now on this set-up's device is the one to run: missing (now or later), it is shown
    // gone and opened by itself once it is back. The bridge meters inputs: with none named it
    // wants no device.
    auto followed = setup;
    if (followed.inputDeviceName.isEmpty())
        followed.outputDeviceName.clear();
    deviceWatch_.follow(deviceManager_.getCurrentAudioDeviceType(), followed);
    if (error.isNotEmpty())
        TRACE(kTraceWord, "AudioDeviceMeterMgr::setAudioDeviceInfo - %s", error.toRawUTF8());
    else if (deviceManager_.getCurrentAudioDevice() == nullptr)
        TRACE(kTraceWord,
              "AudioDeviceMeterMgr::setAudioDeviceInfo - no audio device open (type \"%s\", input \"%s\")",
              deviceManager_.getCurrentAudioDeviceType().toRawUTF8(), setup.inputDeviceName.toRawUTF8());
}

void AudioDeviceMeterMgr::addMeter(const AudioDeviceMeterInfo& meter)
{
    if (meter.pluginID.isNull())
        TRACE(kTraceWord, "AudioDeviceMeterMgr::addMeter - PluginID is null");
    // The held set-up takes colour trees of its own, so that an editor's working copy that
    // it came from cannot change the applied colours.
    audioDeviceInfo_.meters.push_back(meter.withOwnColour());
}

void AudioDeviceMeterMgr::reset()
{
    audioDeviceInfo_.meters.clear();
    if (source_ != nullptr)
    {
        deviceManager_.removeAudioCallback(source_.get());
        source_.reset();
    }
    audioDeviceInfo_.audioDeviceName.clear();
}

void AudioDeviceMeterMgr::deviceGoneChanged(bool gone)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    // The device no longer calls the source: its meters would keep their last block for good.
    if (gone && source_ != nullptr)
        source_->resetSourcesToFloor();
    if (onDeviceGoneChanged)
        onDeviceGoneChanged();
}

void AudioDeviceMeterMgr::addLevelMeterSource(LevelMeterSource* source)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (source_ != nullptr)
        source_->addLevelMeterSource(source);
}

void AudioDeviceMeterMgr::removeLevelMeterSource(LevelMeterSource* source)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (source_ != nullptr)
        source_->removeLevelMeterSource(source);
}

void AudioDeviceMeterMgr::setConfiguration(Configuration* configuration)
{
    listenedTree_.removeListener(this);
    listenedTree_ = juce::ValueTree();
    configuration_ = configuration;
    if (configuration_ != nullptr)
    {
        listenedTree_ = configuration_->tree_;
        listenedTree_.addListener(this);
    }
}

void AudioDeviceMeterMgr::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child)
{
    if (!child.hasType(Ids::ColorSegment) || !parent.hasType(Ids::meterColor))
        return;
    const auto pluginID = idOf<PluginID>(parent.getParent(), Ids::pluginID);
    for (auto& meter : audioDeviceInfo_.meters)
        if (meter.pluginID == pluginID)
            meter.setColor(parent);
}

void AudioDeviceMeterMgr::valueTreeChildOrderChanged(juce::ValueTree& parent, int, int)
{
    if (configuration_ == nullptr || !parent.hasType(Ids::device) ||
        idOf<DeviceID>(parent, Ids::deviceID) != audioDeviceInfo_.deviceID)
        return;
    if (configuration_->getDevice(audioDeviceInfo_.deviceID) == nullptr)
        return;

    // The plug-ins in the order of their nodes, which is the order the views show and the
    // one this callback reports (the system object follows the nodes).
    std::vector<AudioDeviceMeterInfo> reordered;
    for (const auto& node : parent)
    {
        if (!node.hasType(Ids::plugin) && !node.hasType(Ids::pluginGroup))
            continue;
        const auto pluginID = idOf<PluginID>(node, Ids::pluginID);
        for (const auto& meter : audioDeviceInfo_.meters)
            if (meter.pluginID == pluginID)
                reordered.push_back(meter);
    }
    audioDeviceInfo_.meters = std::move(reordered);
}
