#include <gtest/gtest.h>

#include <string>

#include "bridge/audiodevice/AddRemoveDeviceComponent.h"
#include "bridge/audiodevice/AddRemoveDeviceDialog.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/DialogTestSupport.h"
#include "bridge/audiodevice/tests/JackDeviceFixture.h"
#include "bridge/audiodevice/tests/ManagerStressBodies.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "display/QVRToggleButton.h"
#include "foundation/DeviceData.h"
#include "testing/FakePluginSystem.h"
#include "testing/PrivateDisplay.h"

// The Add or Remove Systems window in the private test network: the systems come from the
// real avahi-daemon through the bridge's own browser, the audio interface is the JACK test
// server's device, and the window is a real one under Xvfb.

using namespace testing_support;
using namespace std::chrono_literals;
using Row = AddRemoveDeviceComponent::GetDeviceInfo;

namespace
{
DeviceID idWithFirstByte(uint8_t first)
{
    auto text = DeviceID::createRandom().toString();
    const char* hex = "0123456789ABCDEF";
    text[0] = hex[first >> 4];
    text[1] = hex[first & 15];
    return DeviceID::fromString(text);
}

FakePluginSystem::Options systemNamed(const std::string& name, uint8_t firstByte)
{
    FakePluginSystem::Options options;
    options.id = idWithFirstByte(firstByte);
    options.name = name;
    return options;
}

AudioDeviceMeterInfo monoMeter(const char* name, int input)
{
    AudioDeviceMeterInfo m;
    m.pluginID = PluginID::createRandom();
    m.name = name;
    m.channelMapping = {{input, juce::AudioChannelSet::centre}};
    return m;
}

int rowIndexOf(AddRemoveDeviceComponent& component, const DeviceID& id)
{
    int index = 0;
    for (const auto& [rowId, row] : component.getRows())
    {
        if (rowId == id)
            return index;
        ++index;
    }
    return -1;
}

QVRToggleButton* toggleOf(AddRemoveDeviceComponent& component, const DeviceID& id)
{
    const int index = rowIndexOf(component, id);
    return index < 0 ? nullptr
                     : dynamic_cast<QVRToggleButton*>(component.getListBox().getComponentForRowNumber(index));
}

// What a test of the window lacks here, empty when it can run: the systems come from the test
// network's daemon, and the window needs an X display (without one, JUCE has no screen to
// centre it on and crashes).
std::string whatTheWindowLacks()
{
    if (!insideTestNetwork())
        return "needs the private test network (scripts/netns-run.sh)";
    if (!hasDisplay())
        return "needs an X display (xvfb-run)";
    return {};
}

std::vector<DeviceID> rememberedIds(const BridgeSettings& settings)
{
    std::vector<DeviceID> ids;
    for (const auto& [id, name] : RememberedSystems::read(settings))
        ids.push_back(id);
    return ids;
}

// Everything the window needs: two advertised plug-in systems, one remembered system that
// is not on the network, the JACK device set up with two meters.
struct Rig
{
    Rig()
    {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        jackOpen = server.ready() && openJackSystemDevice(*deviceManager).isEmpty();
        meterMgr = std::make_unique<AudioDeviceMeterMgr>(*deviceManager, nullptr);
        configuration = std::make_unique<ConfigurationBasic>(meterMgr.get(), ".qvrcfg", settings.settings);
        clientMgr = std::make_unique<BridgeClientMgr>(settings.settings);

        info = jackSetUp();
        info.deviceID = idWithFirstByte(0x80);
        info.displayName = "Desk Inputs";
        info.meters = {monoMeter("Kick", 0), monoMeter("Snare", 1)};
        meterMgr->setAudioDeviceInfo("", info);
        meterMgr->setConfiguration(configuration.get());

        configuration->addDevice(offline, "Old Stage");
        RememberedSystems::remember(settings.settings, offline, "Old Stage");
        clientMgr->setConfiguration(configuration.get());
        clientMgr->start();
        advertisedOk = stage.advertise(0xFFFFFFFFu, "Stage") && booth.advertise(0xFFFFFFFFu, "Booth");
    }
    ~Rig()
    {
        clientMgr->setConfiguration(nullptr);
        clientMgr->stop();
        meterMgr->setConfiguration(nullptr);
        configuration.reset();
        meterMgr.reset();
        deviceManager->closeAudioDevice();
    }

