/*
 * Drives the preferences tabs and the dialog around them as real JUCE components, and checks what
 * reaches the settings, the configuration and the client manager. A tab takes its values from the
 * settings when it is built, so the tests store values first, build the tab, then work its
 * controls and read the settings back. Toggles wait for OK, Return in a field goes through the
 * message loop, and a preset applies as soon as it is selected. The manager gets a browser that
 * finds nothing, so the count of browse calls shows whether discovery was restarted.
 */
#include <gtest/gtest.h>

#include "bridge/app/AudioDevicesTab.h"
#include "bridge/app/DisplayTab.h"
#include "bridge/app/MeteringTab.h"
#include "bridge/app/SettingsDialog.h"
#include "bridge/app/SettingsTabbedComponent.h"
#include "bridge/app/SystemTab.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/MeterSettingDefaults.h"
#include "display/QVRColours.h"
#include "foundation/NetworkUtils.h"
#include "testing/Snapshot.h"

namespace
{
// A discovery table that finds nothing and counts how often the manager started browsing.
class CountingBrowser : public IQVRBonjourBrowser
{
public:
    // Takes the counter by reference because the manager owns the browser; the test could not read
    // a count kept inside it.
    explicit CountingBrowser(int& starts) : starts_(starts) {}
    bool browse(const std::string&, unsigned int) override
    {
        ++starts_;
        return true;
    }
    std::map<DeviceID, BonjourDeviceData> getAvailableDevices() override { return {}; }

private:
    // Belongs to the fixture, so the count adds up over all browsers made in one test.
    int& starts_;
};

struct PreferencesFixture : ::testing::Test
{
    // The datagram flag is static and so holds for the whole process. It goes off before a test
    // can make a manager, and the destructor sets it to true again, whatever it was before.
    PreferencesFixture()
    {
        BridgeClientMgr::sendsLocalNetworkDatagram = false;
        QVRColours::initMeterColors();
    }
    ~PreferencesFixture() override { BridgeClientMgr::sendsLocalNetworkDatagram = true; }

    BridgeSettings& settings() { return rig.settingsFile.settings; }
    // The factory captures this fixture, so a manager must not outlive it; the tests keep theirs
    // in a local variable, which is destroyed first.
    std::unique_ptr<BridgeClientMgr> makeClientMgr()
    {
        return std::make_unique<BridgeClientMgr>(settings(), [this]
                                                 { return std::make_unique<CountingBrowser>(browseStarts); });
    }

    model_test::ModelRig rig;
    int browseStarts = 0;
    juce::AudioDeviceManager deviceManager;
};

// Return in a text field reaches its handler through a posted message.
void pressReturn(juce::TextEditor& editor)
{
    // Calling the editor directly needs no keyboard focus, so the fields of a tab that is on no
    // window can be tested too.
    editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

// Returns a reference into the static gradient table. An id that is not in the table makes at()
// throw, which fails the test.
const juce::ValueTree& builtInGradient(unsigned id)
{
    return std::get<2>(QVRColours::gradientDefinitions_.at(id));
}
} // namespace

//==============================================================================
// Display tab

TEST_F(PreferencesFixture, theDisplayTabShowsStoredValuesAndOKCorrectsThoseWithoutAnItem)
{
    struct Case
    {
        int storedRows, storedSpacing;
        int shownRows, shownSpacing; // 0: no selection
        // What the settings hold after OK, with the boxes left as they opened.
        int okRows, okSpacing;
    };
    // In the second row neither 8 rows nor spacing 4 has an item: both boxes open empty, and OK
    // stores 0 and 2. In the third row spacing 7 already opens on item 2, while rows 0 shows no
    // selection and stays 0.
    const Case cases[] = {{3, 1, 3, 1, 3, 1}, {8, 4, 0, 0, 0, 2}, {0, 7, 0, 2, 0, 2}, {5, 3, 5, 3, 5, 3}};
    for (const auto& c : cases)
    {
        settings().setValue("RowsToDisplay", c.storedRows);
        settings().setValue("SpacingBetweenMeters", c.storedSpacing);
        DisplayTab tab(settings(), SettingsTabbedComponent::kControlMask);
        EXPECT_EQ(tab.getRowsComboBox().getSelectedId(), c.shownRows) << c.storedRows;
        EXPECT_EQ(tab.getSpacingComboBox().getSelectedId(), c.shownSpacing) << c.storedSpacing;
        tab.handleOKButton();
        // The fallback of -1 tells a missing key from a stored 0.
        EXPECT_EQ(settings().getIntValue("RowsToDisplay", -1), c.okRows) << c.storedRows;
        EXPECT_EQ(settings().getIntValue("SpacingBetweenMeters", -1), c.okSpacing) << c.storedSpacing;
    }
}

TEST_F(PreferencesFixture, displayTogglesApplyOnlyOnOKWhileReturnInAFieldAppliesAtOnce)
{
    DisplayTab tab(settings(), SettingsTabbedComponent::kControlMask);
    EXPECT_EQ(tab.getPeakLevelEditor().getText(), "-6") << "the one default of the peak level";
    EXPECT_EQ(tab.getMetersPerRowEditor().getText(), "0");

    tab.getUniverseViewToggle().setToggleState(true, juce::sendNotification);
    tab.getPeakLevelEditor().setText("-20");
    pressReturn(tab.getPeakLevelEditor());
    EXPECT_FALSE(settings().getBoolValue("UseUniversalMeterComponent", false)) << "a toggle waits for OK";
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("DisplayPopOverPeakLevel", 0.0), -20.0);

