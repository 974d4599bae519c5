/*
 * Shows one system of the configuration as a column of strips for its plug-ins and groups, under a
 * name header that turns into a menu for showing and hiding them. Everything centres on strips_,
 * whose order is used for placement: rebuild matches it to the configuration, by ID, and is
 * reached from the timer, the async update, posted turns and direct calls, which differ in how
 * many strips they may make. Tree callbacks drop strips early and leave the remaking to rebuild.
 * Sizes come from DeviceColumnLayout and are applied by setTotalHeight and setChannelWidth, while
 * a drop reorders strips_ and the configuration together.
 */
#include "bridge/views/DeviceComponent.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/EventLoopTurns.h"
#include "bridge/core/MeterSpacing.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/DeviceColumnLayout.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/MeterGroup.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/StripGeometryOf.h"
#include "bridge/views/UnshownWhileLaidOut.h"
#include "bridge/views/ViewCommon.h"
#include "display/ModalBackgroundHolder.h"
#include "display/QVRColours.h"
#include "display/QVRToggleButton.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

// Marks a drag of a whole column by its name. isInterestedInDragSource accepts only the
// descriptions of strips, so one column does not take another as a drop.
const char* const DeviceComponent::sDragDescription = "DeviceComponent";

namespace
{
// The header's menu icon: three white lines.
const char kMenuIcon[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<rect x="3" y="5" width="18" height="2" fill="#ffffff"/>
<rect x="3" y="11" width="18" height="2" fill="#ffffff"/>
<rect x="3" y="17" width="18" height="2" fill="#ffffff"/></svg>)";
} // namespace

// ---------------------------------------------------------------------------------------------
// Header

DeviceComponent::DeviceNameHeader::DeviceLabel::DeviceLabel(DeviceNameHeader& h, const juce::String& name)
    : AutoSizingComponent<juce::Label>("", name), header(h)
{
    setJustificationType(juce::Justification::centred);
    setColour(juce::Label::textColourId, QVRColours::sDeviceNameColor);
    setTooltip(name);
}

// rebuild sets the label's text from the configuration, so a renamed system reaches the tooltip
// through this hook.
void DeviceComponent::DeviceNameHeader::DeviceLabel::textWasChanged()
{
    AutoSizingComponent<juce::Label>::textWasChanged();
    setTooltip(getText());
}

void DeviceComponent::DeviceNameHeader::DeviceLabel::paint(juce::Graphics& g)
{
    // One line, shortened with an ellipsis where the column is narrow; the tooltip names it
    // whole.
    AutoSizingComponent<juce::Label>::paint(g);
    g.setColour(QVRColours::sDeviceNameColor);
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void DeviceComponent::DeviceNameHeader::DeviceLabel::mouseDown(const juce::MouseEvent&)
{
    // Each press starts as a click; only mouseDrag turns it into a drag, and mouseUp reads the
    // flag to tell the two apart.
    dragging = false;
}

void DeviceComponent::DeviceNameHeader::DeviceLabel::mouseDrag(const juce::MouseEvent&)
{
    auto* column = findParentComponentOfClass<DeviceComponent>();
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // Leaving before the flag is set means that a press which cannot become a drag still opens the
    // menu on release.
    if (column == nullptr || container == nullptr)
        return;
    dragging = true;
    // mouseDrag arrives many times in one gesture, so the drag is started only once. The column is
    // passed as the source, not this label, and the empty image makes JUCE draw a snapshot of that
    // source.
    if (!container->isDragAndDropActive())
        container->startDragging(DeviceComponent::sDragDescription, column,
                                 juce::ScaledImage(juce::Image(), 1.0), false);
}

void DeviceComponent::DeviceNameHeader::DeviceLabel::mouseUp(const juce::MouseEvent&)
{
    // The release that ends a drag must not open the menu as well.
    if (dragging)
    {
        dragging = false;
        return;
    }
    header.beginEditing();
}

void DeviceComponent::DeviceNameHeader::DeviceLabel::mouseDoubleClick(const juce::MouseEvent&)
{
    header.beginEditing();
}

DeviceComponent::DeviceNameHeader::DeviceNameHeader(DeviceComponent& c, const juce::String& name)
    : column(c), label(*this, name)
{
    // The list is built when the popup asks for it, not here, so it is filled from the strips
    // present at that moment. The column itself is the list's model and supplies the rows.
    popup.createContent = [this]
    {
        popup.setSize(200, 200);
        auto list = std::make_unique<juce::ListBox>("", &column);
        list->getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, QVRColours::sScrollbarColor);
        list->setColour(juce::ListBox::backgroundColourId, QVRColours::sPopupPanelBackground);
        list->setRowHeight(20);
        // Keeps the list inside the popup: 200 by 200 gives a list of 180 by 176. It has to run
        // again after each change of the popup's size, as nothing else here resizes the list.
        auto place = [this, l = list.get()]
        { l->setBounds(10, 20, std::max(popup.getWidth() - 20, 0), std::max(popup.getHeight() - 24, 0)); };
        place();
        list->updateContent();
        // Rows are made for the visible part only; make every row once to learn the widest.
        const int rows = column.getNumRows();
        // A row made with no existing component belongs to the caller, so it is deleted at once;
        // what remains of it is its width in widestRow_.
        for (int row = 0; row < rows; ++row)
            delete column.refreshComponentForRow(row, false, nullptr);
        // Names up to 150 wide fit the default width of 200, which leaves 50 for margins and the
        // toggle. A name 180 wide makes the popup 230 and the list 210.
        if (column.widestRow_ > 150)
        {
            popup.setSize(column.widestRow_ + 50, 200);
            place();
        }
        return list;
    };
    popup.onLeave = [this] { endEditing(); };
    icon = std::make_unique<ModalIconComponent>(kMenuIcon, sizeof(kMenuIcon) - 1, &popup);
    icon->onOutsideIconClick = [this](const juce::MouseEvent&) { endEditing(); };
    addAndMakeVisible(label);
    addChildComponent(*icon);
    // Comes last because setSize calls resized, which uses icon and would find it null any
    // earlier.
    setSize(30, 30);
}