    JackTestServer server;
    BridgeSettingsFile settings;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    bool jackOpen = false;
    std::unique_ptr<AudioDeviceMeterMgr> meterMgr;
    std::unique_ptr<ConfigurationBasic> configuration;
    std::unique_ptr<BridgeClientMgr> clientMgr;
    AudioDeviceInfo info;
    // Ids ordered unlike the names, so that the rows show identifier order.
    DeviceID offline = idWithFirstByte(0x10);
    FakePluginSystem stage{systemNamed("Stage", 0xC0)};
    FakePluginSystem booth{systemNamed("Booth", 0x40)};
    bool advertisedOk = false;
};
} // namespace

TEST(AddRemoveDeviceSystemTest, rowsFollowDiscoveryAndTogglesChangeTheConfigurationAndRememberedSystems)
{
    if (const auto missing = whatTheWindowLacks(); !missing.empty())
        GTEST_SKIP() << missing;
    Rig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    ASSERT_TRUE(rig.advertisedOk);

    juce::Component::SafePointer<AddRemoveDeviceDialog> dialog(new AddRemoveDeviceDialog(
        rig.configuration.get(), rig.clientMgr.get(), rig.meterMgr.get(), rig.settings.settings));
    ASSERT_NE(dialog.getComponent(), nullptr);
    auto& component = *dialog->getComponent();
    EXPECT_EQ(dialog->getName(), "Add or Remove Systems");
    EXPECT_TRUE(dialog->isAlwaysOnTop());
    EXPECT_FALSE(dialog->isUsingNativeTitleBar());
    EXPECT_TRUE(dialog->isCurrentlyModal());
    EXPECT_EQ(component.getWidth(), 400);
    EXPECT_EQ(component.getHeight(), 400);

    // The timer brings in what avahi reports: four rows in identifier order.
    ASSERT_TRUE(pumpUntil([&] { return component.getNumRows() == 4; }, 15s)) << component.getNumRows();
    std::vector<DeviceID> order;
    for (const auto& [id, row] : component.getRows())
        order.push_back(id);
    EXPECT_EQ(order, (std::vector<DeviceID>{rig.offline, rig.booth.id(), rig.info.deviceID, rig.stage.id()}));

    const auto& rows = component.getRows();
    EXPECT_EQ(AddRemoveDeviceComponent::rowText(rows.at(rig.offline)), "Old Stage - Tessel Meter (Offline)");
    EXPECT_EQ(AddRemoveDeviceComponent::rowText(rows.at(rig.booth.id())), "Booth - Sprig Meter");
    EXPECT_EQ(AddRemoveDeviceComponent::rowText(rows.at(rig.info.deviceID)), "Desk Inputs - Audio Interface");
    EXPECT_FALSE(rows.at(rig.info.deviceID).inConfiguration);

    pumpUntil([&] { return toggleOf(component, rig.offline) != nullptr; }, 2s);
    auto* offlineToggle = toggleOf(component, rig.offline);
    ASSERT_NE(offlineToggle, nullptr);
    EXPECT_TRUE(offlineToggle->getToggleState());
    EXPECT_TRUE(offlineToggle->getFont().isItalic());
    auto* boothToggle = toggleOf(component, rig.booth.id());
    ASSERT_NE(boothToggle, nullptr);
    EXPECT_FALSE(boothToggle->getToggleState());
    EXPECT_FALSE(boothToggle->getFont().isItalic());
    dialog_test::writePng(*dialog, "add-remove-systems.png");

    // On: the system joins the configuration and the remembered list, the client manager
    // connects it, and the next refresh shows it online with the toggle on.
    component.toggleRow(rowIndexOf(component, rig.booth.id()));
    ASSERT_NE(rig.configuration->getDevice(rig.booth.id()), nullptr);
    EXPECT_EQ(rig.configuration->getDevice(rig.booth.id())->getKind(), 4u);
    EXPECT_EQ(rememberedIds(rig.settings.settings), (std::vector<DeviceID>{rig.offline, rig.booth.id()}));
    ASSERT_TRUE(rig.booth.waitForBridges(1, 15s));
    ASSERT_TRUE(pumpUntil([&] { return component.getRows().at(rig.booth.id()).online; }, 5s));
    EXPECT_TRUE(component.getRows().at(rig.booth.id()).inConfiguration);
    EXPECT_TRUE(toggleOf(component, rig.booth.id())->getToggleState());

    // The same id never enters the list twice.
    RememberedSystems::remember(rig.settings.settings, rig.booth.id(), "Booth");
    EXPECT_EQ(rememberedIds(rig.settings.settings).size(), 2u);

    // Off: out of the configuration and out of every entry of the list (a list written by
    // an older version may hold the id twice); the client goes.
    auto list = rig.settings.settings.getXmlValue("DeviceIDs");
    auto* twice = list->createNewChildElement("Device");
    twice->setAttribute("id", juce::String(rig.booth.id().toString()));
    twice->setAttribute("name", "Booth");
    rig.settings.settings.setValue("DeviceIDs", list.get());
    component.toggleRow(rowIndexOf(component, rig.booth.id()));
    EXPECT_EQ(rig.configuration->getDevice(rig.booth.id()), nullptr);
    EXPECT_EQ(rememberedIds(rig.settings.settings), (std::vector<DeviceID>{rig.offline}));
    ASSERT_TRUE(pumpUntil([&] { return !component.getRows().at(rig.booth.id()).inConfiguration; }, 5s));
    EXPECT_FALSE(component.getRows().at(rig.booth.id()).online);

    // The audio interface: its meters become plug-ins fed by the audio callback.
    component.toggleRow(rowIndexOf(component, rig.info.deviceID));
    Device* audio = rig.configuration->getDevice(rig.info.deviceID);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->getKind(), 2u);
    EXPECT_EQ(audio->getPlugins(),
              (std::vector<PluginID>{rig.info.meters[0].pluginID, rig.info.meters[1].pluginID}));
    EXPECT_EQ(rig.meterMgr->getSource()->getLevelMeterSources().size(), 2u);
    EXPECT_EQ(rig.configuration->getPlugin(rig.info.meters[1].pluginID)->getLevelSource()->channelMap,
              rig.info.meters[1].channelMapping);
    ASSERT_TRUE(pumpUntil([&] { return component.getRows().at(rig.info.deviceID).inConfiguration; }, 5s));
    EXPECT_TRUE(component.getRows().at(rig.info.deviceID).online);
    component.toggleRow(rowIndexOf(component, rig.info.deviceID));
    EXPECT_EQ(rig.configuration->getDevice(rig.info.deviceID), nullptr);
    EXPECT_TRUE(rig.meterMgr->getSource()->getLevelMeterSources().empty());

    // A system that goes off the network leaves the list once withdrawn.
    rig.stage.withdraw();
    EXPECT_TRUE(pumpUntil([&] { return component.getRows().count(rig.stage.id()) == 0; }, 15s));

    dialog->closeButtonPressed();
    EXPECT_TRUE(pumpUntil([&] { return dialog == nullptr; }, 5s))
        << "hiding ends the modal state and deletes";
}

