/*
 * Builds the settings panel and carries its choices to the device settings, the meter-data server
 * and the instance's own settings. The pages load their controls through initSettings(), on
 * construction and on each setVisible() call. Values flow back by two routes: a preset is written
 * as soon as it is chosen, while the network address waits for okClicked(), which runs each page's
 * handler and then has the editor hide the panel. The panel owns the pages, and the tab component
 * only shows them.
 */
#include "plugin/SettingsComponent.h"

#include <algorithm>

#include "display/MeterDisplayScaler.h"
#include "display/MeterSettingDefaults.h"
#include "display/QVRColours.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"
#include "metering/MeterTypes.h"
#include "plugin/DeviceSettings.h"
#include "plugin/Edition.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PluginSettings.h"
#include "plugin/SystemName.h"

namespace
{
// Goes through the server singleton, so the server and its deviceSettings_ must exist before a
// page loads its values.
DeviceSettings& deviceSettings()
{
    return *MeterDataServer::getInstance()->deviceSettings_;
}

std::unique_ptr<juce::Label> makeLabel(const char* name, const char* text, juce::Justification justification)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setJustificationType(justification);
    return label;
}

std::unique_ptr<juce::GroupComponent> makeGroup(const char* text)
{
    return std::make_unique<juce::GroupComponent>("group", text);
}

// The name field takes what a system's name keeps (system_name::kMaxBytes of UTF-8): typed or
// pasted text stops at the last character that still fits whole, so the field never shows
// more than the bridges will.
class NameBytesLimit : public juce::TextEditor::InputFilter
{
public:
    juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override
    {
        // The new text replaces the selection, so the selected bytes don't count as kept. With a
        // limit of 64, a field of 60 bytes with 10 selected keeps 50 and has room for 14.
        const auto kept =
            editor.getText().getNumBytesAsUTF8() - editor.getHighlightedText().getNumBytesAsUTF8();
        // The comparison keeps the unsigned subtraction from wrapping to a huge room when the
        // field already holds more than the limit.
        const size_t room = kept < system_name::kMaxBytes ? system_name::kMaxBytes - kept : 0;
        const std::string input = newInput.toStdString();
        const auto fits = qvr::firstBytesOf(input, room);
        return fits.size() == input.size()
                   ? newInput
                   : juce::String::fromUTF8(fits.data(), static_cast<int>(fits.size()));
    }
};

// The 64 is typed out, so this text has to change together with system_name::kMaxBytes.
constexpr const char* kNameHint = "Up to 64 bytes: 64 plain letters, fewer accented letters or symbols";

// What each preset writes: the ballistics type, the scale selector and the instance's
// built-in gradient.
struct PresetValues
{
    int id;
    const char* text;
    uint64_t ballisticsType;
    int markIncrements;
    unsigned int gradientId;
};

// The list shows the rows in this order. A new row also needs a case in presetForBallisticsType(),
// or the page would show it as Instant the next time it loads.
constexpr PresetValues kPresets[] = {
    {MeteringTab::kPreset_Instant, "Instant", MeterTypes::kInstant, 15, 1},
    {MeteringTab::kPreset_SamplePeak, "Sample Peak", MeterTypes::kSamplePeak, 13, 1},
    {MeteringTab::kPreset_RMS, "RMS", MeterTypes::kRMS, 16, 3},
    {MeteringTab::kPreset_K12, "K-12", MeterTypes::kK12, 9, 7},
    {MeteringTab::kPreset_K14, "K-14", MeterTypes::kK14, 10, 7},
    {MeteringTab::kPreset_K20, "K-20", MeterTypes::kK20, 11, 7},
};
} // namespace

//==============================================================================

