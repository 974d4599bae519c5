#include <gtest/gtest.h>

#include <csignal>

#include "bridge/audiodevice/AudioDeviceSetupComponent.h"
#include "bridge/audiodevice/AudioDeviceSetupDialog.h"
#include "bridge/audiodevice/AudioDeviceSystem.h"
#include "bridge/audiodevice/ChannelTypeCustomComponent.h"
#include "bridge/audiodevice/EditableTextCustomComponent.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/DialogTestSupport.h"
#include "bridge/audiodevice/tests/JackBridgePorts.h"
#include "bridge/audiodevice/tests/JackDeviceFixture.h"
#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/ManagerStressBodies.h"
#include "bridge/core/ConfigurationBasic.h"

// The Audio Device Settings window on the JACK test server's device: a real window under
// Xvfb over a real device manager, meter manager and configuration, with the settings files
// in a folder of the test's own.

using namespace testing_support;
using namespace std::chrono_literals;
using CT = juce::AudioChannelSet::ChannelType;

namespace
{
AudioDeviceMeterInfo monoMeter(const char* name, int input)
{
    AudioDeviceMeterInfo m;
    m.pluginID = PluginID::createRandom();
    m.name = name;
    m.channelMapping = {{input, CT::centre}};
    return m;
}

juce::AlertWindow* openAlert()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            if (alert->isVisible())
                return alert;
    return nullptr;
}

std::vector<juce::String> itemTexts(juce::ComboBox& box)
{
    std::vector<juce::String> texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.push_back(box.getItemText(i));
    return texts;
}

// The application's side: the JACK device open, the meter manager holding a set-up with
// two meters that the configuration shows as its audio-interface system, and that set-up's
// settings file as the last one used.
struct SetupRig
{
    // Without the server, the set-up is applied as a start finds it: its device not there.
    explicit SetupRig(bool withoutServer = false)
    {
        if (withoutServer)
            server.stop();
        else
            jackOpen = server.ready() && openJackSystemDevice(deviceManager).isEmpty();
        info = jackSetUp();
        info.meters = {monoMeter("Kick", 0), monoMeter("Snare", 1)};
        meterMgr.setAudioDeviceInfo("", info);
        AudioDeviceSystem::rebuild(&configuration, meterMgr);
        settingsFile = folder.file("Studio.xml");
        AudioDeviceInfoSerializer::serialize(meterMgr.getAudioDeviceInfo(), settingsFile);
        settings.settings.setValue("LastAudioDeviceSettings", settingsFile.getFullPathName());
    }
    ~SetupRig()
    {
        if (dialog != nullptr)
            delete dialog.getComponent();
        if (auto* alert = openAlert())
            alert->exitModalState(1);
        pumpUntil([] { return openAlert() == nullptr; }, 2s);
        meterMgr.setConfiguration(nullptr);
    }

    AudioDeviceSetupComponent& open()
    {
        dialog = new AudioDeviceSetupDialog(&deviceManager, &meterMgr, &configuration, settings.settings,
                                            folder.get());
        return *dialog->getComponent();
    }
    bool closed()
    {
        return pumpUntil([&] { return dialog == nullptr; }, 5s);
    }
    LevelMeterSource* firstSource() const
    {
        return configuration.getPlugin(info.meters[0].pluginID)->getLevelSource();
    }

    JackTestServer server;
    TempDirectory folder;
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    bool jackOpen = false;
    AudioDeviceMeterMgr meterMgr{deviceManager, nullptr};
    ConfigurationBasic configuration{&meterMgr, ".qvrcfg", settings.settings};
    AudioDeviceInfo info;
    juce::File settingsFile;
    juce::Component::SafePointer<AudioDeviceSetupDialog> dialog;
};
} // namespace