// A system's edition stays in its row's text whatever its state: a Sprig Meter system reads
// "Booth - Sprig Meter" online and "Booth - Sprig Meter (Offline)" once its connection is gone.
TEST(AddRemoveDeviceSystemTest, theEditionTextStaysWhenTheSystemGoesOffline)
{
    if (const auto missing = whatTheWindowLacks(); !missing.empty())
        GTEST_SKIP() << missing;
    Rig rig;
    ASSERT_TRUE(rig.advertisedOk);
    juce::Component::SafePointer<AddRemoveDeviceDialog> dialog(new AddRemoveDeviceDialog(
        rig.configuration.get(), rig.clientMgr.get(), rig.meterMgr.get(), rig.settings.settings));
    auto& component = *dialog->getComponent();
    ASSERT_TRUE(pumpUntil([&] { return component.getRows().count(rig.booth.id()) == 1; }, 15s));
    component.toggleRow(rowIndexOf(component, rig.booth.id()));
    ASSERT_TRUE(rig.booth.waitForBridges(1, 15s));
    ASSERT_TRUE(pumpUntil([&] { return component.getRows().at(rig.booth.id()).online; }, 5s));
    EXPECT_EQ(AddRemoveDeviceComponent::rowText(component.getRows().at(rig.booth.id())),
              "Booth - Sprig Meter");

    rig.booth.withdraw();
    rig.booth.dropBridges();
    ASSERT_TRUE(pumpUntil([&] { return !component.getRows().at(rig.booth.id()).online; }, 15s));
    EXPECT_EQ(AddRemoveDeviceComponent::rowText(component.getRows().at(rig.booth.id())),
              "Booth - Sprig Meter (Offline)");
    dialog->closeButtonPressed();
    EXPECT_TRUE(pumpUntil([&] { return dialog == nullptr; }, 5s));
}

