#include "bridge/core/Configuration.h"

#include "bridge/core/AudioDeviceMeterFeed.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/HoldTimes.h"
#include "bridge/core/TreeIds.h"
#include "display/MeterSettingDefaults.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

namespace
{
uint64_t ballisticsTypeFrom(const BridgeSettings& settings)
{
    using namespace BridgeSettingKeys;
    return static_cast<uint64_t>(settings.getIntValue(sBallisticsType, kBallisticsTypeDefault));
}

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

Configuration::Configuration(AudioDeviceMeterFeed* audioDeviceMeterFeed, const char* fileExtension,
                             BridgeSettings& settings)
    : tree_(Ids::configuration), meterScaling_(Ids::meterScaling),
      configurationName_(tree_, Ids::configurationName, nullptr),
      configurationUID_(tree_, Ids::configurationUID, nullptr),
      windowWidth_(tree_, Ids::windowWidth, nullptr), windowHeight_(tree_, Ids::windowHeight, nullptr),
      windowPositionX_(tree_, Ids::windowPositionX, nullptr),
      windowPositionY_(tree_, Ids::windowPositionY, nullptr),
      includeAudioDeviceInTemplate_(tree_, Ids::includeAudioDeviceInTemplate, nullptr),
      markIncrements_(tree_, Ids::markIncrements, nullptr), universalPluginList_(Ids::universalPluginList),
      fileExtension_(fileExtension != nullptr ? fileExtension : ""), settings_(settings),
      audioDeviceMeterFeed_(audioDeviceMeterFeed)
{
    tree_.appendChild(meterScaling_, nullptr);
    tree_.appendChild(universalPluginList_, nullptr);
    ballisticsType_ = ballisticsTypeFrom(settings_);
    settings_.getChangeBroadcaster().addChangeListener(this);
}

Configuration::~Configuration()
{
    settings_.getChangeBroadcaster().removeChangeListener(this);
    tree_.removeListener(this);

    // The audio callback must never meet a deleted source: every source leaves its list
    // before the first one is deleted.
    if (audioDeviceMeterFeed_ != nullptr)
        for (const auto& device : devices_)
            for (const auto& plugin : device->getPluginObjects())
                audioDeviceMeterFeed_->removeLevelMeterSource(plugin->getLevelSource());

    while (!devices_.empty())
    {
        std::unique_ptr<Device> device = std::move(devices_.front());
        devices_.erase(devices_.begin());
        device.reset();
    }
    masterReference.clear();
}

void Configuration::changed()
{
    sendChangeMessage();
}

void Configuration::addDevice(const DeviceID& id, const std::string& name)
{
    if (auto* existing = getDevice(id))
    {
        Singleton<Trace>::getInstance()->writeTrace(
            kPriority_Medium | kCategory_Configuration,
            "Configuration::addDevice - error adding existing device %s %s", existing->getName().c_str(),
            id.toString().c_str());
        return;
    }

    auto device = std::make_unique<Device>(*this, id, tree_, ballisticsType_);
    for (const auto& child : tree_)
    {
        if (child.hasType(Ids::device) && TreeIds::read<DeviceID>(child, Ids::deviceID) == id)
        {
            device->tree_ = child;
            break;
        }
    }
    if (device->tree_.getParent() != tree_)
    {
        device->tree_.setProperty(Ids::deviceID, TreeIds::text(id), nullptr);
        device->tree_.setProperty(Ids::deviceName, utf8(name), nullptr);
        device->tree_.setProperty(Ids::deviceIsVisible, true, nullptr);
        tree_.appendChild(device->tree_, nullptr);
    }
    devices_.push_back(std::move(device));
}

void Configuration::removeDevice(const DeviceID& id)
{
    auto it = devices_.begin();
    while (it != devices_.end() && (*it)->getID() != id)
        ++it;
    if (it == devices_.end())
    {
        Singleton<Trace>::getInstance()->writeTrace(kPriority_Medium | kCategory_Configuration,
                                                    "Configuration::removeDevice - error no device found %s",
                                                    id.toString().c_str());
        return;
    }

    updatingPlugins_ = true;
    std::unique_ptr<Device> device = std::move(*it);
    devices_.erase(it);
    device.reset();
    updatingPlugins_ = false;

    sendChangeMessage();
}

Device* Configuration::getDevice(const DeviceID& id) const
{
    for (const auto& device : devices_)
        if (device->getID() == id)
            return device.get();
    return nullptr;
}

std::vector<DeviceID> Configuration::getDevices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DeviceID> ids;
    ids.reserve(devices_.size());
    for (const auto& device : devices_)
        ids.push_back(device->getID());
    return ids;
}