TEST(AudioDeviceSetupGuiTest, opensOnTheLastSettingsFileWithTheDevicesRatesAndBufferSizesAndPausesTheMeters)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    LevelMeterSource* source = rig.firstSource();
    const uint64_t before = source->sampleClock.load();
    ASSERT_TRUE(pumpUntil([&] { return source->sampleClock.load() > before; }, 10s)) << "metering before";

    auto& component = rig.open();
    EXPECT_EQ(rig.dialog->getWidth(), 950);
    EXPECT_EQ(rig.dialog->getHeight(), 790);
    EXPECT_EQ(component.getWidth(), 950 - 2 * rig.dialog->getBorderThickness().getLeft());
    EXPECT_EQ(rig.dialog->getName(), "Audio Device Settings");
    EXPECT_TRUE(rig.dialog->isAlwaysOnTop());
    EXPECT_TRUE(rig.dialog->isCurrentlyModal());
    EXPECT_FALSE(component.isSettingsLoaded());

    // The file put its device back; the lists show what the JACK device offers.
    EXPECT_EQ(component.getInputList().getText(), "system");
    EXPECT_EQ(component.getInputList().getItemText(0), "None");
    EXPECT_EQ(itemTexts(component.getSampleRateList()), (std::vector<juce::String>{"48000 Hz"}));
    EXPECT_EQ(component.getSampleRateList().getSelectedId(), 48000);
    EXPECT_EQ(itemTexts(component.getBufferSizeList()), (std::vector<juce::String>{"256 samples (5.3 ms)"}));
    EXPECT_EQ(component.getBufferSizeList().getSelectedId(), 256);
    EXPECT_EQ(itemTexts(component.getMeterSettingsList()), (std::vector<juce::String>{"None", "Studio"}));
    EXPECT_EQ(component.getMeterSettingsList().getText(), "Studio");
    EXPECT_EQ(component.getDisplayNameEditor().getText(), "JACK inputs");
    EXPECT_EQ(component.getMeterList().getNumberOfInputs(), 8);
    EXPECT_EQ(component.getAudioDeviceInfo().deviceID, rig.info.deviceID);
    ASSERT_EQ(component.getAudioDeviceInfo().meters.size(), 2u);
    EXPECT_EQ(component.getMeterList().getChannelType(1, 1), CT::centre);
    EXPECT_NE(rig.deviceManager.getCurrentAudioDevice(), nullptr);

    // The audio callback meters nothing while the window is open.
    testing_support::pumpFor(300ms);
    const uint64_t paused = source->sampleClock.load();
    testing_support::pumpFor(1000ms);
    EXPECT_EQ(source->sampleClock.load(), paused);
    dialog_test::writePng(*rig.dialog, "audio-device-settings.png");

    // Return (OK on an unchanged set-up) closes it without saving, and the meters move again.
    rig.dialog->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(rig.closed());
    EXPECT_TRUE(pumpUntil([&] { return source->sampleClock.load() > paused; }, 10s));
    EXPECT_EQ(openAlert(), nullptr);
}

TEST(AudioDeviceSetupGuiTest, anotherInputEmptiesTheMetersAndMakesAnotherSystem)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    auto& component = rig.open();
    ASSERT_EQ(component.getAudioDeviceInfo().meters.size(), 2u);

    // "None" opens no input: the device keeps only its outputs, and no error is shown.
    component.getInputList().setSelectedId(-1, juce::sendNotificationSync);
    EXPECT_TRUE(rig.deviceManager.getAudioDeviceSetup().inputDeviceName.isEmpty());
    EXPECT_TRUE(component.getAudioDeviceInfo().meters.empty());
    const DeviceID none = component.getAudioDeviceInfo().deviceID;
    EXPECT_NE(none, rig.info.deviceID);
    EXPECT_EQ(component.getAudioDeviceInfo().numberOfChannels, 0);
    testing_support::pumpFor(200ms);
    EXPECT_EQ(component.getMeterSettingsList().getSelectedId(), 1) << "the settings list says None";
    EXPECT_EQ(openAlert(), nullptr);

    const int system = component.getInputList().indexOfItemId(1) >= 0 ? 1 : 0;
    ASSERT_EQ(component.getInputList().getItemText(1), "system");
    component.getInputList().setSelectedId(system, juce::sendNotificationSync);
    EXPECT_EQ(rig.deviceManager.getAudioDeviceSetup().inputDeviceName, "system");
    EXPECT_EQ(component.getAudioDeviceInfo().numberOfChannels, 8);
    EXPECT_NE(component.getAudioDeviceInfo().deviceID, none);
    EXPECT_NE(component.getAudioDeviceInfo().deviceID, rig.info.deviceID);
}

TEST(AudioDeviceSetupGuiTest, newDeleteAndDefaultMeter)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    auto& component = rig.open();
    const auto& meters = component.getAudioDeviceInfo().meters;

    // A new meter is numbered and meters the first input no meter has (Kick and Snare have
    // inputs 1 and 2), never an input that is not there.
    component.newMeter();
    ASSERT_EQ(meters.size(), 3u);
    EXPECT_EQ(meters[2].name, "Meter 1");
    EXPECT_EQ(meters[2].channelMapping, (AudioDeviceMeterInfo::ChannelMapping{{2, CT::centre}}));
    EXPECT_EQ(component.getMeterList().getChannelType(2, 2), CT::centre);
    component.newMeter();
    EXPECT_EQ(meters[3].name, "Meter 2");
    EXPECT_EQ(component.getMeterList().getChannelType(3, 3), CT::centre);

    component.defaultMeter();
    ASSERT_EQ(meters.size(), 8u);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(meters[static_cast<size_t>(i)].name, "Meter " + std::to_string(i + 1));
        EXPECT_EQ(meters[static_cast<size_t>(i)].channelMapping,
                  (AudioDeviceMeterInfo::ChannelMapping{{i, CT::centre}}));
        EXPECT_EQ(component.getMeterList().getChannelType(i, i), CT::centre);
    }
    rig.settings.settings.setValue("DefaultMeterName", "Input ");
    component.defaultMeter();
    EXPECT_EQ(meters.back().name, "Input 8");

    // With every input metered a new meter is parked; a channel placed in the list reaches
    // the meter's mapping when the list is read back.
    component.newMeter();
    component.newMeter();
    ASSERT_EQ(meters.size(), 10u);
    EXPECT_EQ(meters[9].name, "Input 10");
    EXPECT_EQ(meters[9].channelMapping, (AudioDeviceMeterInfo::ChannelMapping{{0, CT::unknown}}));
    auto& table = component.getMeterList().getTable();
    table.updateContent();
    table.scrollToEnsureRowIsOnscreen(9);
    auto* cell = component.getMeterList().getChannelCell(9, 3 + 8);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->getText(), "M");
    component.getMeterList().placeChannels(9, 5);
    component.updateChannelMappingFromList();
    EXPECT_EQ(meters[9].channelMapping, (AudioDeviceMeterInfo::ChannelMapping{{5, CT::centre}}));

    const auto kept = meters[1].pluginID;
    table.selectRow(0);
    table.selectRow(2, false, false);
    component.deleteMeter();
    ASSERT_EQ(meters.size(), 8u);
    EXPECT_EQ(meters[0].pluginID, kept);
    EXPECT_EQ(meters[0].name, "Input 2");
    EXPECT_EQ(meters[1].name, "Input 4");
    component.deleteMeter(); // nothing selected: nothing goes
    EXPECT_EQ(meters.size(), 8u);
}