// A real click on a toggle and real keys: shift-Return leaves the window open, Return closes
// (and deletes) it; Escape closes it too (shift-Escape does not), keeping what the toggles
// did, as there is nothing to cancel.
TEST(AddRemoveDeviceSystemTest, aClickTogglesAndReturnOrEscapeClosesTheWindow)
{
    if (const auto missing = whatTheWindowLacks(); !missing.empty())
        GTEST_SKIP() << missing;
    if (!testing_support::XDriver::available())
        GTEST_SKIP() << "needs an X display and xdotool";
    Rig rig;
    ASSERT_TRUE(rig.advertisedOk);

    for (const std::string key : {"Return", "Escape"})
    {
        SCOPED_TRACE(key);
        juce::Component::SafePointer<AddRemoveDeviceDialog> dialog(new AddRemoveDeviceDialog(
            rig.configuration.get(), rig.clientMgr.get(), rig.meterMgr.get(), rig.settings.settings));
        auto& component = *dialog->getComponent();
        ASSERT_TRUE(pumpUntil([&] { return toggleOf(component, rig.stage.id()) != nullptr; }, 15s));
        testing_support::pumpFor(300ms);

        if (key == "Return")
        {
            auto* toggle = toggleOf(component, rig.stage.id());
            const auto centre =
                component.getLocalPoint(toggle, juce::Point<int>(10, toggle->getHeight() / 2));
            ASSERT_TRUE(dialog_test::clickAt(component, centre));
            ASSERT_TRUE(
                pumpUntil([&] { return rig.configuration->getDevice(rig.stage.id()) != nullptr; }, 5s));
            EXPECT_EQ(rememberedIds(rig.settings.settings),
                      (std::vector<DeviceID>{rig.offline, rig.stage.id()}));
        }

        ASSERT_TRUE(dialog_test::pressKey(*dialog, "shift+" + key));
        testing_support::pumpFor(500ms);
        EXPECT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog_test::pressKey(*dialog, key));
        EXPECT_TRUE(pumpUntil([&] { return dialog == nullptr; }, 5s));
        if (dialog != nullptr)
            delete dialog.getComponent();
        EXPECT_NE(rig.configuration->getDevice(rig.stage.id()), nullptr)
            << "closing keeps what the toggles did";
    }
}

// A template cannot be edited here: a toggle changes neither the configuration nor the list.
TEST(AddRemoveDeviceSystemTest, togglesChangeNothingInATemplate)
{
    BridgeSettingsFile settings;
    ConfigurationTemplate configuration(nullptr, ".qvrtmp", settings.settings);
    const DeviceID id = DeviceID::createRandom();
    configuration.addDevice(id, "Stage");
    AddRemoveDeviceComponent component(&configuration, nullptr, nullptr, settings.settings, nullptr);
    ASSERT_EQ(component.getNumRows(), 1);
    component.toggleRow(0);
    EXPECT_NE(configuration.getDevice(id), nullptr);
    EXPECT_FALSE(settings.settings.containsKey("DeviceIDs"));
}

// An audio set-up left without a display name is listed by its device's name, not as
// " - Audio Interface"; a row without any name reads as its kind alone.
TEST(AddRemoveDeviceSystemTest, anAudioInterfaceWithoutADisplayNameIsListedByItsDevice)
{
    if (const auto missing = whatTheWindowLacks(); !missing.empty())
        GTEST_SKIP() << missing;
    Rig rig;
    auto unnamed = rig.info;
    unnamed.displayName.clear();
    ASSERT_FALSE(unnamed.audioDeviceName.empty());
    rig.meterMgr->setAudioDeviceInfo("", unnamed);
    juce::Component::SafePointer<AddRemoveDeviceDialog> dialog(new AddRemoveDeviceDialog(
        rig.configuration.get(), rig.clientMgr.get(), rig.meterMgr.get(), rig.settings.settings));
    auto& component = *dialog->getComponent();
    ASSERT_EQ(component.getRows().count(unnamed.deviceID), 1u);
    EXPECT_EQ(AddRemoveDeviceComponent::rowText(component.getRows().at(unnamed.deviceID)),
              juce::String(unnamed.audioDeviceName) + " - Audio Interface");

    AddRemoveDeviceComponent::GetDeviceInfo nameless;
    nameless.deviceType = DeviceData::kDeviceType_SprigMeter;
    nameless.inConfiguration = true;
    EXPECT_EQ(AddRemoveDeviceComponent::rowText(nameless), "Sprig Meter (Offline)");
    dialog->closeButtonPressed();
    EXPECT_TRUE(pumpUntil([&] { return dialog == nullptr; }, 5s));
}
