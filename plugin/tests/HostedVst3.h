#pragma once

// The plug-in's own side of hosting the built VST3 (testing/Vst3Host.h): the identity its
// system advertises and its coming and going on the network.

#include <memory>

#include <gtest/gtest.h>

#include "foundation/QVRBonjourBrowser.h"
#include "plugin/DeviceSettings.h"
#include "testing/BrowsedSystems.h"
#include "testing/TestSupport.h"
#include "testing/Vst3Host.h"

namespace host_test
{
// The identity the hosted plug-in system advertises. Its server reads the settings file this
// process's own server writes, once per process (at the first scan): the id stored there
// by an earlier test of this process, else a fresh one stored now, before the scan.
inline DeviceID hostedSystemID(DeviceSettings& settings)
{
    settings.getUserSettings().reload();
    const auto stored = settings.getUserSettings().getValue(DeviceSettings::sDeviceIDKey);
    if (stored.isNotEmpty())
        return DeviceID::fromString(stored.toStdString());
    const auto fresh = DeviceID::createRandom();
    settings.storeValue(DeviceSettings::sDeviceIDKey, juce::String(fresh.toString()));
    return fresh;
}

// Waits until the system has left the network, so that the next test of this process
// does not find its last advertisement when it registers again under the same id.
inline bool waitUntilWithdrawn(const DeviceID& id, std::chrono::milliseconds timeout)
{
    QVRBonjourBrowser browser;
    if (!browser.browse("_TesselMeter._tcp", 0))
        return false;
    return testing_support::pumpUntil([&] { return browser.getAvailableDevices().count(id) == 0; }, timeout);
}

// The port the hosted system advertises (found by its id).
using testing_support::advertisedPort;

// A hosted plug-in system before its first instance: the identity it will advertise, the
// host with the built bundle scanned, and a browse of the plug-in service already running
// (the system appears when the first instance comes up).
struct HostedSystem
{
    DeviceID id;
    Vst3Host host;
    QVRBonjourBrowser browser;

    // Prepares all three; the reason when it cannot.
    ::testing::AssertionResult prepare(DeviceSettings& settings)
    {
        const auto bundle = builtVst3Bundle();
        if (!bundle.isDirectory())
            return ::testing::AssertionFailure() << "no VST3 bundle at " << bundle.getFullPathName();
        id = hostedSystemID(settings);
        juce::String error;
        if (!host.scan(bundle, error))
            return ::testing::AssertionFailure() << error;
        if (!browser.browse("_TesselMeter._tcp", 0))
            return ::testing::AssertionFailure() << "no browse of the plug-in service";
        return ::testing::AssertionSuccess();
    }
};
} // namespace host_test