TEST(AudioDeviceSetupGuiTest, okWithoutChangesAsksNothingAndKeepsTheSetUp)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    auto& component = rig.open();
    component.ok();
    ASSERT_TRUE(rig.closed());
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo(), rig.info);
}

// The set-up's JACK server killed before the window opens, or not running when the set-up was
// applied (a start before the server's): no device can tell its rate, buffer size or inputs,
// so the window shows and keeps the set-up's. OK without a change asks nothing; a meter
// renamed is saved with the device as it was, the device stays gone (the meters wait for it)
// and is metered again once the server is back.
void keepsTheSetUpWhileTheDeviceIsGone(bool appliedWithoutServer)
{
    SetupRig rig(appliedWithoutServer);
    if (!appliedWithoutServer)
    {
        ASSERT_TRUE(rig.jackOpen) << rig.server.output();
        ASSERT_TRUE(rig.server.kill(SIGKILL));
    }
    ASSERT_TRUE(pumpUntil([&] { return rig.meterMgr.isDeviceGone(); }, 5s));
    const auto fileBefore = rig.settingsFile.loadFileAsString();

    const auto openWhileGone = [&]() -> AudioDeviceSetupComponent&
    {
        auto& component = rig.open();
        // The device's error comes first; answered, the window shows the set-up's device.
        juce::AlertWindow* error = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (error = openAlert()) != nullptr; }, 5s));
        if (error != nullptr)
        {
            EXPECT_EQ(error->getName(), "Error when trying to open audio device!");
            error->exitModalState(1);
            pumpUntil([] { return openAlert() == nullptr; }, 2s);
        }
        EXPECT_EQ(component.getInputList().getText(), "system");
        EXPECT_EQ(component.getSampleRateList().getText(), "48000 Hz");
        EXPECT_EQ(component.getBufferSizeList().getText(), "256 samples (5.3 ms)");
        EXPECT_EQ(component.getMeterList().getNumberOfInputs(), 8);
        EXPECT_EQ(component.getMeterList().getChannelType(1, 1), CT::centre);
        EXPECT_EQ(component.getAudioDeviceInfo().audioDeviceName, "system");
        EXPECT_EQ(component.getAudioDeviceInfo().numberOfChannels, 8);
        return component;
    };

    openWhileGone().ok();
    ASSERT_TRUE(rig.closed());
    EXPECT_EQ(openAlert(), nullptr) << "asked to store an unchanged set-up";
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo(), rig.info);
    EXPECT_EQ(rig.settingsFile.loadFileAsString(), fileBefore);

    auto& component = openWhileGone();
    if (!appliedWithoutServer)
        dialog_test::writePng(*rig.dialog, "audio-device-settings-device-gone.png");
    auto* name = dynamic_cast<EditableTextCustomComponent*>(
        component.getMeterList().getTable().getCellComponent(AudioDeviceMeterList::kNameColumn, 1));
    ASSERT_NE(name, nullptr);
    name->setText("Snare Top", juce::dontSendNotification);
    name->textWasEdited();
    component.ok();
    juce::AlertWindow* question = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (question = openAlert()) != nullptr; }, 5s));
    ASSERT_EQ(question->getName(), "Save Audio Device Information");
    question->triggerButtonClick("Save");
    ASSERT_TRUE(rig.closed());

    AudioDeviceInfo expected = rig.info;
    expected.meters[1].name = "Snare Top";
    AudioDeviceInfo written;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(rig.settingsFile, written));
    EXPECT_EQ(written, expected);
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo(), expected);
    testing_support::pumpFor(1500ms);
    EXPECT_TRUE(rig.meterMgr.isDeviceGone()) << "the saved set-up wants no device";

    ASSERT_TRUE(rig.server.restart()) << rig.server.output();
    EXPECT_TRUE(pumpUntil([&] { return !rig.meterMgr.isDeviceGone(); }, 3s))
        << "not taken within 3 s of the server's return";
    LevelMeterSource* source = rig.firstSource();
    const uint64_t before = source->sampleClock.load();
    EXPECT_TRUE(pumpUntil([&] { return source->sampleClock.load() > before; }, 5s)) << "not metered";
}

