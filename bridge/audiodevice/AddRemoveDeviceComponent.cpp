/*
 * Shows the known metering systems as a list of toggles and adds a system to the configuration, or
 * removes it, when its row is clicked. A timer calls updateDevices, which merges the
 * configuration, the advertised systems, the connected clients and the local audio interface into
 * rows_. That map is sorted by device ID, and a row number is simply a position in it, for
 * drawing, selecting and toggling alike. toggleRow changes the configuration and the settings but
 * not rows_, so the list catches up on a later update.
 */
#include "bridge/audiodevice/AddRemoveDeviceComponent.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "bridge/audiodevice/AddRemoveDeviceDialog.h"
#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/audiodevice/AudioDeviceSystem.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/ConfigurationBasic.h"
#include "display/QVRColours.h"
#include "display/QVRToggleButton.h"
#include "foundation/DeviceData.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"

namespace
{
juce::String text(const std::string& utf8)
{
    return qvr::decodeText(utf8);
}

// Each suffix begins with " - ", the separator rowText cuts off when a system has no name.
const char* suffixFor(int deviceType)
{
    switch (deviceType)
    {
    case DeviceData::kDeviceType_TesselMeter:
        return " - Tessel Meter";
    case DeviceData::kDeviceType_AudioInterface:
        return " - Audio Interface";
    case DeviceData::kDeviceType_TesselMeterPro:
        return " - Tessel Meter Pro";
    case DeviceData::kDeviceType_SprigMeter:
        return " - Sprig Meter";
    default:
        return " - Unknown Device Type";
    }
}

// An offline row's font. Some sans families name their slanted face "Oblique" (DejaVu on
// Linux), and asking such a family for "Italic" falls back to the upright face.
juce::Font rowFont(bool italic)
{
    juce::Font font(16.0f);
    if (!italic)
        return font;
    // The name is taken from the resolved typeface because a default font may carry only a
    // placeholder name. The style must match exactly, so "Bold Oblique" doesn't count as
    // "Oblique"; if neither style exists, JUCE's own italic flag is used.
    const auto styles = juce::Font::findAllTypefaceStyles(font.getTypefacePtr()->getName());
    for (const char* style : {"Italic", "Oblique"})
        if (styles.contains(style))
            return font.withTypefaceStyle(style);
    return font.italicised();
}

bool sameRows(const std::map<DeviceID, AddRemoveDeviceComponent::GetDeviceInfo>& a,
              const std::map<DeviceID, AddRemoveDeviceComponent::GetDeviceInfo>& b)
{
    // Equal sizes let the loop below advance both iterators while testing only one for the end.
    // Both maps are sorted by ID, so equal lists line up pair by pair.
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.name != j->second.name ||
            i->second.online != j->second.online || i->second.inConfiguration != j->second.inConfiguration)
            return false;
    return true;
}
} // namespace

// The pointers are borrowed and may be null, with each use checking first. The settings are held
// by reference and must outlive this component.
AddRemoveDeviceComponent::AddRemoveDeviceComponent(Configuration* configuration,
                                                   BridgeClientMgr* bridgeClientMgr,
                                                   AudioDeviceMeterMgr* audioDeviceMeterMgr,
                                                   BridgeSettings& settings, AddRemoveDeviceDialog* dialog)
    : dialog_(dialog), bridgeClientMgr_(bridgeClientMgr), currentConfiguration_(configuration),
      audioDeviceMeterMgr_(audioDeviceMeterMgr), settings_(settings)
{
    setSize(400, 400);

    listBox_.setModel(this);
    listBox_.setBounds(5, 5, 390, 290);
    listBox_.setRowHeight(32);
    listBox_.setColour(juce::ListBox::backgroundColourId, QVRColours::sDialogBackgroundColor);
    listBox_.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, QVRColours::sScrollbarColor);
    addAndMakeVisible(listBox_);

    okButton_.setButtonText(juce::translate("OK"));
    okButton_.setBounds(154, 315, 92, 32);
    okButton_.setWantsKeyboardFocus(true);
    okButton_.onClick = [this]
    {
        if (dialog_ != nullptr)
            dialog_->closeButtonPressed();
    };
    addAndMakeVisible(okButton_);

    // Fills the list at once; otherwise it would stay empty until the first timer tick half a
    // second later.
    updateDevices();
    listBox_.updateContent();
    startTimer(500);
}

AddRemoveDeviceComponent::~AddRemoveDeviceComponent()
{
    // Stops the updates before the members they use are destroyed. The list box holds a plain
    // pointer to this object as its model, so that is cleared as well.
    stopTimer();
    listBox_.setModel(nullptr);
}

void AddRemoveDeviceComponent::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sDialogBackgroundColor);
}

std::unique_ptr<juce::ComponentTraverser> AddRemoveDeviceComponent::createKeyboardFocusTraverser()
{
    return TabStops::make();
}

void AddRemoveDeviceComponent::timerCallback()
{
    updateDevices();
}

int AddRemoveDeviceComponent::getNumRows()
{
    return static_cast<int>(rows_.size());
}

