// Following the host session: instance order and track colours from the helper's track list.
#include <cctype>

#include "display/QVRColours.h"
#include "foundation/Trace.h"
#include "plugin/HelperClient.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"

namespace
{
// The ARGB colour of a track's colour text; 0 when the text is not a hexadecimal number.
uint32_t trackColourValue(const std::string& text)
{
    if (text.empty() || text.size() > 16)
        return 0;
    uint64_t value = 0;
    for (char c : text)
    {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0;
        value = (value << 4) | static_cast<uint64_t>(juce::CharacterFunctions::getHexDigitValue(
                                   static_cast<juce::juce_wchar>(c)));
    }
    return static_cast<uint32_t>(value);
}

// The built-in plain gradient of a track colour: two stops of that very colour.
juce::ValueTree trackGradient(uint32_t argb)
{
    const auto& definitions = QVRColours::gradientDefinitions_;
    const size_t builtIn = std::min<size_t>(definitions.size(), QVRColours::kNumBuiltInGradients);
    for (size_t i = 0; i < builtIn; ++i)
    {
        const auto& stops = std::get<1>(definitions[i]);
        if (stops.size() == 2 && stops[0].second.getARGB() == argb && stops[1].second.getARGB() == argb)
            return std::get<2>(definitions[i]);
    }
    return {};
}
} // namespace

std::vector<PTTrackInfo> MeterDataServer::currentTracks() const
{
    if (trackListProvider_)
        return trackListProvider_();
    // The helper client applies the helper's track list on this same (message) thread.
    if (helperClient_ != nullptr)
        return helperClient_->getTracks();
    return {};
}

bool MeterDataServer::updateTrackOrder()
{
    const auto tracks = currentTracks();

    std::lock_guard<std::mutex> lock(pluginsLock_);
    std::vector<std::string> hostNames;
    hostNames.reserve(plugins_.size());
    for (auto* info : plugins_)
        hostNames.push_back(info->processor != nullptr ? info->processor->getHostTrackName().toStdString()
                                                       : std::string());

    std::vector<std::string> matched;
    for (const auto& track : tracks)
        if (std::find(hostNames.begin(), hostNames.end(), track.name) != hostNames.end())
            matched.push_back(track.name);

    // Reorder only when every instance has its own track in the list.
    if (matched.empty() || matched.size() != plugins_.size())
        return false;
    if (std::equal(matched.begin(), matched.end(), hostNames.begin()))
        return false;

    std::vector<PluginInfo*> reordered;
    std::vector<bool> taken(plugins_.size(), false);
    for (const auto& name : matched)
        for (size_t k = 0; k < plugins_.size(); ++k)
            if (!taken[k] && hostNames[k] == name)
            {
                taken[k] = true;
                reordered.push_back(plugins_[k]);
                break;
            }
    // Two tracks of one name against instances of different names cannot all be placed.
    if (reordered.size() != plugins_.size())
        return false;
    plugins_ = std::move(reordered);
    TRACE(kPriority_Medium | kCategory_Basic, "MeterDataServer::updateTrackOrder - reordered %d",
          static_cast<int>(plugins_.size()));
    return true;
}

void MeterDataServer::syncPluginColorToPTTrackColor(const PluginID& pluginID)
{
    if (deviceSettings_ == nullptr ||
        !deviceSettings_->getUserSettings().getBoolValue(DeviceSettings::sFollowProToolsTrackColorKey, false))
        return;

    QVRMeterAudioProcessor* processor = nullptr;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        for (auto* info : plugins_)
            if (info->pluginID == pluginID)
            {
                processor = info->processor;
                break;
            }
    }
    if (processor == nullptr)
        return;

    const auto hostName = processor->getHostTrackName().toStdString();
    for (const auto& track : currentTracks())
    {
        if (track.name != hostName)
            continue;
        processor->getPluginSettings().setPluginColor(trackGradient(trackColourValue(track.colour)));
        sendPluginColor(pluginID);
    }
}