DeviceComponent::DeviceNameHeader::~DeviceNameHeader()
{
    // endEditing uses the label and the icon, so the popup must not be able to call it while the
    // members are being destroyed.
    popup.onLeave = nullptr;
}

void DeviceComponent::DeviceNameHeader::paint(juce::Graphics& g)
{
    if (editing)
        g.fillAll(QVRColours::sHeaderBarEditingBackground);
}

void DeviceComponent::DeviceNameHeader::resized()
{
    // Label and icon cover the same area; beginEditing and endEditing keep just one of them
    // visible, so they never compete for the mouse.
    label.setBounds(getLocalBounds());
    icon->setBounds(getLocalBounds());
}

void DeviceComponent::DeviceNameHeader::beginEditing()
{
    // Setting the same state twice does no harm, which matters because a double click can get here
    // from mouseUp and from mouseDoubleClick.
    editing = true;
    label.setVisible(false);
    icon->setVisible(true);
    repaint();
}

void DeviceComponent::DeviceNameHeader::endEditing()
{
    editing = false;
    label.setVisible(true);
    icon->setVisible(false);
    repaint();
}

// ---------------------------------------------------------------------------------------------
// Column

DeviceComponent::DeviceComponent(MeterDisplayScaler& scaler, BridgeClientMgr* clientMgr,
                                 Configuration& configuration, const DeviceID& deviceId,
                                 const juce::String& name)
    : scaler_(scaler), clientMgr_(clientMgr), configuration_(configuration),
      settings_(configuration.getSettings()), configurationTree_(configuration.tree_), deviceID_(deviceId),
      background_(QVRColours::sBackgroundColour)
{
    header_ = std::make_unique<DeviceNameHeader>(*this, name);
    dragIndicator_ = std::make_unique<DragIndicator>();
    // JUCE ties a listener to the ValueTree object it was added to, not to the data behind it. The
    // column therefore listens through its own member, which lives as long as it does.
    configurationTree_.addListener(this);
    settings_.getChangeBroadcaster().addChangeListener(this);
    // The change listener only reports later changes, so the first values are read here.
    readSettings();
    setSize(200, 360);
    addAndMakeVisible(*header_);
    addChildComponent(*dragIndicator_);
    // Ten passes a second keep the names, channel layouts and transport state current even when no
    // callback announces a change.
    startTimer(100);
}

DeviceComponent::~DeviceComponent()
{
    // Every source of callbacks is shut off first, so that none can reach the column while its
    // strips and header go away.
    settings_.getChangeBroadcaster().removeChangeListener(this);
    configurationTree_.removeListener(this);
    stopTimer();
    cancelPendingUpdate();
    // This object was built on the column and may still be hiding it, so it ends while the column
    // is whole.
    unshownForUpdate_.reset();
    dragIndicator_.reset();
    strips_.clear();
    header_.reset();
}

// Caches the values for later use: the modes go into each transportReset, and a new spacing takes
// effect at the next setChannelWidth.
void DeviceComponent::readSettings()
{
    peakHoldMode_ = settings_.getIntValue(BridgeSettingKeys::sPeakHold, BridgeSettingKeys::kHoldModeDefault);
    clipIndicatorMode_ =
        settings_.getIntValue(BridgeSettingKeys::sClipIndicator, BridgeSettingKeys::kHoldModeDefault);
    spacing_ = getSpacingBetweenMeters(settings_);
}

