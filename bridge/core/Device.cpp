#include "bridge/core/Device.h"

#include "bridge/core/Configuration.h"
#include "bridge/core/TreeIds.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

Device::Device(Configuration& owner, const DeviceID& id, const juce::ValueTree& root, uint64_t ballisticsType)
    : owner_(owner), tree_(Ids::device), parentTree_(root), id_(id), ballisticsType_(ballisticsType)
{
}

Device::~Device()
{
    while (!plugins_.empty())
        removePlugin(plugins_.front()->getID());
    if (tree_.getParent() == parentTree_)
        parentTree_.removeChild(tree_, nullptr);
}

std::string Device::getName() const
{
    return tree_.getProperty(Ids::deviceName).toString().toStdString();
}

void Device::setName(const std::string& name)
{
    tree_.setProperty(Ids::deviceName, juce::String::fromUTF8(name.data(), static_cast<int>(name.size())),
                      nullptr);
}

std::vector<PluginID> Device::getPlugins() const
{
    std::vector<PluginID> ids;
    ids.reserve(plugins_.size());
    for (const auto& plugin : plugins_)
        ids.push_back(plugin->getID());
    return ids;
}

Plugin* Device::findPlugin(const PluginID& id) const
{
    for (const auto& plugin : plugins_)
        if (plugin->getID() == id)
            return plugin.get();
    return nullptr;
}

bool Device::addPlugin(std::unique_ptr<Plugin> plugin)
{
    if (plugin == nullptr || findPlugin(plugin->getID()) != nullptr)
        return false;
    plugins_.push_back(std::move(plugin));
    return true;
}

bool Device::removePlugin(const PluginID& id)
{
    if (plugins_.empty())
        return false;
    for (auto it = plugins_.begin(); it != plugins_.end(); ++it)
    {
        if ((*it)->getID() == id)
        {
            // Out of the list first: destroying it may change the tree, whose listeners
            // may walk the list.
            auto plugin = std::move(*it);
            plugins_.erase(it);
            plugin.reset();
            return true;
        }
    }
    return false;
}

void Device::print() const
{
    auto* trace = Singleton<Trace>::getInstance();
    const auto word = kPriority_Medium | kCategory_Configuration;
    trace->writeTrace(word, "%s %s", getName().c_str(), id_.toString().c_str());
    for (const auto& plugin : plugins_)
        trace->writeTrace(word, "%s %s", plugin->getName().c_str(), plugin->getID().toString().c_str());
}
