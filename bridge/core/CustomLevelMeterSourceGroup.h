#pragma once

#include <vector>

#include "bridge/core/CustomLevelMeterSource.h"
#include "foundation/UUID.h"

class Plugin;

// The level source of a linked plug-in: it keeps no values of its own but reads those of
// its member plug-ins and presents their channels as one interleaved list. With n members,
// group channel c is channel c / n of member c % n: two stereo members A and B give A0, B0,
// A1, B1. The members are not owned; whoever removes a plug-in takes it out of every group
// source first (the linked plug-in that owns this source keeps its members alive).
//
// A change of a member's values is passed on to this source's listeners.
class CustomLevelMeterSourceGroup : public CustomLevelMeterSource, private LevelMeterSource::Listener
{
public:
    CustomLevelMeterSourceGroup() = default;
    ~CustomLevelMeterSourceGroup() override;

    // The channel count follows the members; nothing to set.
    void setNumChannels(unsigned int n) override;
    int getNumPlugins() const override;
    float getLevel(int channel, unsigned long long meterType) const override;
    float getPeak(int channel, unsigned long long meterType) const override;
    bool getClip(int channel, unsigned long long meterType) const override;
    void clearClip(int channel) override;
    void clearAllClips() override;
    // Sum of the members' channel counts.
    unsigned int getNumChannels() const override;
    // The first member's format; unknown (0) without members.
    AudioChannelSetFormat getChannelFormat() const override;
    // Values reach the members' own sources, never the group.
    void setLevels(float elapsedSeconds, int channel, float level, float peak,
                   unsigned long long meterType) override;

    const std::vector<Plugin*>& getMembers() const { return members_; }
    bool hasMember(const Plugin* plugin) const;
    // The first member with this id; null when none.
    Plugin* findMember(const PluginID& id) const;
    // Appends a member; a null plug-in is refused. Returns whether it was added.
    bool addMember(Plugin* plugin);
    // Takes the first member with this id out; returns whether one was there.
    bool removeMember(const PluginID& id);
    // Takes this very plug-in out; returns whether it was a member.
    bool removeMember(const Plugin* plugin);

private:
    // The member that shows group channel `channel`, and its own channel; null when the
    // channel is negative or there is no member.
    LevelMeterSource* memberSource(int channel, int& memberChannel) const;
    void levelSourceChanged(LevelMeterSource& source) override;
    void stopHearing(const Plugin* member);

    std::vector<Plugin*> members_;
    // The members' sources this group listens to, held weakly: at shut-down a member may go first.
    std::vector<juce::WeakReference<LevelMeterSource>> heard_;
};