void DeviceComponent::removeStripAt(size_t index)
{
    // The strip is taken out of strips_ before it leaves the component tree, so code called during
    // the removal does not find it in the list. It is destroyed when this function returns. The
    // index must be below strips_.size().
    auto strip = std::move(strips_[index].meter);
    strips_.erase(strips_.begin() + static_cast<long>(index));
    removeChildComponent(strip.get());
}

void DeviceComponent::metersChanged()
{
    // While a share is waiting its turn, the strips are made there, not here as well: a message
    // that changes hundreds of plug-ins one after the other would make them all at once.
    rebuild(isUpdatePending() ? StripMaking::none : StripMaking::share);
}

void DeviceComponent::makeAllStrips()
{
    // Has no time limit: every missing strip exists when this returns, however long that takes.
    rebuild(StripMaking::all);
}

// Adds strips for new plug-ins and groups, drops those whose plug-in or group is gone, then
// refreshes layouts, transport state and name. The argument limits only the making of plug-in
// strips; group strips are made and old strips dropped on any pass. Calling it with nothing to
// change is normal, as the timer does so.
void DeviceComponent::rebuild(StripMaking making)
{
    Device* device = configuration_.getDevice(deviceID_);
    if (device == nullptr)
    {
        // An unknown system leaves the strips as they are, but a column hidden for a bulk change
        // must not stay hidden.
        unshownForUpdate_.reset();
        return;
    }
    // Rows of the visibility list are indices into strips_, so no strip is dropped below while a
    // popup is open. A later pass drops it.
    bool popupOpen = false;
    if (auto* holder = findParentComponentOfClass<ModalBackgroundHolder>())
        popupOpen = holder->modalBackground.isVisible();

    // The IDs are collected once, so that each lookup below does not search all strips again.
    std::unordered_set<PluginID> shownPlugins;
    std::unordered_set<GroupID> shownGroups;
    for (const auto& s : strips_)
    {
        if (auto* p = dynamic_cast<MeterWithLabel*>(s.meter.get()))
            shownPlugins.insert(p->getPluginID());
        else if (auto* g = dynamic_cast<MeterGroup*>(s.meter.get()))
            shownGroups.insert(g->getGroupID());
    }

    const double madeBy = juce::Time::getMillisecondCounterHiRes() + ViewCommon::kStripBuildBudgetMs;
    // Strips are made and dropped while the column is hidden (asked once whether it shows).
    std::optional<UnshownWhileLaidOut> unshown;
    bool changed = false;
    bool unfinished = false;
    int made = 0;
    const auto& plugins = device->getPluginObjects();
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        const PluginID id = plugins[i]->getID();
        if (shownPlugins.count(id) != 0)
            continue;
        // With none, the first missing strip ends the loop. With share, kStripsMadeAtOnce strips
        // are made whatever the clock says, so each turn makes progress, and more follow until
        // madeBy has passed.
        if (making == StripMaking::none ||
            (making == StripMaking::share && made >= ViewCommon::kStripsMadeAtOnce &&
             juce::Time::getMillisecondCounterHiRes() > madeBy))
        {
            unfinished = true;
            // The rest needs no bookkeeping: the next pass collects the shown IDs again and goes
            // on at the first plug-in still without a strip.
            break;
        }
        ++made;
        if (!unshown)
            unshown.emplace(*this);
        auto strip = std::make_unique<MeterWithLabel>(
            clientMgr_, configuration_, juce::String(plugins[i]->getName()), deviceID_, id, scaler_);
        // A provisional size; the layout asked for further down gives the strip its real place.
        strip->setBounds(0, 0, 100, 300);
        addAndMakeVisible(*strip);
        // The plug-in's index in the system's list serves as its place in strips_. With strips A
        // and C and the list A, B, C, the strip of B goes in at 1, between them. The cap keeps the
        // insertion within the vector.
        const size_t at = std::min(i, strips_.size());
        strips_.insert(strips_.begin() + static_cast<long>(at), PluginMeterInfo{std::move(strip)});
        changed = true;
    }
    // Groups come after the plug-ins and are appended at the end, without a time limit.
    for (const auto& group : device->getGroups())
    {
        if (shownGroups.count(group->getID()) != 0)
            continue;
        Group* found = configuration_.getGroup(group->getID());
        if (found == nullptr)
            continue;
        if (!unshown)
            unshown.emplace(*this);
        auto strip = std::make_unique<MeterGroup>(clientMgr_, configuration_, juce::String(found->getName()),
                                                  found->getID(), scaler_, deviceID_, false);
        strip->setBounds(0, 0, 100, 300);
        addAndMakeVisible(*strip);
        strips_.push_back(PluginMeterInfo{std::move(strip)});
        changed = true;
    }
    if (!popupOpen && !strips_.empty())
    {
        // Made only when there are strips to check: a list's colours ask for a rebuild
        // each, hundreds of times before the first strip is made.
        std::unordered_set<PluginID> listedPlugins;
        for (const auto& plugin : plugins)
            listedPlugins.insert(plugin->getID());
        // Runs backwards so that removing entry i leaves the indices still to be visited
        // unchanged.
        for (size_t i = strips_.size(); i-- > 0;)
        {
            auto* m = strips_[i].meter.get();
            // A strip that is neither of the two kinds below stays.
            bool keep = true;
            if (auto* p = dynamic_cast<MeterWithLabel*>(m))
                keep = listedPlugins.count(p->getPluginID()) != 0;
            else if (auto* g = dynamic_cast<MeterGroup*>(m))
                keep = device->findGroup(g->getGroupID()) != nullptr;
            if (!keep)
            {
                if (!unshown)
                    unshown.emplace(*this);
                removeStripAt(i);
                changed = true;
            }
        }
    }
    // Done on each pass, whether or not strips were added, so existing strips pick up a new
    // channel layout too.
    for (const auto& s : strips_)
        if (auto* p = dynamic_cast<MeterWithLabel*>(s.meter.get()); p != nullptr && p->getMeter() != nullptr)
            p->getMeter()->updateChannelLayout();
    // Shown again before the view lays out: the view decides the column's visibility.
    unshown.reset();
    // Ends the hiding that valueTreeChildRemoved began during a bulk change.
    unshownForUpdate_.reset();
    // A layout put off during a bulk change is made up for here, even when this pass changed
    // nothing itself.
    if (changed || layoutOwed_)
        layOutParentOnce();
    if (unfinished)
        makeStripsOnNextTurn();
    else if (made > 0)
        // When the strips of many plug-ins are all there (scripts/measure-bridge-holds.sh reads it).
        TRACE(kPriority_Medium | kCategory_UI, "DeviceComponent::rebuild - every strip of %s made (%d)",
              deviceID_.toString().c_str(), static_cast<int>(strips_.size()));
    transportReset();
    // Setting a name is not an edit by the user, so the label's listeners are not told.
    header_->label.setText(juce::String(device->getName()), juce::dontSendNotification);
}