TEST(AudioDeviceSetupGuiTest, whileTheDeviceIsGoneTheWindowKeepsItsSetUpAndSavesNoBlank)
{
    for (const bool appliedWithoutServer : {false, true})
    {
        SCOPED_TRACE(appliedWithoutServer ? "applied without the server" : "the server killed");
        keepsTheSetUpWhileTheDeviceIsGone(appliedWithoutServer);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(AudioDeviceSetupGuiTest, saveWritesTheFileAndRebuildsTheConfigurationsAudioSystem)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    auto& component = rig.open();
    auto* name = dynamic_cast<EditableTextCustomComponent*>(
        component.getMeterList().getTable().getCellComponent(AudioDeviceMeterList::kNameColumn, 1));
    ASSERT_NE(name, nullptr);
    name->setText("Snare Top", juce::dontSendNotification);
    name->textWasEdited();
    component.getMeterList().placeChannels(0, 0); // no change: input 0 is assigned already
    component.getDisplayNameEditor().setText("Desk");
    // The third meter, new (on input 3, the first free one), moved onto input 5.
    component.newMeter();
    component.getMeterList().getTable().updateContent();
    component.getMeterList().getChannelCell(2, 3 + 2)->setChannel(CT::unknown);
    component.getMeterList().placeChannels(2, 4);

    component.ok();
    juce::AlertWindow* question = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (question = openAlert()) != nullptr; }, 5s));
    EXPECT_EQ(question->getName(), "Save Audio Device Information");
    EXPECT_TRUE(question->isAlwaysOnTop()) << "the question would go under the window";
    EXPECT_NE(rig.dialog, nullptr) << "the window went before the answer";
    dialog_test::writePng(*question, "audio-device-save-question.png");
    question->triggerButtonClick("Save");
    ASSERT_TRUE(pumpUntil([&] { return rig.meterMgr.getAudioDeviceInfo().displayName == "Desk"; }, 5s));
    ASSERT_TRUE(rig.closed());

    AudioDeviceInfo written;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(rig.settingsFile, written));
    EXPECT_EQ(written, rig.meterMgr.getAudioDeviceInfo());
    EXPECT_EQ(written.deviceID, rig.info.deviceID);
    ASSERT_EQ(written.meters.size(), 3u);
    EXPECT_EQ(written.meters[1].name, "Snare Top");
    EXPECT_EQ(written.meters[2].channelMapping, (AudioDeviceMeterInfo::ChannelMapping{{4, CT::centre}}));
    EXPECT_EQ(rig.settings.settings.getValue("LastAudioDeviceSettings", {}),
              rig.settingsFile.getFullPathName());
    // The system shown is remembered, under its new name: the next start shows it again.
    EXPECT_EQ(RememberedSystems::read(rig.settings.settings),
              (std::vector<std::pair<DeviceID, std::string>>{{rig.info.deviceID, "Desk"}}));

    Device* audio = rig.configuration.getDevice(rig.info.deviceID);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->getName(), "Desk");
    EXPECT_EQ(audio->getKind(), 2u);
    ASSERT_EQ(audio->getPlugins().size(), 3u);
    EXPECT_EQ(rig.configuration.getPlugin(written.meters[1].pluginID)->getName(), "Snare Top");
    EXPECT_EQ(rig.configuration.getPlugin(written.meters[2].pluginID)->getLevelSource()->channelMap,
              written.meters[2].channelMapping);
    ASSERT_NE(rig.meterMgr.getSource(), nullptr);
    EXPECT_EQ(rig.meterMgr.getSource()->getLevelMeterSources().size(), 3u);
}