// Reads the system entries straight from the configuration's tree. If an ID occurs twice, emplace
// keeps the first name; without a configuration the result is empty.
std::map<DeviceID, std::string> AddRemoveDeviceComponent::getDevicesInConfiguration() const
{
    std::map<DeviceID, std::string> devices;
    if (currentConfiguration_ == nullptr)
        return devices;
    const auto& root = currentConfiguration_->tree_;
    for (int i = 0; i < root.getNumChildren(); ++i)
    {
        const auto child = root.getChild(i);
        if (!child.hasType(Ids::device))
            continue;
        const auto id = DeviceID::fromString(child[Ids::deviceID].toString().toStdString());
        devices.emplace(id, child[Ids::deviceName].toString().toStdString());
    }
    return devices;
}

// Builds the complete new list in a local map, then compares it with rows_ and replaces that only
// on a difference. The sources are applied in order: configured systems, advertised ones, then the
// audio interface, whose row may overwrite an earlier one.
void AddRemoveDeviceComponent::updateDevices()
{
    const auto configured = getDevicesInConfiguration();
    std::map<DeviceID, BonjourDeviceData> advertised;
    std::set<DeviceID> withClient;
    if (bridgeClientMgr_ != nullptr)
    {
        if (auto* browser = bridgeClientMgr_->getBrowser())
            advertised = browser->getAvailableDevices();
        for (const auto& id : bridgeClientMgr_->getConnectedDevices())
            withClient.insert(id);
    }

    std::map<DeviceID, GetDeviceInfo> rows;
    for (const auto& [id, name] : configured)
    {
        GetDeviceInfo row;
        row.name = name;
        // Online here means that a client is connected; being advertised on the network isn't
        // enough.
        row.online = withClient.count(id) > 0;
        row.inConfiguration = true;
        // The edition is the system's, whether it is connected or not: the kind it reported
        // last (kept with the system), else the one it advertises, else the first edition.
        row.deviceType = DeviceData::kDeviceType_TesselMeter;
        // Zero stands for a kind not known yet. If the stored kind is 0 and the system advertises
        // itself as a Sprig Meter, the row becomes a Sprig Meter; any value other than the two
        // tested below leaves the default in place.
        uint32_t kind = 0;
        if (currentConfiguration_ != nullptr)
            if (const Device* device = currentConfiguration_->getDevice(id))
                kind = device->getKind();
        if (kind == 0)
            if (const auto it = advertised.find(id); it != advertised.end())
                kind = static_cast<uint32_t>(it->second.deviceType);
        if (kind == DeviceData::kDeviceType_SprigMeter || kind == DeviceData::kDeviceType_TesselMeterPro)
            row.deviceType = static_cast<int>(kind);
        rows[id] = row;
    }
    for (const auto& [id, data] : advertised)
    {
        // A configured system already has its row, so the name from the configuration wins over
        // the advertised one.
        if (configured.count(id) > 0)
            continue;
        if (withClient.count(id) > 0)
            TRACE(kCategory_Basic | kPriority_High,
                  "AddRemoveDeviceComponent::refreshComponentForRow We have a device that is avaiable and "
                  "connected BUT not in the configuration!!!!");
        GetDeviceInfo row;
        row.name = data.name;
        row.deviceType = data.deviceType;
        rows[id] = row;
    }
    if (audioDeviceMeterMgr_ != nullptr)
    {
        const auto& info = audioDeviceMeterMgr_->getAudioDeviceInfo();
        if (!info.deviceID.isNull())
        {
            GetDeviceInfo row;
            row.name = shownName(info);
            row.deviceType = DeviceData::kDeviceType_AudioInterface;
            row.online = true;
            row.inConfiguration = configured.count(info.deviceID) > 0;
            // If the interface is also in the configuration, the first loop has already made a row
            // for it with a meter's type. This assignment replaces that row, so the interface
            // appears with its own type and as online.
            rows[info.deviceID] = row;
        }
    }

    // Most ticks find nothing new, and skipping them spares the list box a rebuild twice a second.
    if (!sameRows(rows, rows_))
    {
        // The current row stays on its system when others come or go.
        const int current = listBox_.getSelectedRow();
        const bool hadCurrent = current >= 0 && current < getNumRows();
        // The ID is copied out before rows_ is replaced, since the row number alone would point at
        // another system afterwards.
        const DeviceID currentId = hadCurrent ? std::next(rows_.begin(), current)->first : DeviceID();
        rows_ = std::move(rows);
        listBox_.updateContent();
        if (hadCurrent && !rows_.empty())
        {
            // With rows A and C and C selected, a new B sorting between them moves C from 1 to 2,
            // and the selection follows. If C disappears instead, min(1, 0) selects A, the last
            // row left.
            const auto found = rows_.find(currentId);
            const int row = found != rows_.end() ? static_cast<int>(std::distance(rows_.begin(), found))
                                                 : std::min(current, getNumRows() - 1);
            listBox_.selectRow(row);
        }
    }
}

