#include "plugin/HelperClient.h"

#include "foundation/Trace.h"

JUCE_IMPLEMENT_SINGLETON(HelperClient)

HelperClient::~HelperClient()
{
    stop();
    clearSingletonInstance();
}

void HelperClient::addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID,
                             const std::string& name)
{
    TRACE(kPriority_Medium | kCategory_Scripting, "HelperClient::addPlugin - %s",
          pluginID.toString().c_str());
    ++numPlugins_;
    {
        std::lock_guard<std::mutex> lock(lock_);
        plugins_.push_back({processor, pluginID, name});
    }
    if (numPlugins_ == 1)
        start();
}

void HelperClient::removePlugin(const PluginID& pluginID)
{
    TRACE(kPriority_Medium | kCategory_Scripting, "HelperClient::removePlugin - %s",
          pluginID.toString().c_str());
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto it = plugins_.begin(); it != plugins_.end(); ++it)
        {
            if (it->pluginID == pluginID)
            {
                plugins_.erase(it);
                break;
            }
        }
    }
    --numPlugins_;
    if (numPlugins_ == 0)
        stop();
}

void HelperClient::start()
{
    TRACE(kPriority_Medium | kCategory_Network, "HelperClient::start");
    started_ = true;
}

void HelperClient::stop()
{
    if (started_)
        TRACE(kPriority_Medium | kCategory_Network, "HelperClient::stop");
    started_ = false;
}