// Another input makes another system, on no settings file ("None"): OK asks for a new
// file at once (there is none to overwrite) and writes there the set-up it applies.
TEST(AudioDeviceSetupGuiTest, withNoSettingsFileOkSavesAsAtOnceTheSetUpItApplies)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    const juce::File chosen = rig.folder.file("Other");
    int asked = 0;
    // The first choice is cancelled (as by Escape), the second one names the file.
    AudioDeviceSettingsFolder::chooser() =
        [chosen, &asked](const juce::File&, std::function<void(const juce::File&)> done)
    {
        ++asked;
        done(asked == 1 ? juce::File() : chosen);
    };

    auto& component = rig.open();
    component.getInputList().setSelectedId(-1, juce::sendNotificationSync);
    component.getInputList().setSelectedId(1, juce::sendNotificationSync);
    component.defaultMeter();
    pumpUntil([&] { return component.getMeterSettingsList().getSelectedId() == 1; }, 5s);
    ASSERT_EQ(component.getMeterSettingsList().getText(), "None");
    component.ok();
    // Cancelled: back in the window with the set-up as it was, nothing taken.
    testing_support::pumpFor(200ms);
    EXPECT_EQ(asked, 1);
    ASSERT_NE(rig.dialog, nullptr) << "the cancelled choice dropped the set-up";
    EXPECT_EQ(component.getAudioDeviceInfo().meters.size(), 8u);
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo(), rig.info);
    component.ok();
    const juce::File file = rig.folder.file("Other.xml");
    ASSERT_TRUE(pumpUntil([&] { return file.existsAsFile(); }, 5s));
    EXPECT_TRUE(rig.closed());
    EXPECT_EQ(openAlert(), nullptr) << "a question about overwriting a file that is not there";
    EXPECT_EQ(asked, 2);
    AudioDeviceSettingsFolder::chooser() = nullptr;

    AudioDeviceInfo written;
    ASSERT_TRUE(AudioDeviceInfoSerializer::deserialize(file, written));
    EXPECT_EQ(written, rig.meterMgr.getAudioDeviceInfo());
    EXPECT_NE(written.deviceID, rig.info.deviceID);
    EXPECT_EQ(written.meters.size(), 8u);
    EXPECT_EQ(rig.settings.settings.getValue("LastAudioDeviceSettings", {}), file.getFullPathName());
    // The configuration holds the new system only, and so do the remembered systems.
    EXPECT_EQ(rig.configuration.getDevices(), std::vector<DeviceID>{written.deviceID});
    const auto remembered = RememberedSystems::read(rig.settings.settings);
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].first, written.deviceID);
}

TEST(AudioDeviceSetupGuiTest, settingsFileNamesAreLegal)
{
    TempDirectory folder;
    EXPECT_EQ(AudioDeviceSettingsFolder::fileForName(folder.get(), "In/Out: A*B").getParentDirectory(),
              folder.get());
    EXPECT_EQ(AudioDeviceSettingsFolder::fileForName(folder.get(), "In/Out: A*B").getFileName(),
              "InOut AB.xml");
    EXPECT_EQ(AudioDeviceSettingsFolder::fileForName(folder.get(), "..").getFileName(), "Audio Device.xml");
    EXPECT_EQ(AudioDeviceSettingsFolder::fileForName(folder.get(), "").getFileName(), "Audio Device.xml");
}

// Real input: a click on "New Meter" adds a meter, a drag moves a channel; Return is OK (the
// question comes, the window stays beneath it), Escape on the question cancels it (no Save
// As, nothing stored) and Escape on the window closes it, storing nothing.
TEST(AudioDeviceSetupGuiTest, aClickOnNewMeterThenReturnAndEscapeThroughTheXServer)
{
    if (!testing_support::XDriver::available())
        GTEST_SKIP() << "needs an X display and xdotool";
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    auto& component = rig.open();
    testing_support::pumpFor(300ms);
    juce::TextButton* newMeter = nullptr;
    for (auto* child : component.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child);
            button != nullptr && button->getButtonText() == "New Meter")
            newMeter = button;
    ASSERT_NE(newMeter, nullptr);
    ASSERT_TRUE(dialog_test::clickAt(*newMeter, newMeter->getLocalBounds().getCentre()));
    ASSERT_TRUE(pumpUntil([&] { return component.getAudioDeviceInfo().meters.size() == 3u; }, 5s));

    // Kick's channel, selected by a click, dragged by hand from input 1 onto input 4.
    auto& list = component.getMeterList();
    auto* input1 = list.getChannelCell(0, 3);
    auto* input4 = list.getChannelCell(0, 6);
    ASSERT_TRUE(input1 != nullptr && input4 != nullptr);
    ASSERT_TRUE(dialog_test::clickAt(*input1, {14, 14}));
    ASSERT_TRUE(pumpUntil([&] { return input1->isSelected(); }, 5s));
    ASSERT_TRUE(dialog_test::dragBetween(*input1, *input4));
    EXPECT_TRUE(pumpUntil([&] { return list.getChannelType(0, 3) == CT::centre; }, 5s));
    EXPECT_EQ(list.getChannelType(0, 0), CT::unknown);
    EXPECT_FALSE(input1->isSelected());
    int chosen = 0;
    AudioDeviceSettingsFolder::chooser() = [&chosen](const juce::File&,
                                                     std::function<void(const juce::File&)>) { ++chosen; };
    const auto before = rig.settingsFile.loadFileAsString();

    ASSERT_TRUE(dialog_test::pressKey(*rig.dialog, "Return"));
    juce::AlertWindow* question = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (question = openAlert()) != nullptr; }, 5s)) << "Return is not OK";
    EXPECT_EQ(question->getName(), "Save Audio Device Information");
    EXPECT_NE(rig.dialog, nullptr);
    ASSERT_TRUE(dialog_test::pressKey(*question, "Escape"));
    EXPECT_TRUE(pumpUntil([] { return openAlert() == nullptr; }, 5s)) << "Escape did not answer";
    testing_support::pumpFor(200ms);
    EXPECT_EQ(chosen, 0) << "Escape on the question started a Save As";
    EXPECT_EQ(rig.settingsFile.loadFileAsString(), before);
    ASSERT_NE(rig.dialog, nullptr) << "Escape on the question dropped the set-up";
    EXPECT_EQ(component.getAudioDeviceInfo().meters.size(), 3u);

    ASSERT_TRUE(dialog_test::pressKey(*rig.dialog, "Escape"));
    EXPECT_TRUE(rig.closed()) << "Escape did not close the window";
    testing_support::pumpFor(200ms);
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo(), rig.info) << "a cancelled window saves nothing";
    EXPECT_EQ(rig.settingsFile.loadFileAsString(), before);
    EXPECT_EQ(chosen, 0);
    AudioDeviceSettingsFolder::chooser() = nullptr;
}

