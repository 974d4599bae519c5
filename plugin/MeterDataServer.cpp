#include "plugin/MeterDataServer.h"

#include "display/QVRColours.h"
#include "foundation/Trace.h"
#include "plugin/Edition.h"

JUCE_IMPLEMENT_SINGLETON(MeterDataServer)

MeterDataServer::MeterDataServer() : juce::Thread("MeterDataServer")
{
    QVRColours::initMeterColors();
    TRACE(kPriority_Medium | kCategory_Basic, "MeterDataServer::MeterDataServer - version %s",
          edition::sVersionString);

    deviceSettings_ = std::make_unique<DeviceSettings>();
    chooseAddress();
    chooseDeviceID();
    deviceName_ = deviceSettings_->getUserSettings()
                      .getValue(DeviceSettings::sDeviceNameKey, edition::sDisplayName)
                      .toStdString();
}

MeterDataServer::~MeterDataServer()
{
    stop();
    for (auto* info : plugins_)
        delete info;
    clearSingletonInstance();
}

// The stored address is used only while it still belongs to this machine; otherwise the
// any-address, which is written back so the file shows what is in use.
void MeterDataServer::chooseAddress()
{
    const auto stored = deviceSettings_->getUserSettings().getValue(DeviceSettings::sIPAddressKey);
    juce::IPAddress address(stored);
    bool usable = address == juce::IPAddress::any() || address == juce::IPAddress::local();
    if (!usable)
    {
        juce::Array<juce::IPAddress> addresses;
        juce::IPAddress::findAllAddresses(addresses, false);
        usable = addresses.contains(address);
    }
    ipAddress_ = usable ? address : juce::IPAddress::any();
    if (ipAddress_.toString() != stored)
        deviceSettings_->setIPAddress(ipAddress_.toString());
}

void MeterDataServer::chooseDeviceID()
{
    const auto stored = deviceSettings_->getUserSettings().getValue(DeviceSettings::sDeviceIDKey);
    deviceID_ = DeviceID::fromString(stored.toStdString());
    if (deviceID_.isNull())
    {
        deviceID_ = DeviceID::createRandom();
        deviceSettings_->storeValue(DeviceSettings::sDeviceIDKey, juce::String(deviceID_.toString()));
        deviceSettings_->sendChangeMessage();
    }
}

void MeterDataServer::addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID,
                                const std::string& name, LevelMeterSource* levelSource, MeterDataQueue* queue,
                                const juce::ValueTree& settings)
{
    TRACE(kPriority_Medium | kCategory_Scripting, "MeterDataServer::addPlugin - %s",
          pluginID.toString().c_str());
    ++numPlugins_;
    auto* info = new PluginInfo;
    info->processor = processor;
    info->pluginID = pluginID;
    info->name = name;
    info->levelSource = levelSource;
    info->queue = queue;
    info->settings = settings;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        plugins_.push_back(info);
    }
    if (numPlugins_ == 1)
        start();
    syncPluginColorToPTTrackColor(pluginID);
    sendUpdateDeviceInfo();
    sendUpdatePlugins();
    sendPluginColor(pluginID);
}

void MeterDataServer::removePlugin(const PluginID& pluginID)
{
    TRACE(kPriority_Medium | kCategory_Scripting, "MeterDataServer::removePlugin - %s",
          pluginID.toString().c_str());
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        for (auto it = plugins_.begin(); it != plugins_.end(); ++it)
        {
            if ((*it)->pluginID == pluginID)
            {
                delete *it;
                plugins_.erase(it);
                break;
            }
        }
    }
    --numPlugins_;
    if (numPlugins_ == 0)
        stop();
    sendUpdatePlugins();
}

void MeterDataServer::start()
{
    TRACE(kPriority_Medium | kCategory_Basic, "MeterDataServer::start");
    started_ = true;
}

void MeterDataServer::stop()
{
    TRACE(kPriority_Medium | kCategory_Basic, "MeterDataServer::stop");
    started_ = false;
}

void MeterDataServer::sendUpdateDeviceInfo() {}

void MeterDataServer::sendUpdatePlugins()
{
    ++updatePluginsCount_;
}

void MeterDataServer::sendPluginColor(const PluginID&) {}

void MeterDataServer::syncPluginColorToPTTrackColor(const PluginID&) {}

bool MeterDataServer::updateTrackOrder()
{
    return false;
}

void MeterDataServer::run() {}