void DeviceComponent::metersChangedSoon()
{
    // Any number of calls before the message is handled lead to one rebuild, and metersChanged
    // makes no plug-in strips while it is pending.
    triggerAsyncUpdate();
}

void DeviceComponent::handleAsyncUpdate()
{
    // Makes no plug-in strips itself: when one is missing, rebuild posts a turn for it.
    rebuild(StripMaking::none);
}

void DeviceComponent::makeStripsOnNextTurn()
{
    // At most one turn is waiting per column, however many passes find strips missing.
    if (stripsTurnPosted_)
        return;
    stripsTurnPosted_ = true;
    EventLoopTurns::post(
        [column = juce::Component::SafePointer<DeviceComponent>(this)]
        {
            // The column may be deleted before its turn comes; the SafePointer is then null.
            if (column == nullptr)
                return;
            // Cleared before rebuild, which has to be able to post the next turn if this share
            // does not finish the strips.
            column->stripsTurnPosted_ = false;
            column->rebuild(StripMaking::share);
        });
}

void DeviceComponent::layOutParentOnce()
{
    // While a plug-in list is applied the view would lay out once per plug-in it adds or
    // removes: it lays out once, after the list.
    if (configuration_.updatingPlugins_)
    {
        // The async update leads back here through rebuild, which checks this flag. If the list is
        // still being applied by then, the layout is put off once more.
        layoutOwed_ = true;
        triggerAsyncUpdate();
        return;
    }
    layoutOwed_ = false;
    // Many columns making strips in one turn: the view lays out once after them.
    if (auto* view = dynamic_cast<DeviceMeterViewComponent*>(getParentComponent()))
        view->layOutSoon();
    else if (auto* parent = getParentComponent())
        parent->resized();
}

void DeviceComponent::transportReset()
{
    // The column keeps lastTransportState_ between calls and hands it in together with the cached
    // modes. The visitor lets the shared function reach the strips without access to strips_.
    ViewCommon::transportReset(configuration_, deviceID_, {peakHoldMode_, clipIndicatorMode_},
                               lastTransportState_,
                               [this](const ViewCommon::StripVisitor& visit)
                               {
                                   for (const auto& s : strips_)
                                       if (s.meter != nullptr)
                                           visit(*s.meter);
                               });
}