SystemTab::SystemTab()
{
    nameGroup_ = makeGroup("Name");
    nameGroup_->setBounds(20, 25, 660, 100);
    addAndMakeVisible(*nameGroup_);

    deviceNameLabel_ = makeLabel("deviceNameLabel_", "System Name:", juce::Justification::centredRight);
    deviceNameLabel_->setBounds(35, 55, 160, 30);
    addAndMakeVisible(*deviceNameLabel_);

    deviceNameTextEditor_ = std::make_unique<juce::TextEditor>("deviceNameTextEditor_");
    deviceNameTextEditor_->setBounds(200, 55, 160, 30);
    deviceNameTextEditor_->setInputFilter(new NameBytesLimit(), true);
    deviceNameTextEditor_->onReturnKey = [this]
    { MeterDataServer::getInstance()->setDeviceName(deviceNameTextEditor_->getText().toStdString()); };
    addAndMakeVisible(*deviceNameTextEditor_);

    deviceNameHint_ = makeLabel("deviceNameHint_", kNameHint, juce::Justification::centredLeft);
    deviceNameHint_->setBounds(196, 88, 470, 22);
    deviceNameHint_->setFont(juce::Font(13.0f));
    addAndMakeVisible(*deviceNameHint_);

    networkGroup_ = makeGroup("Network");
    networkGroup_->setBounds(20, 150, 660, 100);
    addAndMakeVisible(*networkGroup_);

    networkInterfaceLabel_ =
        makeLabel("networkInterfaceLabel", "Network Interface:", juce::Justification::centredRight);
    networkInterfaceLabel_->setBounds(35, 180, 160, 30);
    addAndMakeVisible(*networkInterfaceLabel_);

    networkInterfaceComboBox_ = std::make_unique<juce::ComboBox>();
    networkInterfaceComboBox_->setJustificationType(juce::Justification::centred);
    networkInterfaceComboBox_->setBounds(200, 180, 150, 30);
    addAndMakeVisible(*networkInterfaceComboBox_);

    versionGroup_ = makeGroup("Version");
    versionGroup_->setBounds(20, 275, 660, 100);
    addAndMakeVisible(*versionGroup_);

    versionLabel_ = makeLabel("verionLabel_", edition::sVersionString, juce::Justification::centredLeft);
    versionLabel_->setBounds(70, 305, 100, 30);
    addAndMakeVisible(*versionLabel_);
}

SystemTab::~SystemTab() = default;

// Rebuilds the list from scratch, since this runs more than once and the machine's addresses can
// change in between. Ids follow the order: 1 for any address, 2 upward for the interfaces, and the
// last for local. With two interfaces and the second one stored, the interfaces get 2 and 3, local
// gets 4, and 3 is selected.
void SystemTab::initSettings()
{
    const auto stored = deviceSettings().getUserSettings().getValue(DeviceSettings::sIPAddressKey);

    auto& list = *networkInterfaceComboBox_;
    list.clear(juce::dontSendNotification);
    list.addItem(sAnyAddressItem, 1);
    int id = 2;
    // Stays 1 when nothing matches, so an empty setting or an address this machine no longer has
    // shows as any address.
    int selected = 1;
    for (const auto& address : juce::IPAddress::getAllAddresses(true))
    {
        const auto text = address.toString();
        // The loopback address gets its own labelled item at the end, so listing it here would
        // show it twice.
        if (text == "127.0.0.1")
            continue;
        list.addItem(text, id);
        if (text == stored)
            selected = id;
        ++id;
    }
    list.addItem(sLocalAddressItem, id);
    if (stored == "127.0.0.1")
        selected = id;
    list.setSelectedId(selected, juce::dontSendNotification);

    deviceNameTextEditor_->setText(juce::String(MeterDataServer::getInstance()->deviceName_), true);
}

void SystemTab::handleOKButton()
{
    // The list holds display texts, so the two labelled items are turned back into addresses
    // first; the other items already are addresses.
    auto text = networkInterfaceComboBox_->getText();
    if (text == sAnyAddressItem)
        text = "0.0.0.0";
    else if (text == sLocalAddressItem)
        text = "127.0.0.1";

    auto& settings = deviceSettings();
    settings.setIPAddress(text);

    auto& server = *MeterDataServer::getInstance();
    const juce::IPAddress address(text);
    if (address != server.ipAddress_)
        server.moveToAddress(address);

    // Kept for this system alone: another system of the user keeps its own name.
    server.renameSystem(deviceNameTextEditor_->getText());
}

//==============================================================================