void Configuration::addPlugin(const DeviceID& deviceId, const PluginID& pluginId, const std::string& name)
{
    Device* device = getDevice(deviceId);
    if (device == nullptr)
        return;

    if (device->findPlugin(pluginId) == nullptr)
    {
        auto source = std::make_unique<CustomLevelMeterSource>();
        HoldTimes::apply(*source, settings_);
        source->setBallisticsType(device->getBallisticsType());
        auto plugin = std::make_unique<Plugin>(pluginId, device->getTree(), device->getBallisticsType(),
                                               std::move(source), settings_, audioDeviceMeterFeed_);

        juce::ValueTree stored;
        for (const auto& child : device->getTree())
        {
            if ((child.hasType(Ids::plugin) || child.hasType(Ids::pluginGroup)) &&
                TreeIds::read<PluginID>(child, Ids::pluginID) == pluginId)
            {
                stored = child;
                break;
            }
        }
        if (stored.isValid())
        {
            plugin->setTree(stored);
        }
        else
        {
            // The colour is in place before the node joins the system; the properties are
            // set after, one by one, so that the tree's listeners see each arrive.
            juce::ValueTree node(Ids::plugin);
            Plugin::copyDefaultGradient(plugin->getMeterColor());
            node.appendChild(plugin->getMeterColor(), nullptr);
            device->getTree().appendChild(node, nullptr);
            node.setProperty(Ids::pluginID, TreeIds::text(pluginId), nullptr);
            node.setProperty(Ids::pluginName, utf8(name), nullptr);
            node.setProperty(Ids::pluginIsVisible, true, nullptr);
            node.setProperty(Ids::pluginZoom, false, nullptr);
            node.setProperty(Ids::pluginCollapsed, false, nullptr);
            node.setProperty(Ids::pluginChannelFormat, static_cast<int>(kFormat_Mono), nullptr);
            node.setProperty(Ids::pluginRecordEnabled, false, nullptr);
            node.setProperty(Ids::pluginRecordEnabledSafe, false, nullptr);
            node.setProperty(Ids::pluginInputMonitoringOn, false, nullptr);
            node.setProperty(Ids::plugintSoloed, false, nullptr);
            node.setProperty(Ids::pluginSoloedSafe, false, nullptr);
            node.setProperty(Ids::pluginMuted, false, nullptr);
            plugin->setTree(node);
        }
        plugin->getLevelSource()->setNumChannels(
            static_cast<unsigned int>(createAudioChannelSet(plugin->getAudioChannelSetFormat()).size()));
        device->addPlugin(std::move(plugin));
    }

    auto& list = universeList();
    if (!TreeIds::findChild(list, Ids::pluginID, pluginId).isValid())
    {
        juce::ValueTree entry(Ids::plugin);
        entry.setProperty(Ids::pluginID, TreeIds::text(pluginId), nullptr);
        list.appendChild(entry, nullptr);
    }
}

juce::ValueTree& Configuration::universeList()
{
    auto list = tree_.getChildWithName(Ids::universalPluginList);
    if (!list.isValid())
    {
        list = juce::ValueTree(Ids::universalPluginList);
        tree_.appendChild(list, nullptr);
    }
    universalPluginList_ = list;
    return universalPluginList_;
}

Plugin* Configuration::getPlugin(const PluginID& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& device : devices_)
        if (auto* plugin = device->findPlugin(id))
            return plugin;
    return nullptr;
}

void Configuration::getMeterScaling(std::vector<TickMarkData>& marks) const
{
    marks = MeterSettingDefaults::fromValueTree(meterScaling_);
}

void Configuration::setMeterScaling(const std::vector<TickMarkData>& marks)
{
    meterScaling_.copyPropertiesAndChildrenFrom(MeterSettingDefaults::toValueTree(marks), nullptr);
}

void Configuration::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    changed();
}

void Configuration::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&)
{
    changed();
}

void Configuration::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int)
{
    changed();
}

void Configuration::valueTreeChildOrderChanged(juce::ValueTree&, int, int)
{
    changed();
}

void Configuration::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &settings_.getChangeBroadcaster())
        return;
    ballisticsType_ = ballisticsTypeFrom(settings_);
    for (const auto& device : devices_)
    {
        device->setBallisticsType(ballisticsType_);
        for (const auto& plugin : device->getPluginObjects())
            plugin->getLevelSource()->setBallisticsType(ballisticsType_);
    }
}