void DeviceComponent::timerCallback()
{
    // Every column's timer runs in one message: strips to make wait for a turn of their own.
    rebuild(StripMaking::none);
}

// Returns one entry per strip, hidden ones included, in the order of strips_. setChannelWidth
// relies on this to use the same index for both.
std::vector<StripGeometry> DeviceComponent::getStripGeometry() const
{
    std::vector<StripGeometry> out;
    out.reserve(strips_.size());
    for (const auto& s : strips_)
        out.push_back(stripGeometryOf(*s.meter));
    return out;
}

int DeviceComponent::getNumberOfVisibleChannels() const
{
    return DeviceColumnLayout::visibleChannels(getStripGeometry());
}

int DeviceComponent::getNumberOfChannelSpacers() const
{
    return DeviceColumnLayout::channelSpacers(getStripGeometry());
}

int DeviceComponent::getGroupHeaderHeight() const
{
    int gh = 0;
    // The loop does not stop at the first match, so the last visible group in strips_ decides;
    // without one the result is 0.
    for (const auto& s : strips_)
        if (auto* g = dynamic_cast<MeterGroup*>(s.meter.get()); g != nullptr && g->isVisible())
            gh = g->getHeaderHeight();
    return gh;
}

// Changes only vertical places and keeps each strip's x and width, while setChannelWidth does the
// reverse. Neither undoes the other's work on the strips.
void DeviceComponent::setTotalHeight(int height)
{
    // Keeps the column unshown until the end of the function, while all its strips are moved.
    const UnshownWhileLaidOut unshown(*this);
    setBounds(getX(), getY(), getWidth(), height);
    header_->setVisible(!compact);
    const auto h = DeviceColumnLayout::forTotalHeight(height, getWidth(), compact, getGroupHeaderHeight());
    header_->setBounds(h.header);
    for (const auto& s : strips_)
    {
        auto& m = *s.meter;
        if (dynamic_cast<MeterGroup*>(&m) != nullptr)
            m.setBounds(m.getX(), h.groupY, m.getWidth(), h.groupHeight);
        else
            m.setBounds(m.getX(), h.pluginY, m.getWidth(), h.pluginHeight);
    }
}

void DeviceComponent::setChannelWidth(int channelWidth)
{
    const UnshownWhileLaidOut unshown(*this);
    const auto geometry = getStripGeometry();
    // Group strips take the channel width before they are measured.
    for (size_t i = 0; i < strips_.size(); ++i)
        if (auto* g = dynamic_cast<MeterGroup*>(strips_[i].meter.get());
            g != nullptr && geometry[i].visible && geometry[i].channels > 0)
            g->channelWidth = channelWidth;
    const auto w = DeviceColumnLayout::forChannelWidth(geometry, channelWidth, spacing_);
    for (size_t i = 0; i < strips_.size(); ++i)
    {
        // The layout reports -1 for the x and width of a hidden strip, so these must not be
        // applied; the strip keeps its old bounds.
        if (!geometry[i].visible)
            continue;
        auto& m = *strips_[i].meter;
        m.setBounds(w.x[i], m.getY(), w.width[i], m.getHeight());
    }
    setBounds(getX(), getY(), w.columnWidth, getHeight());
    // The header spans the column, so it follows each new width.
    header_->setBounds(header_->getX(), header_->getY(), w.columnWidth, header_->getHeight());
}

juce::Rectangle<float> DeviceComponent::getFirstVisibleMeterBarBounds() const
{
    const int gh = getGroupHeaderHeight();
    for (const auto& s : strips_)
    {
        if (!s.meter->isVisible())
            continue;
        auto bar = s.meter->getMeterBarBounds();
        // Plug-in strips are placed lower than group strips by the height of the group header.
        // Adding it here makes the result comparable whichever kind comes first.
        if (dynamic_cast<MeterGroup*>(s.meter.get()) == nullptr)
            bar = bar.translated(0.0f, static_cast<float>(gh));
        return bar;
    }
    // An empty rectangle means that no strip is visible.
    return {};
}

void DeviceComponent::paint(juce::Graphics& g)
{
    g.fillAll(background_);
}

// ---------------------------------------------------------------------------------------------
// Visibility list

int DeviceComponent::getNumRows()
{
    // Asking for the row count starts a new measurement, which refreshComponentForRow then builds
    // up row by row.
    widestRow_ = 0;
    // Hidden strips are counted too, as this list is where they are switched on again.
    return static_cast<int>(strips_.size());
}