    tab.getMetersPerRowEditor().setText("letters");
    pressReturn(tab.getMetersPerRowEditor());
    // The field showed 0 before as well; reading 0 and not the fallback -1 proves that Return
    // wrote it.
    EXPECT_EQ(settings().getIntValue("MetersPerRowUniverseView", -1), 0);

    tab.getMetersPerRowEditor().setText("6");
    tab.getOneSystemPerRowToggle().setToggleState(true, juce::sendNotification);
    tab.getPopOverToggle().setToggleState(true, juce::sendNotification);
    // OK takes the 6 straight from the field, without a Return, together with the three toggles.
    // The -20 that Return stored earlier must survive it.
    tab.handleOKButton();
    EXPECT_TRUE(settings().getBoolValue("UseUniversalMeterComponent", false));
    EXPECT_TRUE(settings().getBoolValue("DevicePerRow", false));
    EXPECT_TRUE(settings().getBoolValue("DisplayPopOver", false));
    EXPECT_EQ(settings().getIntValue("MetersPerRowUniverseView", -1), 6);
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("DisplayPopOverPeakLevel", 0.0), -20.0);
}

// A corrected field shows what was stored, by Return and by OK alike: the value in force,
// not the text that was typed.
TEST_F(PreferencesFixture, aCorrectedFieldShowsTheValueInForce)
{
    auto mgr = makeClientMgr();
    struct Case
    {
        const char* field;
        juce::String typed;
        juce::String shown;
    };
    // The peak level is cut to -100 to 0, so -150 becomes -100 and 3 becomes 0, and text without a
    // number gives 0. A negative meter count is not corrected: -2 stays. A name of 31 characters
    // falls back to the default, and the blank at the end of a name is kept.
    const Case cases[] = {
        {"peak level", "-150", "-100"},   {"peak level", "3", "0"},
        {"peak level", "-6dB", "-6"},     {"peak level", "loud", "0"},
        {"meters per row", "abc", "0"},   {"meters per row", "4 rows", "4"},
        {"meters per row", "-2", "-2"},   {"meter name", juce::String::repeatedString("a", 31), "Meter "},
        {"meter name", "Desk ", "Desk "},
    };
    // The settings are not reset between cases, so each tab opens on what the case before it
    // stored; setText replaces that before anything is applied.
    for (const bool byReturn : {true, false})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.field) + " \"" + c.typed + "\"" + (byReturn ? " Return" : " OK"));
            DisplayTab display(settings(), SettingsTabbedComponent::kControlMask);
            AudioDevicesTab audio(settings(), *mgr, SettingsTabbedComponent::kControlMask);
            // As a juce::String the comparisons below go by text; on the const char* they would
            // compare addresses.
            const juce::String field = c.field;
            auto& editor = field == "peak level"       ? display.getPeakLevelEditor()
                           : field == "meters per row" ? display.getMetersPerRowEditor()
                                                       : audio.getDefaultMeterNameEditor();
            editor.setText(c.typed);
            // Return goes to the editor itself, but OK must go to the tab that owns the field,
            // since the two tabs are built separately here.
            if (byReturn)
                pressReturn(editor);
            else if (field == "meter name")
                audio.handleOKButton();
            else
                display.handleOKButton();
            EXPECT_EQ(editor.getText(), c.shown);
        }
}

