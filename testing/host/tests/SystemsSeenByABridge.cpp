/*
 * Starts a bridge's client manager on throwaway settings, gives it the wanted systems and compares
 * what its browser and its device model hold with what the test wants. The comparison is polled
 * while messages are pumped, and the last snapshot taken is what the failure text and the printout
 * show.
 */
#include "testing/host/tests/SystemsSeenByABridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/Device.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/QVRBonjourBrowser.h"
#include "testing/BrowsedSystems.h"
#include "testing/TestSupport.h"

namespace testing_support
{
using namespace std::chrono_literals;

std::string describe(const std::map<DeviceID, SeenSystem>& systems)
{
    std::string text;
    for (const auto& [id, seen] : systems)
        text += "\n  " + id.toString() + ": advertised \"" + seen.advertised + "\", sent \"" + seen.sent +
                "\"" + (seen.tracks >= 0 ? " with " + std::to_string(seen.tracks) + " tracks" : "");
    return text.empty() ? "\n  (none)" : text;
}

void expectBridgeSees(const std::map<DeviceID, SeenSystem>& wanted, const std::string& when)
{
    model_test::SettingsFile settingsFile;
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    BridgeClientMgr mgr(settingsFile.settings);
    mgr.start();
    for (const auto& entry : wanted)
        config.addDevice(entry.first, "");
    mgr.setConfiguration(&config);
    std::map<DeviceID, SeenSystem> seen;
    const bool matched = pumpUntil(
        [&]
        {
            // Each poll rebuilds the snapshot, so a system that has gone since the last one does
            // not linger in the result.
            seen.clear();
            const auto devices = mgr.getBrowser()->getAvailableDevices();
            for (const auto& [id, want] : wanted)
            {
                // Indexing creates the entry even when nothing is found, so an unseen system
                // compares equal to a wanted entry with empty names.
                auto& system = seen[id];
                if (const auto found = devices.find(id);
                    found != devices.end() && !found->second.endpoints.empty())
                    system.advertised = found->second.name;
                if (auto* device = config.getDevice(id);
                    device != nullptr && !device->getPluginObjects().empty())
                {
                    system.sent = device->getName();
                    // Left at -1 when no count was asked for, which keeps the whole-struct
                    // comparison true whatever number arrived.
                    if (want.tracks >= 0)
                        system.tracks = static_cast<int>(device->getPluginObjects().size());
                }
            }
            return seen == wanted;
        },
        30s);
    EXPECT_TRUE(matched) << when << ": the bridge sees" << describe(seen) << "\nwanted" << describe(wanted);
    std::cout << when << ":" << describe(seen) << std::endl;
    // Detach the configuration while both objects still exist; it is a local of this function.
    mgr.setConfiguration(nullptr);
    mgr.stop();
}

DeviceID idOfSlot(const juce::File& home, int slot)
{
    if (slot == 1)
        return deviceIDInHome(home);
    // Slot 2, for example, reads Tessel-Meter.system-2.lock; trimming drops whitespace around the
    // id before it is parsed.
    const auto file = home.getChildFile(".Tessel-Meter/Tessel-Meter.system-" + juce::String(slot) + ".lock");
    return DeviceID::fromString(file.loadFileAsString().trim().toStdString());
}
} // namespace testing_support
