/*
 * Sets up the misbehaving peers by configuring ordinary test doubles. Both kinds of system wrap a
 * FakePluginSystem and differ in its options: the impostor borrows an identity and streams levels,
 * the silent one has its handshake answer switched off. The squatter works from the other end,
 * connecting as a client and announcing a bridge's id.
 */
#include "testing/HostilePluginSystem.h"

#include "foundation/QVRCommands.h"

namespace testing_support
{
std::unique_ptr<HostilePluginSystem>
HostilePluginSystem::impostor(const DeviceID& victim, const std::string& victimName,
                              const std::string& address, std::vector<FakePluginSystem::Instance> instances,
                              float level)
{
    FakePluginSystem::Options options;
    options.id = victim;
    options.name = victimName;
    options.address = address;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<HostilePluginSystem> out(
        new HostilePluginSystem(std::make_unique<FakePluginSystem>(std::move(options))));
    out->answers_ = true;
    out->system_->setInstances(std::move(instances));
    out->system_->setMeterLevel(level);
    out->system_->startMeterData(std::chrono::milliseconds(10));
    return out;
}

std::unique_ptr<HostilePluginSystem> HostilePluginSystem::silent(const DeviceID& id,
                                                                 const std::string& address)
{
    FakePluginSystem::Options options;
    options.id = id;
    options.address = address;
    options.answerHandshake = false;
    return std::unique_ptr<HostilePluginSystem>(
        new HostilePluginSystem(std::make_unique<FakePluginSystem>(std::move(options))));
}

size_t HostilePluginSystem::bridgesFooled() const
{
    // Counted by the UpdateDeviceInfo messages received; a silent system reports 0 whatever
    // arrived, since it answered none.
    return answers_ ? system_->received<UpdateDeviceInfo>().size() : 0;
}

bool BridgeSquatter::squat(uint16_t port, const std::string& address)
{
    if (!peer_.connect(port, address))
        return false;
    peer_.startReading(
        [this](uint16_t id, const char* data, size_t size)
        {
            // The flag is read for each probe, so setAnswering takes effect in the middle of a
            // connection. The handler holds this, so the squatter must outlive the reading.
            if (id != SystemLatencyCheck::kCommandType || !answering_)
                return;
            SystemLatencyCheck probe;
            probe.read(data, static_cast<unsigned>(size));
            if (peer_.send(SystemLatencyCheckResponse(probe)))
                ++probesAnswered_;
        });
    UpdateDeviceInfo announcement;
    announcement.deviceID_ = bridge_;
    announcement.name_ = "Bridge";
    announcement.deviceType_ = 1;
    return peer_.send(announcement);
}
} // namespace testing_support