//==============================================================================
// Metering tab

TEST_F(PreferencesFixture, aStoredMeterTypeWithoutAPresetShowsInstantAndAppliesNothing)
{
    // Pairs of stored type and shown item id. 4 and 0 have no preset and show item 1, the same as
    // a stored 1; the other types have an item of their own.
    const std::pair<int, int> shown[] = {{4, 1}, {1, 1}, {2, 2}, {8, 3}, {128, 4}, {64, 5}, {32, 6}, {0, 1}};
    for (const auto& [stored, id] : shown)
    {
        settings().setValue("BallisticsType", stored);
        MeteringTab tab(settings(), &rig.config, SettingsTabbedComponent::kControlMask);
        EXPECT_EQ(tab.getPresetsComboBox().getSelectedId(), id) << stored;
        EXPECT_EQ(settings().getIntValue("BallisticsType", -1), stored) << "showing applies nothing";
    }
}

TEST_F(PreferencesFixture, theK14PresetRewritesSettingsScaleAndEveryPluginColour)
{
    // Two systems with one plugin each, so a preset that recoloured just the first system or the
    // first plugin would fail.
    rig.config.addDevice(model_test::ModelRig::deviceId(1), "Stage");
    rig.config.addDevice(model_test::ModelRig::deviceId(2), "Booth");
    auto* first = rig.addPlugin(1, 1, "Kick");
    auto* second = rig.addPlugin(2, 2, "Snare");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // These four start with values other than the preset's, for example PeakHold 5 against 2, so
    // the checks below cannot pass on what was there before.
    settings().setValue("UseSegmentedMeters", true);
    settings().setValue("ShowMeterValueDisplay", false);
    settings().setValue("PeakHold", 5);
    settings().setValue("BallisticsType", 2);

    MeteringTab tab(settings(), &rig.config, SettingsTabbedComponent::kControlMask);
    // Item 5 is the one shown for a stored 64. The synchronous notification means the preset has
    // been applied when the call returns.
    tab.getPresetsComboBox().setSelectedId(5, juce::sendNotificationSync);

    EXPECT_EQ(settings().getIntValue("BallisticsType", -1), 64);
    EXPECT_EQ(settings().getIntValue("MarkIncrements", -1), 10);
    EXPECT_EQ(settings().getIntValue("PeakHold", -1), 2);
    EXPECT_EQ(settings().getIntValue("ClipIndicator", -1), 2);
    // Each fallback is the opposite of the expected value, so a key that was never written fails
    // the check.
    EXPECT_FALSE(settings().getBoolValue("UseSegmentedMeters", true));
    EXPECT_TRUE(settings().getBoolValue("ShowMeterValueDisplay", false));
    EXPECT_TRUE(settings().getBoolValue("ChannelLabelOnBottom", false));

    std::vector<TickMarkData> marks;
    rig.config.getMeterScaling(marks);
    EXPECT_EQ(marks, MeterSettingDefaults::getDbMarks(64ull));
    EXPECT_NE(marks, MeterSettingDefaults::getDbMarks(2ull)) << "the K-14 scale differs from the peak one";

    for (auto* plugin : {first, second})
        EXPECT_TRUE(compare(plugin->getMeterColor(), builtInGradient(8))) << "the K-14 gradient";

    // Choosing the entry already shown applies nothing.
    settings().setValue("BallisticsType", 1);
    // The box still shows item 5, so this selection is no change. Had the preset run again, the 1
    // stored behind the tab's back would be 64.
    tab.getPresetsComboBox().setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(settings().getIntValue("BallisticsType", -1), 1);
}

