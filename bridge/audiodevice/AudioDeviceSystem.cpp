/*
 * Brings the audio-interface device of a configuration in line with the set-up held by the meter
 * manager. A rebuild drops other audio interfaces, adds or updates the one with the set-up's id,
 * prunes plug-ins without a meter, and then has addMeterPlugins create or refresh the rest and
 * register their level sources. Order matters: a level source is taken from the manager before its
 * plug-in or device is removed, since the audio callback works on plain pointers.
 */
#include "bridge/audiodevice/AudioDeviceSystem.h"

#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "foundation/DeviceData.h"
#include "foundation/Ids.h"

void AudioDeviceSystem::addMeterPlugins(Configuration& configuration, AudioDeviceMeterMgr& meterMgr,
                                        const DeviceID& id)
{
    // Every path through the loop below must reach the call that attaches the configuration again,
    // so a missing plug-in is skipped with continue and not with a return.
    meterMgr.setConfiguration(nullptr);
    // A copy: adding plug-ins must not reach the set-up being walked.
    const AudioDeviceInfo info = meterMgr.getAudioDeviceInfo();
    for (const auto& meter : info.meters)
    {
        configuration.addPlugin(id, meter.pluginID, meter.name);
        // Looking the plug-in up by id also finds one that was there before, so the lines below
        // refresh old and new plug-ins alike.
        Plugin* plugin = configuration.getPlugin(meter.pluginID);
        if (plugin == nullptr)
            continue;
        plugin->setName(meter.name);
        plugin->setAudioChannelSetFormat(meter.audioChannelSetFormat);
        plugin->setColor(meter.meterColor);
        auto* source = plugin->getLevelSource();
        source->channelMap = meter.channelMapping;
        source->setChannelFormat(meter.audioChannelSetFormat);
        meterMgr.addLevelMeterSource(source);
    }
    meterMgr.setConfiguration(&configuration);
}

void AudioDeviceSystem::rebuild(Configuration* configuration, AudioDeviceMeterMgr& meterMgr)
{
    if (configuration == nullptr)
        return;
    // A property that was never set reads as false, so such a template is left alone too.
    if (dynamic_cast<ConfigurationTemplate*>(configuration) != nullptr &&
        !static_cast<bool>(configuration->tree_[Ids::includeAudioDeviceInTemplate]))
        return;

    const AudioDeviceInfo& info = meterMgr.getAudioDeviceInfo();
    const DeviceID id = info.deviceID;
    // Set only after the early returns, so that no return can leave the flag on.
    configuration->updatingPlugins_ = true;
    // The start-up configuration's systems are the remembered ones: the interface shown now
    // is shown after the next start too, and one it replaces is not.
    auto* remembered =
        dynamic_cast<ConfigurationBasic*>(configuration) != nullptr ? &configuration->getSettings() : nullptr;

    for (const auto& other : configuration->getDevices())
    {
        Device* device = configuration->getDevice(other);
        if (other != id && device != nullptr && device->getKind() == DeviceData::kDeviceType_AudioInterface)
        {
            // Its sources leave the audio callback before they are deleted.
            for (const auto& plugin : device->getPluginObjects())
                meterMgr.removeLevelMeterSource(plugin->getLevelSource());
            configuration->removeDevice(other);
            if (remembered != nullptr)
                RememberedSystems::forget(*remembered, other);
        }
    }

    // A null id means there is no interface to show: the loop above has then removed each audio
    // interface, and none is added.
    if (!id.isNull())
    {
        const auto name = shownName(info);
        configuration->addDevice(id, name);
        if (remembered != nullptr)
            RememberedSystems::remember(*remembered, id, name);
        if (Device* device = configuration->getDevice(id))
        {
            device->setName(name);
            device->setKind(DeviceData::kDeviceType_AudioInterface);
            for (const auto& pluginId : device->getPlugins())
            {
                Plugin* plugin = device->findPlugin(pluginId);
                if (plugin == nullptr || plugin->isLinkedPlugin())
                    continue;
                bool named = false;
                // With meters A and B in the set-up and plug-ins A, B and C in the device, only C
                // stays unnamed and goes.
                for (const auto& meter : info.meters)
                    named = named || meter.pluginID == pluginId;
                if (!named)
                {
                    meterMgr.removeLevelMeterSource(plugin->getLevelSource());
                    device->removePlugin(pluginId);
                }
            }
            addMeterPlugins(*configuration, meterMgr, id);
        }
    }

    // Cleared before the message is sent, so that listeners find the rebuild finished.
    configuration->updatingPlugins_ = false;
    configuration->sendChangeMessage();
}