MeteringTab::MeteringTab(QVRMeterAudioProcessor* processor, PluginSettings* settings)
    : processor_(processor), settings_(settings)
{
    group_ = makeGroup("Meter Type");
    group_->setBounds(20, 25, 660, 100);
    addAndMakeVisible(*group_);

    presetsLabel_ = makeLabel("presetsLabel", "Meter Type", juce::Justification::centredRight);
    presetsLabel_->setBounds(35, 55, 160, 30);
    addAndMakeVisible(*presetsLabel_);

    presetsComboBox_ = std::make_unique<juce::ComboBox>("presetsComboBox_");
    presetsComboBox_->setJustificationType(juce::Justification::centred);
    presetsComboBox_->setBounds(200, 55, 150, 30);
    for (const auto& preset : kPresets)
        presetsComboBox_->addItem(preset.text, preset.id);
    addAndMakeVisible(*presetsComboBox_);

    // Only shows the current preset: applying it here would overwrite the instance's
    // chosen scale and colour every time the panel is built.
    initSettings();
    presetsComboBox_->onChange = [this] { applyPreset(presetsComboBox_->getSelectedId()); };
}

MeteringTab::~MeteringTab() = default;

// Has to agree with the types in kPresets. The whole value is matched: 64 gives K-14, while 10, or
// another number without a case, gives Instant. The K cases run downward, from 128 for K-12 to 32
// for K-20.
int MeteringTab::presetForBallisticsType(int ballisticsType)
{
    switch (ballisticsType)
    {
    case 2:
        return kPreset_SamplePeak;
    case 8:
        return kPreset_RMS;
    case 128:
        return kPreset_K12;
    case 64:
        return kPreset_K14;
    case 32:
        return kPreset_K20;
    default:
        return kPreset_Instant;
    }
}

void MeteringTab::initSettings()
{
    const int type = deviceSettings().getUserSettings().getIntValue(DeviceSettings::sBallisticsTypeKey,
                                                                    DeviceSettings::kDefaultBallisticsType);
    presetsComboBox_->setSelectedId(presetForBallisticsType(type), juce::dontSendNotification);
}

// Writes in two places: the device settings, reached through the server singleton, then this
// instance's scale and gradient. For K-14 the scale selector becomes 10, the marks come from
// MeterTypes::kK14 and the gradient is the one with id 7. The display options and 3-second holds
// are the same for each preset, so choosing one resets them.
void MeteringTab::applyPreset(int presetId)
{
    const auto* preset = std::find_if(std::begin(kPresets), std::end(kPresets),
                                      [presetId](const PresetValues& p) { return p.id == presetId; });
    // An id without a row, such as the 0 of an empty selection, changes nothing.
    if (preset == std::end(kPresets))
        return;
    TRACE(kPriority_Medium | kCategory_Basic, "MeteringTab::applyPreset - %s", preset->text);

    auto& settings = deviceSettings();
    settings.setBallisticsType(preset->ballisticsType);
    settings.setPeakHold(kMeterHold_3Seconds);
    settings.setClipIndicatorHold(kMeterHold_3Seconds);
    settings.setMarkIncrements(preset->markIncrements);
    settings.setUseSegmentedMeters(false);
    settings.setShowMeterLabel(true);
    settings.setMeterLabelDisplaysOnBottom(false);
    settings.setShowMeterValueDisplay(true);
    settings.setMeterValueDisplaysOnBottom(false);
    settings.setShowSignalPresent(true);
    settings.setShowChannelLabel(true);
    settings.setChannelLabelOnBottom(true);

    if (settings_ == nullptr)
        return;
    settings_->setMeterScaling(MeterSettingDefaults::getDbMarks(preset->ballisticsType));
    // Will share the tree in the gradient list; setPluginColor() copies it. If no id matches, it
    // stays invalid and the instance keeps its colour. The list needs no initMeterColors() call
    // here, as constructing settings_ has made it.
    juce::ValueTree gradient;
    for (const auto& definition : QVRColours::gradientDefinitions_)
        if (std::get<0>(definition) == preset->gradientId)
            gradient = std::get<2>(definition);
    settings_->setPluginColor(gradient);
}

//==============================================================================

SettingsTabbedComponent::SettingsTabbedComponent(MeterDisplayScaler& displayScaler)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), scaler(displayScaler)
{
}

SettingsTabbedComponent::~SettingsTabbedComponent()
{
    // Lets go of the pages, which this component shows but doesn't own.
    clearTabs();
}

//==============================================================================

SettingsComponent::InnerContent::InnerContent()
{
    setOpaque(true);
}

SettingsComponent::InnerContent::~InnerContent() = default;

void SettingsComponent::InnerContent::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sDialogBackgroundColor);
}