TEST_F(PreferencesFixture, aPresetWithoutSystemsStillWritesSettingsAndScale)
{
    MeteringTab tab(settings(), &rig.config, SettingsTabbedComponent::kControlMask);
    // Item 3 stands for type 8. No system was added, so there is no plugin to colour, and the
    // settings and the scale must be written all the same.
    tab.getPresetsComboBox().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(settings().getIntValue("BallisticsType", -1), 8);
    std::vector<TickMarkData> marks;
    rig.config.getMeterScaling(marks);
    EXPECT_EQ(marks, MeterSettingDefaults::getDbMarks(8ull));
}

//==============================================================================
// System and Audio Devices tabs

TEST_F(PreferencesFixture, theInterfaceListOffersEveryAddressOnceAndSelectsTheStoredOne)
{
    auto mgr = makeClientMgr();
    settings().setValue("IPAddress", "10.250.250.250"); // no address of this machine
    SystemTab tab(settings(), *mgr);
    auto& box = tab.getInterfaceComboBox();
    EXPECT_EQ(box.getItemText(0), "Any/All");
    EXPECT_EQ(box.getItemText(box.getNumItems() - 1), "Local - 127.0.0.1");
    // A stored address without an item falls back to the first entry.
    EXPECT_EQ(box.getText(), "Any/All");
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add(box.getItemText(i));
    EXPECT_FALSE(items.contains("127.0.0.1"));
    EXPECT_FALSE(items.contains("0.0.0.0"));
    for (const auto& [adaptor, address] : listNetworkInterfaces())
    {
        // A default IPAddress is 0.0.0.0. It and the loopback address are left out here because
        // the list offers them under their labels instead.
        if (address != juce::IPAddress() && address.toString() != "127.0.0.1")
        {
            EXPECT_TRUE(items.contains(address.toString())) << adaptor;
        }
    }
    EXPECT_EQ(tab.getVersionLabel().getText(), "3.0.5.0");

    settings().setValue("IPAddress", "127.0.0.1");
    // A second tab is needed because the first one read the settings when it was built.
    SystemTab local(settings(), *mgr);
    EXPECT_EQ(local.getInterfaceComboBox().getText(), "Local - 127.0.0.1");
}

TEST_F(PreferencesFixture, okRestartsDiscoveryOnlyWhenTheInterfaceChanged)
{
    // Stored before the manager is made, so that it starts on the same interface the first tab
    // will show.
    settings().setValue("IPAddress", "0.0.0.0");
    auto mgr = makeClientMgr();
    mgr->start();
    ASSERT_EQ(browseStarts, 1);

    {
        SystemTab unchanged(settings(), *mgr);
        unchanged.handleOKButton();
        EXPECT_EQ(browseStarts, 1) << "the same interface does not restart";
        EXPECT_EQ(settings().getValue("IPAddress", {}), "0.0.0.0");
    }
    {
        SystemTab local(settings(), *mgr);
        // The last item is the loopback entry, which gives a changed interface on a machine with
        // any set of addresses.
        local.getInterfaceComboBox().setSelectedItemIndex(local.getInterfaceComboBox().getNumItems() - 1);
        local.handleOKButton();
        EXPECT_EQ(settings().getValue("IPAddress", {}), "127.0.0.1");
        EXPECT_EQ(mgr->getLocalAddress(), juce::IPAddress("127.0.0.1"));
        EXPECT_EQ(browseStarts, 2) << "a new interface restarts discovery";
    }
    mgr->stop();
}