// A settings file chosen in the list and confirmed unchanged is used as it is: no question,
// it becomes the last file, and its system replaces the configuration's audio system.
TEST(AudioDeviceSetupGuiTest, anUnchangedChosenFileIsAppliedWithoutAQuestion)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    AudioDeviceInfo other = jackSetUp();
    other.displayName = "Booth";
    other.meters = {monoMeter("Talkback", 7)};
    const auto otherFile = rig.folder.file("Booth.xml");
    ASSERT_TRUE(AudioDeviceInfoSerializer::serialize(other, otherFile));

    auto& component = rig.open();
    auto& list = component.getMeterSettingsList();
    EXPECT_EQ(itemTexts(list), (std::vector<juce::String>{"None", "Booth", "Studio"}));
    list.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(component.isSettingsLoaded());
    EXPECT_EQ(component.getDisplayNameEditor().getText(), "Booth");
    ASSERT_EQ(component.getAudioDeviceInfo().meters.size(), 1u);
    EXPECT_EQ(component.getMeterList().getChannelType(0, 7), CT::centre);

    component.ok();
    ASSERT_TRUE(rig.closed());
    testing_support::pumpFor(200ms);
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(rig.settings.settings.getValue("LastAudioDeviceSettings", {}), otherFile.getFullPathName());
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo(), other);
    EXPECT_EQ(rig.configuration.getDevices(), std::vector<DeviceID>{other.deviceID});
    EXPECT_EQ(rig.configuration.getDevice(other.deviceID)->getName(), "Booth");
}

// Escape on the question cancels it: nothing stored, no Save As, back in the window. A Save
// As name whose ".xml" file exists is replaced only after a second question is agreed to;
// the set-up is taken once it is stored: a save cancelled at that question changes nothing
// and leaves the window open with the edits, from which the next OK stores them.
TEST(AudioDeviceSetupGuiTest, escapeCancelsAndAnExistingFileIsReplacedOnlyWhenAgreed)
{
    SetupRig rig;
    ASSERT_TRUE(rig.jackOpen) << rig.server.output();
    const juce::File chosen = rig.folder.file("Studio");
    int asked = 0;
    AudioDeviceSettingsFolder::chooser() =
        [chosen, &asked](const juce::File&, std::function<void(const juce::File&)> done)
    {
        ++asked;
        done(chosen);
    };
    const auto before = rig.settingsFile.loadFileAsString();

    auto& component = rig.open();
    component.getDisplayNameEditor().setText("Renamed");
    component.ok();
    juce::AlertWindow* question = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (question = openAlert()) != nullptr; }, 5s));
    EXPECT_TRUE(
        static_cast<juce::Component*>(question)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(pumpUntil([] { return openAlert() == nullptr; }, 5s));
    testing_support::pumpFor(200ms);
    EXPECT_EQ(asked, 0) << "Escape started a Save As";
    EXPECT_EQ(rig.settingsFile.loadFileAsString(), before);
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo().displayName, rig.info.displayName);
    ASSERT_NE(rig.dialog, nullptr) << "Escape dropped the edited set-up";

    // Save As: "Studio.xml" exists, the overwrite question comes, and "Cancel" keeps the file.
    component.ok();
    ASSERT_TRUE(pumpUntil([&] { return (question = openAlert()) != nullptr; }, 5s));
    question->triggerButtonClick("Save As");
    juce::AlertWindow* overwrite = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (overwrite = openAlert()) != nullptr && overwrite != question; }, 5s));
    overwrite->triggerButtonClick("Cancel");
    testing_support::pumpFor(200ms);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rig.settingsFile.loadFileAsString(), before);
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo().displayName, rig.info.displayName)
        << "a set-up whose save was cancelled was taken";
    ASSERT_NE(rig.dialog, nullptr) << "the cancelled save dropped the edited set-up";

    // Once more from the same window, agreeing this time.
    auto& again = component;
    again.getDisplayNameEditor().setText("Renamed again");
    again.ok();
    ASSERT_TRUE(pumpUntil([&] { return (question = openAlert()) != nullptr; }, 5s));
    question->triggerButtonClick("Save As");
    ASSERT_TRUE(pumpUntil([&] { return (overwrite = openAlert()) != nullptr && overwrite != question; }, 5s));
    overwrite->triggerButtonClick("Overwrite");
    AudioDeviceInfo written;
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            written = {};
            return AudioDeviceInfoSerializer::deserialize(rig.settingsFile, written) &&
                   written.displayName == "Renamed again";
        },
        5s));
    EXPECT_EQ(written.deviceID, rig.meterMgr.getAudioDeviceInfo().deviceID);
    EXPECT_EQ(rig.meterMgr.getAudioDeviceInfo().displayName, "Renamed again");
    EXPECT_TRUE(rig.closed());
    AudioDeviceSettingsFolder::chooser() = nullptr;
}