// A configured Tessel Meter named "Stage" without a connection reads "Stage - Tessel Meter
// (Offline)"; with an empty name it reads "Tessel Meter (Offline)". A system outside the
// configuration isn't marked offline.
juce::String AddRemoveDeviceComponent::rowText(const GetDeviceInfo& row)
{
    // A system without a name is named by its kind alone, not by a dash and its kind.
    const auto name = text(row.name);
    const juce::String suffix = suffixFor(row.deviceType);
    auto result = name.isNotEmpty() ? name + suffix : suffix.fromFirstOccurrenceOf(" - ", false, false);
    if (row.inConfiguration && !row.online)
        result += " (Offline)";
    return result;
}

// The list box hands over its old row component, which must be returned or deleted here, and it
// owns whatever comes back. An old component is reused when it is a toggle button, otherwise
// replaced; a null one takes the same path, as deleting null does nothing.
juce::Component* AddRemoveDeviceComponent::refreshComponentForRow(int rowNumber, bool,
                                                                  juce::Component* existingComponentToUpdate)
{
    if (rowNumber < 0 || rowNumber >= getNumRows())
    {
        delete existingComponentToUpdate;
        return nullptr;
    }
    auto* button = dynamic_cast<QVRToggleButton*>(existingComponentToUpdate);
    if (button == nullptr)
    {
        delete existingComponentToUpdate;
        button = new QVRToggleButton();
        button->setFont(juce::Font(15.0f));
        // A toggle with the focus would take Return (a button clicks on Return, whatever
        // the modifiers): the key must reach the window, which closes on it.
        button->setWantsKeyboardFocus(false);
        button->setMouseClickGrabsKeyboardFocus(false);
    }

    const auto& row = std::next(rows_.begin(), rowNumber)->second;
    const bool italic = row.inConfiguration && !row.online;
    const auto label = rowText(row);
    if (button->getButtonText() != label)
        button->setButtonText(label);
    button->setFont(rowFont(italic));
    // Must stay silent: a notification counts as a click in JUCE and would run the onClick left
    // from an earlier refresh, changing the configuration while the list is only being drawn.
    button->setToggleState(row.inConfiguration, juce::dontSendNotification);
    // Set on every refresh, because a reused button may now stand for a different row.
    button->onClick = [this, rowNumber] { toggleRow(rowNumber); };
    return button;
}

void AddRemoveDeviceComponent::toggleRow(int rowIndex)
{
    if (rowIndex < 0 || rowIndex >= getNumRows() || currentConfiguration_ == nullptr)
        return;
    // A copy, so the ID and the row data stay valid even if rows_ is replaced while the
    // configuration changes.
    const auto entry = *std::next(rows_.begin(), rowIndex);

    if (dynamic_cast<ConfigurationBasic*>(currentConfiguration_) == nullptr)
    {
        TRACE(kCategory_Basic | kPriority_Medium,
              "AddRemoveDeviceComponent::refreshComponentForRow unknown type of Configuration");
        return;
    }

    // The flag covers the whole change, which may touch a system and many plug-ins. It is lowered
    // before the change message goes out, so listeners are told once, when the change is complete.
    currentConfiguration_->updatingPlugins_ = true;
    // Membership is read afresh from the tree, because the row's own flag dates from the last
    // update and may be out of date.
    if (getDevicesInConfiguration().count(entry.first) > 0)
        removeSystem(entry.first);
    else
        addSystem(entry.first, entry.second);
    currentConfiguration_->updatingPlugins_ = false;
    currentConfiguration_->sendChangeMessage();
}

void AddRemoveDeviceComponent::removeSystem(const DeviceID& id)
{
    // The level sources are detached first: the plug-ins are found through the device, which can
    // no longer be looked up after removeDevice.
    if (Device* device = currentConfiguration_->getDevice(id))
        if (audioDeviceMeterMgr_ != nullptr)
            for (const auto& pluginId : device->getPlugins())
                if (Plugin* plugin = currentConfiguration_->getPlugin(pluginId))
                    audioDeviceMeterMgr_->removeLevelMeterSource(plugin->getLevelSource());
    RememberedSystems::forget(settings_, id);
    currentConfiguration_->removeDevice(id);
}

void AddRemoveDeviceComponent::addSystem(const DeviceID& id, const GetDeviceInfo& row)
{
    if (row.online)
        TRACE(kCategory_Basic | kPriority_Medium,
              "AddRemoveDeviceComponent::refreshComponentForRow This device appears to be connected but is "
              "not in the config - %s %s",
              id.toString().c_str(), row.name.c_str());
    RememberedSystems::remember(settings_, id, row.name);
    currentConfiguration_->addDevice(id, row.name);
    // The device can be looked up only after addDevice. The kind stored here is what updateDevices
    // reads back later, so a Tessel Meter Pro keeps its label when it is no longer advertised.
    if (Device* device = currentConfiguration_->getDevice(id))
        device->setKind(static_cast<uint32_t>(row.deviceType));

    // Only the local audio interface gets its meter plug-ins here, and only once its device is in
    // the configuration.
    if (audioDeviceMeterMgr_ != nullptr && id == audioDeviceMeterMgr_->getAudioDeviceInfo().deviceID)
        AudioDeviceSystem::addMeterPlugins(*currentConfiguration_, *audioDeviceMeterMgr_, id);
}