TEST_F(PreferencesFixture, aDefaultMeterNameOfThirtyOneCharactersFallsBack)
{
    auto mgr = makeClientMgr();
    // The limit counts characters, not bytes: "Ü" and 29 letters are 30 characters but 31 bytes in
    // UTF-8, and are kept. An empty name is stored as empty and does not fall back to the default.
    const std::pair<juce::String, juce::String> cases[] = {
        {juce::String::repeatedString("a", 30), juce::String::repeatedString("a", 30)},
        {juce::String::repeatedString("a", 31), "Meter "},
        {juce::String::fromUTF8(u8"Ü") + juce::String::repeatedString("b", 29),
         juce::String::fromUTF8(u8"Ü") + juce::String::repeatedString("b", 29)},
        {"", ""},
    };
    for (const auto& [typed, stored] : cases)
    {
        AudioDevicesTab tab(settings(), *mgr, SettingsTabbedComponent::kControlMask);
        // The first round shows the default, as nothing is stored yet; later rounds show the name
        // stored by the round before.
        EXPECT_EQ(tab.getDefaultMeterNameEditor().getText(),
                  settings().getValue("DefaultMeterName", "Meter "));
        tab.getDefaultMeterNameEditor().setText(typed);
        pressReturn(tab.getDefaultMeterNameEditor());
        EXPECT_EQ(settings().getValue("DefaultMeterName", "?"), stored) << typed;
    }
}

//==============================================================================
// The window

TEST_F(PreferencesFixture, theWindowOpensOnTheStoredTabAndOKStoresTheShownOne)
{
    auto mgr = makeClientMgr();
    // 7 and -1 are no tab's index and open the first tab, Metering.
    const std::pair<int, juce::String> cases[] = {
        {2, "System"}, {7, "Metering"}, {-1, "Metering"}, {1, "Display"}};
    for (const auto& [stored, name] : cases)
    {
        settings().setValue("PreferencesTabIndex", stored);
        SettingsTabbedComponent tabs(settings(), *mgr, &rig.config, deviceManager);
        EXPECT_EQ(tabs.getCurrentTabName(), name) << stored;
    }
    SettingsDialog dialog(settings(), *mgr, &rig.config, deviceManager, std::make_shared<ovk::MTCReader>());
    auto& content = dialog.getSettingsComponent();
    dialog.setVisible(true);
    // In the order of the tab indices, since the loop uses one number for both the tab and the
    // name of its snapshot.
    const juce::String names[] = {"metering", "display", "system", "audio-devices"};
    for (int tab = 0; tab < 4; ++tab)
    {
        content.getTabs().setCurrentTabIndex(tab);
        EXPECT_TRUE(testing_support::writeSnapshot(dialog, "preferences-" + names[tab] + ".png"));
    }
    content.getTabs().setCurrentTabIndex(3);
    content.getOKButton().triggerClick();
    // triggerClick() only posts the click, so the message loop has to run before the index is
    // stored. The loop over the cases left 1 there, so reading 3 shows that OK wrote it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(settings().getIntValue("PreferencesTabIndex", -1), 3);
}

TEST_F(PreferencesFixture, aPlainReturnAppliesLikeOKAndAModifiedReturnDoesNothing)
{
    auto mgr = makeClientMgr();
    SettingsDialog dialog(settings(), *mgr, &rig.config, deviceManager, std::make_shared<ovk::MTCReader>());
    dialog.setVisible(true);
    auto& display = dialog.getSettingsComponent().getTabs().getDisplayTab();
    // Serves as the marker: the setting stays false until a key press applies the tab.
    display.getUniverseViewToggle().setToggleState(true, juce::sendNotification);

    // False means the dialog did not take the key.
    EXPECT_FALSE(
        dialog.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE(
        dialog.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE(dialog.keyPressed(juce::KeyPress('a')));
    EXPECT_FALSE(settings().getBoolValue("UseUniversalMeterComponent", false));
    EXPECT_TRUE(dialog.isVisible());

    EXPECT_TRUE(dialog.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(settings().getBoolValue("UseUniversalMeterComponent", false))
        << "Return applies the Display tab as OK does";
    EXPECT_FALSE(dialog.isVisible());
}