namespace
{
// Counts the device manager's change messages. Past a bound it closes the dialog, which
// ends a chain of messages that would otherwise never let the message thread go.
struct ChangeWatch : juce::ChangeListener
{
    explicit ChangeWatch(juce::AudioDeviceManager& m, std::function<void()> stop) : manager(m), stopAll(stop)
    {
        manager.addChangeListener(this);
    }
    ~ChangeWatch() override { manager.removeChangeListener(this); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        if (++count == kBound)
            stopAll();
    }
    static constexpr int kBound = 40;
    juce::AudioDeviceManager& manager;
    std::function<void()> stopAll;
    int count = 0;
};
} // namespace

// A first start: the JACK type current and no device open, with no JACK server or with a
// server whose device nobody opened yet. The dialog shows "None" and settles: opening it
// re-opens the device once, and refilling its lists from the device manager is no choice of
// the user that would re-open the device again (and again). Return and OK then close it.
TEST(AudioDeviceSetupGuiTest, opensOnNoDeviceAndSettlesWithAndWithoutAJackServer)
{
    for (const bool withServer : {false, true})
    {
        SCOPED_TRACE(withServer ? "with a JACK server" : "without a JACK server");
        std::unique_ptr<JackTestServer> server;
        if (withServer)
        {
            server = std::make_unique<JackTestServer>();
            ASSERT_TRUE(server->ready()) << server->output();
        }
        else
            ::setenv("JACK_DEFAULT_SERVER", "tessel_no_such_server", 1);
        TempDirectory folder;
        BridgeSettingsFile settings;
        // OK on a changed set-up with no settings file asks for a new file: cancelled here,
        // which leaves the window open; Escape then closes it.
        int asked = 0;
        AudioDeviceSettingsFolder::chooser() =
            [&asked](const juce::File&, std::function<void(const juce::File&)> done)
        {
            ++asked;
            done({});
        };
        juce::AudioDeviceManager deviceManager;
        deviceManager.getAvailableDeviceTypes();
        deviceManager.setCurrentAudioDeviceType("JACK", true);
        ASSERT_EQ(deviceManager.getCurrentAudioDevice(), nullptr);
        AudioDeviceMeterMgr meterMgr{deviceManager, nullptr};
        ConfigurationBasic configuration{&meterMgr, ".qvrcfg", settings.settings};

        juce::Component::SafePointer<AudioDeviceSetupDialog> dialog;
        ChangeWatch watch(deviceManager,
                          [&]
                          {
                              if (dialog != nullptr)
                                  delete dialog.getComponent();
                          });
        for (const bool byOk : {false, true})
        {
            SCOPED_TRACE(byOk ? "closed by OK" : "closed by Return");
            watch.count = 0;
            dialog = new AudioDeviceSetupDialog(&deviceManager, &meterMgr, &configuration, settings.settings,
                                                folder.get());
            auto& component = *dialog->getComponent();
            pumpFor(1s);
            if (dialog == nullptr)
            {
                ADD_FAILURE() << "the device was re-opened " << watch.count << " times";
                continue;
            }
            EXPECT_LE(watch.count, 4);
            if (!withServer)
            {
                EXPECT_EQ(component.getSampleRateList().getText(), "None");
            }

            asked = 0;
            if (byOk)
                component.getOkButton().triggerClick();
            else
                dialog->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
            testing_support::pumpFor(200ms);
            if (asked > 0 && dialog != nullptr)
                dialog->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
            EXPECT_TRUE(pumpUntil([&] { return dialog == nullptr; }, 5s));
            if (auto* alert = openAlert())
                alert->exitModalState(1);
            pumpUntil([] { return openAlert() == nullptr; }, 2s);
        }
    }
}