// Follows the JUCE rule for row components: the one passed in is either returned for reuse or
// deleted here, and the one returned belongs to the caller.
juce::Component* DeviceComponent::refreshComponentForRow(int row, bool, juce::Component* existing)
{
    if (configuration_.getDevice(deviceID_) == nullptr || row < 0 || row >= static_cast<int>(strips_.size()))
    {
        delete existing;
        return nullptr;
    }
    auto* button = dynamic_cast<QVRToggleButton*>(existing);
    // Covers both a missing component and one of another type; deleting null does nothing.
    if (button == nullptr)
    {
        delete existing;
        button = new QVRToggleButton("");
    }
    const juce::Font font(16.0f);
    button->setFont(font);

    auto* strip = strips_[static_cast<size_t>(row)].meter.get();
    // If the plug-in or group is no longer found, node stays invalid: the row then has no name, is
    // switched off and ignores clicks.
    juce::ValueTree node;
    juce::Identifier property;
    juce::String name;
    if (auto* p = dynamic_cast<MeterWithLabel*>(strip))
    {
        if (Plugin* plugin = configuration_.getDevice(deviceID_)->findPlugin(p->getPluginID()))
        {
            node = plugin->getTree();
            name = juce::String(plugin->getName());
        }
        property = Ids::pluginIsVisible;
    }
    else if (auto* g = dynamic_cast<MeterGroup*>(strip))
    {
        if (Group* group = configuration_.getGroup(g->getGroupID()))
        {
            node = group->getTree();
            name = juce::String(group->getName());
        }
        property = Ids::groupIsVisible;
    }
    if (button->getButtonText() != name)
        button->setButtonText(name);
    widestRow_ = std::max(widestRow_, static_cast<int>(std::ceil(font.getStringWidthFloat(name))));
    button->setToggleState(node.isValid() && static_cast<bool>(node.getProperty(property)),
                           juce::dontSendNotification);
    // Set again on each refresh, because a reused button may now stand for another strip. The
    // handler holds the tree node, which shares its data, and not the Plugin or Group, which may
    // be gone by the time of the click. The null argument keeps the change out of any undo
    // history.
    button->onClick = [node, property, button]() mutable
    {
        if (node.isValid())
            node.setProperty(property, button->getToggleState(), nullptr);
    };
    button->setBounds(0, row * 20, 150, 20);
    return button;
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

bool DeviceComponent::isInterestedInDragSource(const SourceDetails& details)
{
    const auto description = details.description.toString();
    if (description == "MeterWithLabel")
    {
        auto* p = dynamic_cast<MeterWithLabel*>(details.sourceComponent.get());
        // Compares the system, not the strip, so a plug-in shown inside a group is accepted too
        // and can be dragged out of it.
        return p != nullptr && p->getDeviceID() == deviceID_;
    }
    if (description == "MeterGroup")
    {
        // A group has to be one of this column's own strips, so it cannot be moved to another
        // column.
        for (const auto& s : strips_)
            if (s.meter.get() == details.sourceComponent.get())
                return true;
    }
    return false;
}

int DeviceComponent::nearestStrip(juce::Point<int> position, const juce::Component* dragged) const
{
    int best = -1;
    int bestDistance = 0;
    for (size_t i = 0; i < strips_.size(); ++i)
    {
        // The dragged strip is usually the closest to the pointer and would otherwise be its own
        // target.
        if (strips_[i].meter.get() == dragged)
            continue;
        const int d = ViewCommon::dragDistance(*strips_[i].meter, position);
        // On equal distances the earlier strip wins: 40, 10, 10 gives index 1. The result stays -1
        // when there is no other strip.
        if (best < 0 || d < bestDistance)
        {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

void DeviceComponent::itemDragMove(const SourceDetails& details)
{
    const auto description = details.description.toString();
    if (description != "MeterWithLabel" && description != "MeterGroup")
        return;
    auto* source = dynamic_cast<MeterComponent*>(details.sourceComponent.get());
    if (source == nullptr || strips_.empty())
        return;
    const int nearest = nearestStrip(details.localPosition, source);
    if (nearest < 0)
        return;
    auto& target = *strips_[static_cast<size_t>(nearest)].meter;
    // The indicator marks a place between strips. A plug-in over a group would go into the group,
    // so the indicator is hidden; a group over a group leaves it unchanged.
    if (dynamic_cast<MeterGroup*>(&target) != nullptr)
    {
        if (dynamic_cast<MeterGroup*>(source) != nullptr)
            return;
        dragIndicator_->hide();
        return;
    }
    dragIndicator_->showBeside(target, details.localPosition);
}

void DeviceComponent::itemDragExit(const SourceDetails&)
{
    dragIndicator_->setVisible(false);
    repaint();
}

void DeviceComponent::layOutAgain()
{
    // The view is laid out right away, without waiting for layOutSoon, so the new order shows
    // before any missing strips are made.
    if (auto* parent = getParentComponent())
        parent->resized();
    metersChanged();
    repaint();
}

// Handles four cases: a plug-in onto a group joins it, a plug-in from a group onto anything else
// leaves its group, and a plug-in or a group onto a plug-in moves beside it. The first two only
// change membership and return early; the others reorder strips_ and then the configuration.
void DeviceComponent::itemDropped(const SourceDetails& details)
{
    const auto description = details.description.toString();
    if (description != "MeterWithLabel" && description != "MeterGroup")
        return;
    auto* source = dynamic_cast<MeterComponent*>(details.sourceComponent.get());
    if (source == nullptr)
        return;
    dragIndicator_->setVisible(false);

    auto* draggedPlugin = dynamic_cast<MeterWithLabel*>(source);
    auto* draggedGroup = dynamic_cast<MeterGroup*>(source);
    // A plug-in strip that is a direct child of a MeterGroup is being dragged out of that group.
    MeterGroup* owningGroup =
        draggedPlugin != nullptr ? dynamic_cast<MeterGroup*>(source->getParentComponent()) : nullptr;
    const GroupID owningGroupId = owningGroup != nullptr ? owningGroup->getGroupID() : GroupID();

    const int nearest = nearestStrip(details.localPosition, source);
    MeterComponent* target = nearest >= 0 ? strips_[static_cast<size_t>(nearest)].meter.get() : nullptr;
    auto* targetGroup = dynamic_cast<MeterGroup*>(target);
    auto* targetPlugin = dynamic_cast<MeterWithLabel*>(target);
    // The middle of the target decides the side: with x 100 and width 60, a drop at 131 goes after
    // it and a drop at 130 before it.
    const bool after = target != nullptr && target->getX() + target->getWidth() / 2 < details.localPosition.x;

    // Tested before the owning group, so a plug-in dragged from one group onto another comes here
    // and not to the removal below.
    if (draggedPlugin != nullptr && targetGroup != nullptr)
    {
        Group* group = configuration_.getGroup(targetGroup->getGroupID());
        Plugin* plugin = configuration_.getPlugin(draggedPlugin->getPluginID());
        // If the configuration did not take the change, the strips are matched to it again.
        if (group == nullptr || plugin == nullptr || !group->addPlugin(plugin))
            metersChanged();
        return;
    }
    if (draggedPlugin != nullptr && owningGroup != nullptr)
    {
        // Only the membership ends here; the place of the drop is not used.
        if (!configuration_.removePluginFromGroup(draggedPlugin->getPluginID(), owningGroupId))
            metersChanged();
        return;
    }

    auto indexOf = [this](const juce::Component* c)
    {
        for (size_t i = 0; i < strips_.size(); ++i)
            if (strips_[i].meter.get() == c)
                return static_cast<int>(i);
        return -1;
    };
    auto moveEntry = [this, &indexOf](const juce::Component* moved, const juce::Component* to, bool behind)
    {
        const int from = indexOf(moved);
        const int at = indexOf(to);
        // Does nothing if either strip is not directly in this column.
        if (from < 0 || at < 0)
            return;
        auto entry = std::move(strips_[static_cast<size_t>(from)]);
        strips_.erase(strips_.begin() + from);
        // The target is looked up again because the removal may have shifted it. Moving A after C
        // in A, B, C leaves B, C with C at 1, so A goes in at 2 and the result is B, C, A.
        const int targetIndex = indexOf(to);
        strips_.insert(strips_.begin() + (behind ? targetIndex + 1 : targetIndex), std::move(entry));
    };

    if (draggedPlugin != nullptr && targetPlugin != nullptr)
    {
        Device* device = configuration_.getDevice(deviceID_);
        Device* sourceDevice = configuration_.getDevice(draggedPlugin->getDeviceID());
        Device* targetDevice = configuration_.getDevice(targetPlugin->getDeviceID());
        Plugin* moved =
            sourceDevice != nullptr ? sourceDevice->findPlugin(draggedPlugin->getPluginID()) : nullptr;
        Plugin* onto =
            targetDevice != nullptr ? targetDevice->findPlugin(targetPlugin->getPluginID()) : nullptr;
        if (device != nullptr && moved != nullptr && onto != nullptr)
        {
            // The IDs are copied before anything moves, as the configuration calls below take IDs
            // and must not depend on pointers into the lists being reordered.
            const PluginID movedId = moved->getID();
            const PluginID ontoId = onto->getID();
            // strips_ is reordered first, while both strips surely exist; the configuration call
            // can destroy one of them through valueTreeChildOrderChanged.
            moveEntry(draggedPlugin, targetPlugin, after);
            // The system's node order changes: the strip of the plug-in now at the new index
            // may be rebuilt (and the dragged strip destroyed) from here on.
            if (after)
                device->movePluginAfter(movedId, ontoId);
            else
                device->movePluginBefore(movedId, ontoId);
        }
    }
    else if (draggedGroup != nullptr && targetPlugin != nullptr)
    {
        Device* targetDevice = configuration_.getDevice(targetPlugin->getDeviceID());
        Plugin* onto =
            targetDevice != nullptr ? targetDevice->findPlugin(targetPlugin->getPluginID()) : nullptr;
        Group* group = draggedGroup->getGroup();
        if (onto != nullptr && group != nullptr)
        {
            // The same order as for a plug-in: copy the IDs, move the strip, then tell the
            // configuration.
            const GroupID groupId = group->getID();
            const PluginID ontoId = onto->getID();
            moveEntry(draggedGroup, targetPlugin, after);
            if (after)
                configuration_.moveGroupAfterPlugin(groupId, ontoId);
            else
                configuration_.moveGroupBeforePlugin(groupId, ontoId);
        }
    }
    // Also reached when nothing moved, such as a group dropped onto a group; the column is then
    // just laid out afresh.
    layOutAgain();
}

// ---------------------------------------------------------------------------------------------
// Configuration and settings

void DeviceComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &settings_.getChangeBroadcaster())
        readSettings();
}

void DeviceComponent::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // Member references of linked plug-ins and of groups name plug-ins that stay.
    if (child.hasType(Ids::plugin) && (parent.hasType(Ids::pluginGroup) || parent.hasType(Ids::group)))
        return;
    if (!child.hasType(Ids::plugin) && !child.hasType(Ids::pluginGroup))
        return;
    // Only this system's plug-ins have strips here: a studio of many leaving would otherwise
    // have every column search its strips for every plug-in of every system.
    if (parent.hasType(Ids::universalPluginList))
        return;
    if (parent.hasType(Ids::device))
        if (const auto* device = configuration_.getDevice(deviceID_);
            device != nullptr && parent != device->getTree())
            return;
    // Plug-ins and groups keep their ID in the same property, so one read serves both comparisons
    // below.
    const auto id = TreeIds::read<PluginID>(child, Ids::pluginID);
    const auto groupId = GroupID::from(id);
    // Runs backwards because removeStripAt shifts the entries behind i.
    for (size_t i = strips_.size(); i-- > 0;)
    {
        auto* m = strips_[i].meter.get();
        bool remove = false;
        // A strip whose header is being edited is not pulled away from under the user; a later
        // rebuild drops it.
        if (auto* p = dynamic_cast<MeterWithLabel*>(m))
            remove = p->getPluginID() == id && !p->isHeaderEditing();
        else if (auto* g = dynamic_cast<MeterGroup*>(m))
            remove = g->getGroupID() == groupId;
        if (!remove)
            continue;
        // A showing column asks the X server whether its window is minimised for every strip
        // it drops: during a bulk change it stays hidden until it catches up after it.
        if (configuration_.updatingPlugins_ && !unshownForUpdate_)
            unshownForUpdate_.emplace(*this);
        removeStripAt(i);
        // Within a bulk change this only notes that a layout is owed, so a call per strip costs
        // little.
        layOutParentOnce();
    }
}

// Drops the strip of the plug-in now at the new index instead of moving it. The next rebuild finds
// it missing and makes it again at its place in the system's list.
void DeviceComponent::valueTreeChildOrderChanged(juce::ValueTree&, int, int newIndex)
{
    Device* device = configuration_.getDevice(deviceID_);
    if (device == nullptr)
        return;
    const auto& plugins = device->getPluginObjects();
    // The index can come from another list in the tree and be too large for this system's
    // plug-ins.
    if (newIndex < 0 || newIndex >= static_cast<int>(plugins.size()))
        return;
    const PluginID id = plugins[static_cast<size_t>(newIndex)]->getID();
    for (size_t i = 0; i < strips_.size(); ++i)
        if (auto* p = dynamic_cast<MeterWithLabel*>(strips_[i].meter.get());
            p != nullptr && p->getPluginID() == id)
        {
            removeStripAt(i);
            // Stops at once, since the removal has shifted the indices this loop runs over.
            return;
        }
}
