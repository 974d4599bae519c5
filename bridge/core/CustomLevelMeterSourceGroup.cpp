/*
 * Shows the channels of several plug-ins as one meter source, asking the members on each read
 * instead of storing values. Reads and single clip resets go through one mapping from group
 * channel to member channel. The member list may hold a plug-in twice, while the list of sources
 * listened to holds a source once; adding and removing keep the two in step. A change in a member
 * is announced as a change of the group.
 */
#include "bridge/core/CustomLevelMeterSourceGroup.h"

#include <algorithm>

#include "bridge/core/Plugin.h"
#include "metering/DSPHelpers.h"

CustomLevelMeterSourceGroup::~CustomLevelMeterSourceGroup()
{
    // A source that is already gone reads as null here; the others must drop this listener, or
    // they would later call a destroyed object.
    for (auto& source : heard_)
        if (auto* alive = source.get())
            alive->removeListener(this);
}

void CustomLevelMeterSourceGroup::levelSourceChanged(LevelMeterSource&)
{
    tellListeners();
}

// Call it once the member is out of members_, since the search below decides by that list, and
// while the plug-in still lives.
void CustomLevelMeterSourceGroup::stopHearing(const Plugin* member)
{
    LevelMeterSource* source = member->getLevelSource();
    // A member listed twice is still heard through its other place.
    if (source == nullptr || std::find(members_.begin(), members_.end(), member) != members_.end())
        return;
    for (auto it = heard_.begin(); it != heard_.end(); ++it)
        if (it->get() == source)
        {
            source->removeListener(this);
            heard_.erase(it);
            return;
        }
}

void CustomLevelMeterSourceGroup::setNumChannels(unsigned int) {}

int CustomLevelMeterSourceGroup::getNumPlugins() const
{
    return static_cast<int>(members_.size());
}

LevelMeterSource* CustomLevelMeterSourceGroup::memberSource(int channel, int& memberChannel) const
{
    const int n = static_cast<int>(members_.size());
    if (n == 0 || channel < 0)
        return nullptr;
    // With n = 3, channel 7 is channel 2 (7 / 3) of member 1 (7 % 3). The check above prevents a
    // division by zero and a negative index.
    memberChannel = channel / n;
    return members_[static_cast<size_t>(channel % n)]->getLevelSource();
}

float CustomLevelMeterSourceGroup::getLevel(int channel, unsigned long long meterType) const
{
    int memberChannel = 0;
    auto* source = memberSource(channel, memberChannel);
    return source != nullptr ? source->getLevel(memberChannel, meterType) : DSPHelpers::kMinusInfinityDb;
}

float CustomLevelMeterSourceGroup::getPeak(int channel, unsigned long long meterType) const
{
    int memberChannel = 0;
    auto* source = memberSource(channel, memberChannel);
    return source != nullptr ? source->getPeak(memberChannel, meterType) : DSPHelpers::kMinusInfinityDb;
}

bool CustomLevelMeterSourceGroup::getClip(int channel, unsigned long long meterType) const
{
    int memberChannel = 0;
    auto* source = memberSource(channel, memberChannel);
    return source != nullptr && source->getClip(memberChannel, meterType);
}

// The flag lives in the member's source, so it is cleared for other readers of that source too.
void CustomLevelMeterSourceGroup::clearClip(int channel)
{
    int memberChannel = 0;
    if (auto* source = memberSource(channel, memberChannel))
        source->clearClip(memberChannel);
}

void CustomLevelMeterSourceGroup::clearAllClips()
{
    for (auto* member : members_)
        member->getLevelSource()->clearAllClips();
}

unsigned int CustomLevelMeterSourceGroup::getNumChannels() const
{
    unsigned int total = 0;
    for (auto* member : members_)
        total += member->getLevelSource()->getNumChannels();
    return total;
}

AudioChannelSetFormat CustomLevelMeterSourceGroup::getChannelFormat() const
{
    return members_.empty() ? kFormat_Unknown : members_.front()->getAudioChannelSetFormat();
}

// The arrival time is not recorded either, so resetIfStale never finds the group stale.
void CustomLevelMeterSourceGroup::setLevels(float, int, float, float, unsigned long long) {}

bool CustomLevelMeterSourceGroup::hasMember(const Plugin* plugin) const
{
    return std::find(members_.begin(), members_.end(), plugin) != members_.end();
}

Plugin* CustomLevelMeterSourceGroup::findMember(const PluginID& id) const
{
    for (auto* member : members_)
        if (member->getID() == id)
            return member;
    return nullptr;
}

bool CustomLevelMeterSourceGroup::addMember(Plugin* plugin)
{
    if (plugin == nullptr)
        return false;
    members_.push_back(plugin);
    // A plug-in added twice takes two places among the channels but is listened to once, so one
    // change is passed on once.
    if (auto* source = plugin->getLevelSource();
        source != nullptr && std::none_of(heard_.begin(), heard_.end(),
                                          [source](const auto& heard) { return heard.get() == source; }))
    {
        source->addListener(this);
        heard_.emplace_back(source);
    }
    return true;
}

bool CustomLevelMeterSourceGroup::removeMember(const PluginID& id)
{
    for (auto it = members_.begin(); it != members_.end(); ++it)
    {
        if ((*it)->getID() == id)
        {
            // Erasing invalidates the iterator, so the pointer is copied first for stopHearing.
            const Plugin* member = *it;
            members_.erase(it);
            stopHearing(member);
            return true;
        }
    }
    return false;
}

bool CustomLevelMeterSourceGroup::removeMember(const Plugin* plugin)
{
    auto it = std::find(members_.begin(), members_.end(), plugin);
    if (it == members_.end())
        return false;
    members_.erase(it);
    stopHearing(plugin);
    return true;
}