// Order matters: the pages exist before the tabs that show them, and okButton_ exists before
// setSize(), which calls resized() and so uses it.
SettingsComponent::SettingsComponent(QVRMeterAudioProcessor& processor, QVRMeterAudioProcessorEditor& editor,
                                     PluginSettings& settings, MeterDisplayScaler& scaler)
    : scaler_(scaler), processor_(&processor), editor_(&editor), settings_(&settings)
{
    viewport_.setBounds(0, 0, 400, 450);
    innerContent_ = std::make_unique<InnerContent>();
    innerContent_->setBounds(0, 0, kContentWidth, kContentHeight);
    // False leaves ownership with innerContent_; the viewport would otherwise delete it too.
    viewport_.setViewedComponent(innerContent_.get(), false);
    viewport_.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, QVRColours::sScrollbarColor);
    viewport_.getHorizontalScrollBar().setColour(juce::ScrollBar::thumbColourId, QVRColours::sScrollbarColor);
    viewport_.setViewPosition(0, 0);
    addAndMakeVisible(viewport_);

    systemTab_ = std::make_unique<SystemTab>();
    meteringTab_ = std::make_unique<MeteringTab>(processor_, settings_);

    tabbedComponent_ = std::make_unique<SettingsTabbedComponent>(scaler_);
    tabbedComponent_->systemTab = systemTab_.get();
    tabbedComponent_->meteringTab = meteringTab_.get();
    tabbedComponent_->setBounds(0, 0, kContentWidth, kContentHeight);
    // The order fixes the meaning of the stored tab index: Metering is 0 and System is 1. False
    // keeps the pages owned by this panel.
    tabbedComponent_->addTab("Metering", QVRColours::sDialogBackgroundColor, meteringTab_.get(), false);
    tabbedComponent_->addTab("System", QVRColours::sDialogBackgroundColor, systemTab_.get(), false);
    int tab = deviceSettings().getUserSettings().getIntValue(DeviceSettings::sPreferencesTabIndexKey, 0);
    if (tab < 0 || tab >= tabbedComponent_->getNumTabs())
        tab = 0;
    tabbedComponent_->setCurrentTabIndex(tab, false);
    innerContent_->addAndMakeVisible(*tabbedComponent_);

    okButton_ = std::make_unique<juce::TextButton>("OK");
    okButton_->setButtonText("OK");
    okButton_->setSize(100, 30);
    okButton_->onClick = [this] { okClicked(); };
    addAndMakeVisible(*okButton_);

    systemTab_->initSettings();
    meteringTab_->initSettings();
    setSize(450, 600);
}

// The tabs go before the pages they show, and the viewport lets go of its content before that is
// deleted. Left to the members' own order, the pages would go first, being declared last.
SettingsComponent::~SettingsComponent()
{
    okButton_.reset();
    tabbedComponent_.reset();
    viewport_.setViewedComponent(nullptr, false);
    innerContent_.reset();
    meteringTab_.reset();
    systemTab_.reset();
}

void SettingsComponent::setVisible(bool shouldBeVisible)
{
    // Loaded before the base call so that the panel appears with current values. Hiding reloads
    // too, which drops edits not applied with OK.
    systemTab_->initSettings();
    meteringTab_->initSettings();
    juce::Component::setVisible(shouldBeVisible);
}

void SettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sDialogBackgroundColor);
}

void SettingsComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The button's top is 60 above the bottom edge. The view ends 75 above it (25 from the top, h
    // - 100 high), which leaves a gap of 15.
    okButton_->setTopLeftPosition((w - okButton_->getWidth()) / 2, h - 60);
    // When wider than the content, the view is centred: a width of 902 gives x = 100 and a view of
    // 702. When narrower, it takes the full width and scrolls sideways.
    viewport_.setBounds(w > kContentWidth ? (w - kContentWidth) / 2 : 0, 25, std::min(w, kContentWidth),
                        h - 100);
    viewport_.getVerticalScrollBar().setCurrentRangeStart(0.0);
}

void SettingsComponent::okClicked()
{
    auto& settings = deviceSettings();
    settings.storeValue(DeviceSettings::sPreferencesTabIndexKey, tabbedComponent_->getCurrentTabIndex());
    settings.sendChangeMessage();

    systemTab_->handleOKButton();
    meteringTab_->handleOKButton();

    // Last, because a hide through setVisible() reloads the pages and would replace edits not yet
    // applied.
    editor_->hideSettings();
}
