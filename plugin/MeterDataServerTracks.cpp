// Following the host session: instance order and track colours from the helper's track list.
#include "foundation/Trace.h"
#include "plugin/HelperClient.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"
#include "plugin/TrackOrder.h"

std::vector<PTTrackInfo> MeterDataServer::currentTracks() const
{
    // The helper client applies the helper's track list on this same (message) thread.
    if (helperClient_ != nullptr)
        return helperClient_->getTracks();
    // Without a helper the list is empty, so followsSessionColour answers false and
    // syncPluginColorToPTTrackColor changes nothing.
    return {};
}

bool MeterDataServer::updateTrackOrder()
{
    const auto tracks = currentTracks();

    // The lock is held from reading the names to the final assignment: the order consists of
    // indices into plugins_, which an instance added or removed in between would shift.
    std::lock_guard<std::mutex> lock(pluginsLock_);
    std::vector<std::string> hostNames;
    hostNames.reserve(plugins_.size());
    // An instance without a processor still adds an empty name, so that position k in hostNames
    // stays position k in plugins_.
    for (auto* info : plugins_)
        hostNames.push_back(info->processor != nullptr ? info->processor->getHostTrackName().toStdString()
                                                       : std::string());
    // An empty result leaves plugins_ untouched and returns false. Otherwise each entry gives the
    // old position of the next instance: {2, 0, 1} turns A, B, C into C, A, B.
    const auto order = track_order::follow(hostNames, tracks);
    if (!order)
        return false;
    std::vector<PluginInfo*> reordered;
    reordered.reserve(order->size());
    for (size_t k : *order)
        reordered.push_back(plugins_[k]);
    plugins_ = std::move(reordered);
    TRACE(kPriority_Medium | kCategory_Basic, "MeterDataServer::updateTrackOrder - reordered %d",
          static_cast<int>(plugins_.size()));
    return true;
}

namespace
{
bool followsTrackColours(const DeviceSettings* settings)
{
    return settings != nullptr &&
           settings->getUserSettings().getBoolValue(DeviceSettings::sFollowProToolsTrackColorKey, false);
}
} // namespace

bool MeterDataServer::followsSessionColour(const PluginID& pluginID)
{
    if (!followsTrackColours(deviceSettings_.get()))
        return false;
    QVRMeterAudioProcessor* processor = nullptr;
    // The pointer starts as null, so an ID for which the callback does not run ends in the false
    // below.
    withPlugin(pluginID, [&](PluginInfo& info) { processor = info.processor; });
    if (processor == nullptr)
        return false;
    const auto hostName = processor->getHostTrackName().toStdString();
    for (const auto& track : currentTracks())
        if (track.name == hostName)
            return true;
    return false;
}

void MeterDataServer::syncPluginColorToPTTrackColor(const PluginID& pluginID)
{
    if (!followsTrackColours(deviceSettings_.get()))
        return;

    QVRMeterAudioProcessor* processor = nullptr;
    withPlugin(pluginID, [&](PluginInfo& info) { processor = info.processor; });
    if (processor == nullptr)
        return;

    const auto hostName = processor->getHostTrackName().toStdString();
    // The loop does not stop at a match: tracks that share the name are applied one after the
    // other, in list order.
    for (const auto& track : currentTracks())
    {
        if (track.name != hostName)
            continue;
        const auto gradient = track_order::gradientFor(track_order::colourValue(track.colour));
        // Only the host's palette has plain gradients: any other colour leaves the meter's
        // gradient as it is, and the bridges are sent that one again.
        if (!gradient.isValid())
            TRACE(kPriority_Medium | kCategory_Basic,
                  "MeterDataServer::syncPluginColorToPTTrackColor - track colour %s of %s is not in the "
                  "palette: the meter keeps its colour",
                  track.colour.c_str(), hostName.c_str());
        processor->getPluginSettings().setPluginColor(gradient);
        // Only the ID is passed on, so the colour has to be in the settings before this call.
        sendPluginColor(pluginID);
    }
}