// A first start with a JACK server: the application opened no device and never initialised
// its device manager. The device chosen in the window runs with its inputs at once, and
// after OK and Save As the audio system's meters read what is played into those inputs.
TEST(AudioDeviceSetupGuiTest, aDeviceChosenAfterAFirstStartRunsAndIsMeteredAfterOk)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    TempDirectory folder;
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    deviceManager.getAvailableDeviceTypes();
    deviceManager.setCurrentAudioDeviceType("JACK", true);
    AudioDeviceMeterMgr meterMgr{deviceManager, nullptr};
    ConfigurationBasic configuration{&meterMgr, ".qvrcfg", settings.settings};
    const juce::File chosen = folder.file("New Meter Configuration");
    AudioDeviceSettingsFolder::chooser() =
        [chosen](const juce::File&, std::function<void(const juce::File&)> done) { done(chosen); };

    juce::Component::SafePointer<AudioDeviceSetupDialog> dialog = new AudioDeviceSetupDialog(
        &deviceManager, &meterMgr, &configuration, settings.settings, folder.get());
    auto& component = *dialog->getComponent();
    ASSERT_EQ(component.getInputList().getItemText(1), "system");
    component.getInputList().setSelectedId(1, juce::sendNotificationSync);
    auto* device = deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->isOpen());
    EXPECT_TRUE(device->isPlaying());
    EXPECT_EQ(component.getAudioDeviceInfo().numberOfChannels, 8) << "the inputs the device runs with";

    component.defaultMeter();
    component.ok();
    EXPECT_TRUE(pumpUntil([&] { return dialog == nullptr; }, 5s));
    ASSERT_TRUE(pumpUntil([&] { return folder.file("New Meter Configuration.xml").existsAsFile(); }, 5s));
    EXPECT_EQ(openAlert(), nullptr);
    AudioDeviceSettingsFolder::chooser() = nullptr;

    const auto& applied = meterMgr.getAudioDeviceInfo();
    ASSERT_EQ(applied.meters.size(), 8u);
    ASSERT_NE(meterMgr.getSource(), nullptr);
    EXPECT_TRUE(meterMgr.getSource()->isEnabled());
    LevelMeterSource* first = configuration.getPlugin(applied.meters[0].pluginID)->getLevelSource();
    LevelMeterSource* second = configuration.getPlugin(applied.meters[1].pluginID)->getLevelSource();
    JackSignalPlayer player(server.name(), 2, 0);
    ASSERT_TRUE(player.isOpen());
    player.play(0, JackSignalPlayer::Signal::dc, -6.0f);
    player.play(1, JackSignalPlayer::Signal::dc, -30.0f);
    ASSERT_TRUE(player.connectOutput(0, bridgeInputPort(0))) << "the bridge's input 1 takes no connection";
    ASSERT_TRUE(player.connectOutput(1, bridgeInputPort(1)));
    const auto type = configuration.getBallisticsType();
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            return std::abs(first->getLevel(0, type) + 6.0f) < 0.1f &&
                   std::abs(second->getLevel(0, type) + 30.0f) < 0.1f;
        },
        20s))
        << "levels " << first->getLevel(0, type) << " and " << second->getLevel(0, type);
    meterMgr.setConfiguration(nullptr);
}

// The window shows the device that is open. With no set-up file in use (a first start, or a
// new set-up whose Save File was cancelled) it opens on no input device; a device manager whose
// set-up also names an output (JUCE's default names do) then kept a JACK client open for that
// output alone, which the Input list could only show as "None".
TEST(AudioDeviceSetupGuiTest, theWindowShowsTheDeviceThatIsOpen)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    TempDirectory folder;
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    ASSERT_EQ(openJackSystemDevice(deviceManager), "");
    AudioDeviceMeterMgr meterMgr{deviceManager, nullptr};
    ConfigurationBasic configuration{&meterMgr, ".qvrcfg", settings.settings};

    juce::Component::SafePointer<AudioDeviceSetupDialog> dialog = new AudioDeviceSetupDialog(
        &deviceManager, &meterMgr, &configuration, settings.settings, folder.get());
    auto& component = *dialog->getComponent();
    pumpFor(500ms);
    auto* open = deviceManager.getCurrentAudioDevice();
    EXPECT_EQ(component.getInputList().getText(), open != nullptr ? open->getName() : juce::String("None"))
        << (open != nullptr
                ? "a device with " + juce::String(open->getActiveInputChannels().countNumberOfSetBits()) +
                      " inputs and " + juce::String(open->getActiveOutputChannels().countNumberOfSetBits()) +
                      " outputs"
                : juce::String("no device"));

    // Choosing the server's device shows it and opens it with its inputs. JACK's active inputs
    // are the connected ports: on a busy machine the server has not yet shown the device its
    // last connections when it opens, and the device takes them on the message thread once
    // told.
    component.getInputList().setSelectedId(1, juce::sendNotificationSync);
    open = deviceManager.getCurrentAudioDevice();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(component.getInputList().getText(), open->getName());
    EXPECT_EQ(component.getAudioDeviceInfo().numberOfChannels, 8) << "the inputs the device runs with";
    const auto connectedInputs = [&]
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        return device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 0;
    };
    EXPECT_TRUE(pumpUntil([&] { return connectedInputs() == 8; }, 5s))
        << connectedInputs() << " inputs connected";
    delete dialog.getComponent();
}
