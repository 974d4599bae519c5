/*
 * Shows one DeviceComponent per device node of the configuration and places the dB scales, scroll
 * bars and pop-over around them. Constructor, tree listener, settings listener and drop handler
 * all end in updateFlexBoxes, which decides visibility, collects strip geometry, computes a
 * scrolled layout into lastLayout_, then places columns, scales and bars in that order. systems_,
 * the layout's columns and the bar rectangles share one index, so hidden systems keep their entry
 * in each. Tree changes are split by cost: colours are reread strip by strip, anything else asks
 * the columns to rebuild later. While the configuration is updating its plug-ins, most layouts
 * asked for by tree changes are skipped or put off.
 */
#include "bridge/views/DeviceMeterViewComponent.h"

#include <algorithm>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/MeterSpacing.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/MeterGroup.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/PopOverNames.h"
#include "bridge/views/UnshownWhileLaidOut.h"
#include "bridge/views/ViewCommon.h"
#include "display/MeterDisplayScaler.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"

namespace Keys = BridgeSettingKeys;

DeviceMeterViewComponent::DeviceMeterViewComponent(MeterDisplayScaler& scaler, BridgeClientMgr* clientMgr,
                                                   Configuration& configuration)
    : scaler_(scaler), clientMgr_(clientMgr), configuration_(configuration),
      settings_(configuration.getSettings())
{
    // Made before the first system is added: addDeviceUI lays out at once, and updateFlexBoxes
    // positions the pop-over without a null check.
    popover_ = std::make_unique<MeterInfoPopover>(configuration_);
    addChildComponent(*popover_);
    popover_->setAlwaysOnTop(true);

    // JUCE attaches a listener to this particular ValueTree object, not to the shared data behind
    // it, so the member has to live as long as the view listens.
    configurationTree_ = configuration_.tree_;
    configurationTree_.addListener(this);

    markIncrements_ = ViewCommon::applyConfiguredScale(scaler_, settings_, configuration_);

    dragIndicator_ = std::make_unique<DragIndicator>();
    addChildComponent(*dragIndicator_);

    settings_.getChangeBroadcaster().addChangeListener(this);
    // The layouts run by addDeviceUI below read these cached values, so they are filled first.
    updateSettingsCache(settings_);

    addChildComponent(modalBackground);

    for (const auto& child : configurationTree_)
        if (child.hasType(Ids::device))
            addDeviceUI(TreeIds::read<DeviceID>(child, Ids::deviceID),
                        child.getProperty(Ids::deviceName).toString());
    // A view built anew gets every strip now rather than in shares, so the layout that follows
    // measures complete columns.
    for (auto& entry : systems_)
        entry.column->makeAllStrips();
    updateFlexBoxes();
    startTimer(30);
}

DeviceMeterViewComponent::~DeviceMeterViewComponent()
{
    // A pending layout and the listeners go first, so that no message, tree change or settings
    // change reaches the view while its columns are being destroyed.
    cancelPendingUpdate();
    configurationTree_.removeListener(this);
    stopTimer();
    settings_.getChangeBroadcaster().removeChangeListener(this);
    modalBackground.setVisible(false);
    for (auto& entry : systems_)
        removeChildComponent(entry.column.get());
    // The entries stay in systems_ with null columns until the clear below, so nothing that walks
    // systems_ may run in between.
    for (auto& entry : systems_)
        entry.column.reset();
    dragIndicator_.reset();
    popover_.reset();
    systems_.clear();
    scaleColumns_.clear();
}

// Copies the settings that the layout and the pop-over timer use. It lays nothing out itself; a
// caller that changes them has to follow with a layout.
void DeviceMeterViewComponent::updateSettingsCache(const BridgeSettings& settings)
{
    oneSystemPerRow_ = settings.getBoolValue(Keys::sDevicePerRow, Keys::kDevicePerRowDefault);
    showPopover_ = settings.getBoolValue(Keys::sDisplayPopOver, Keys::kDisplayPopOverDefault);
    popoverPeakLevel_ = readPopOverPeakLevel(settings);
    popoverMeterType_ = static_cast<unsigned long long>(
        settings.getIntValue(Keys::sBallisticsType, Keys::kBallisticsTypeDefault));
    spacing_ = getSpacingBetweenMeters(settings);
    maxChannelWidth_ = settings.getIntValue(Keys::sMaxMeterBarWidth, Keys::kMaxMeterBarWidthDefault);
    markIncrements_ = settings.getIntValue(Keys::sMarkIncrements, Keys::kMarkIncrementsDefault);
}

// Appends the system at the end whatever its index in the tree. The entry goes into systems_
// before resized, so that this layout already includes it; the raw pointer stays good because
// moving the unique_ptr does not move the column.
void DeviceMeterViewComponent::addDeviceUI(const DeviceID& id, const juce::String& name)
{
    auto column = std::make_unique<DeviceComponent>(scaler_, clientMgr_, configuration_, id, name);
    auto* c = column.get();
    systems_.push_back(SystemEntry{id, std::move(column)});
    addAndMakeVisible(*c);
    resized();
}

void DeviceMeterViewComponent::setNumTickMarks(int count, bool paired)
{
    // Scales are added and dropped at the end only, so the ones that remain keep their component
    // and just get new label alignment and bounds.
    while (static_cast<int>(scaleColumns_.size()) < count)
    {
        auto scale = std::make_unique<MeterTickMarks>(scaler_);
        addAndMakeVisible(*scale);
        scaleColumns_.push_back(std::move(scale));
    }
    while (static_cast<int>(scaleColumns_.size()) > count)
        scaleColumns_.pop_back();
    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;
    for (size_t i = 0; i < scaleColumns_.size(); ++i)
    {
        // With four scales, unpaired gives right, left, right, left: a pair for each row. Paired
        // gives right, centred, centred, left, so that only the two outer ones lean towards the
        // meters.
        juce::Justification j = juce::Justification::centred;
        if (!paired)
            j = i % 2 == 0 ? right : left;
        else if (i == 0)
            j = right;
        else if (i + 1 == scaleColumns_.size())
            j = left;
        ViewCommon::justifyLabels(*scaleColumns_[i], j);
    }
}

void DeviceMeterViewComponent::resized()
{
    modalBackground.setBounds(getLocalBounds());
    updateFlexBoxes();
}

// True while a plug-in list is being applied. The tree handlers check it to avoid laying out after
// each single change.
bool DeviceMeterViewComponent::updating() const
{
    return configuration_.updatingPlugins_;
}

void DeviceMeterViewComponent::layOutSoon()
{
    triggerAsyncUpdate();
}

void DeviceMeterViewComponent::handleAsyncUpdate()
{
    resized();
}

// Has to run before the geometry is collected, since the layout takes each column's isVisible and
// strips as it finds them. It sets visibility from the tree's flags and the zoom, and places
// nothing.
void DeviceMeterViewComponent::applyVisibilityAndZoom(bool compact)
{
    for (auto& entry : systems_)
    {
        auto& column = *entry.column;
        column.compact = compact;
        // Every strip, also of a column made compact already: strips added since (a plug-in
        // list) start out full-height. Only a strip whose mode changes lays itself out again.
        for (const auto& s : column.getStrips())
            ViewCommon::setCompact(*s.meter, compact);
    }

    const auto zoom = ViewCommon::findZoom(configuration_);
    for (auto& entry : systems_)
    {
        auto& column = *entry.column;
        const auto node = TreeIds::findChild(configurationTree_, Ids::deviceID, entry.id);
        // A system without a node counts as visible, whereas a plug-in or group missing from the
        // configuration has its strip hidden below.
        const bool systemVisible = !node.isValid() || ViewCommon::isShownBy(node, Ids::deviceIsVisible);
        Device* device = configuration_.getDevice(entry.id);
        for (const auto& s : column.getStrips())
        {
            if (auto* p = dynamic_cast<MeterWithLabel*>(s.meter.get()))
            {
                Plugin* plugin = device != nullptr ? device->findPlugin(p->getPluginID()) : nullptr;
                bool shown =
                    plugin != nullptr && ViewCommon::isShownBy(plugin->getTree(), Ids::pluginIsVisible);
                // Reveals are cleared on every pass and given back only to the zoomed strip, so
                // leaving the zoom also takes its label away.
                p->setLabelReveal(false);
                p->clearChannelLabelReveal();
                p->clearValueDisplayReveal();
                if (zoom.active)
                {
                    // The zoom replaces the plug-in's own visibility flag: the zoomed plug-in
                    // shows even if it is switched off, and every other plug-in strip hides.
                    shown = p->getDeviceID() == zoom.deviceId && p->getPluginID() == zoom.pluginId;
                    if (shown)
                        p->setLabelReveal(true);
                }
                p->setVisible(shown);
            }
            else if (auto* g = dynamic_cast<MeterGroup*>(s.meter.get()))
            {
                Group* group = configuration_.getGroup(g->getGroupID());
                // Group strips follow only their own flag, so a zoom does not hide those in the
                // zoomed system's column.
                g->setVisible(group != nullptr &&
                              ViewCommon::isShownBy(group->getTree(), Ids::groupIsVisible));
            }
        }
        // A zoom narrows the view to one system but does not override that system's own flag: a
        // hidden system stays hidden even when one of its plug-ins is zoomed.
        column.setVisible(systemVisible && (!zoom.active || zoom.deviceId == entry.id));
    }
}

// Takes the meter area of the first visible strip to stand for the whole column. Without a visible
// strip the result is an empty rectangle, so a scale placed from it gets a meter height of 0.
juce::Rectangle<float> DeviceMeterViewComponent::meterAreaOf(const DeviceComponent& column) const
{
    for (const auto& s : column.getStrips())
    {
        if (!s.meter->isVisible())
            continue;
        auto meter = s.meter->getMeterBounds();
        // Only the full layout has a header above the strips: with a header 24 high the area moves
        // down by 64. The cast is there because getHeader is not const; only the height is read.
        if (!column.compact)
            meter = meter.translated(
                0.0f, static_cast<float>(const_cast<DeviceComponent&>(column).getHeader().getHeight() + 40));
        return meter;
    }
    return {};
}

// The one place where the view is laid out. Each step uses what the one before has set, so their
// order matters.
void DeviceMeterViewComponent::updateFlexBoxes()
{
    if (systems_.empty())
    {
        scroller_.hide();
        return;
    }
    const int width = getWidth();
    const int height = getHeight();
    // The mode depends on the view's height alone: 299 is compact, 300 is not.
    const bool compact = height < 300;
    applyVisibilityAndZoom(compact);

    // Hidden systems are passed on too, marked as not visible, so that index i means the same
    // system in systems_, columnBounds and bars.
    std::vector<SystemViewLayout::Column> columns;
    columns.reserve(systems_.size());
    for (const auto& entry : systems_)
        columns.push_back({entry.column->isVisible(), entry.column->getStripGeometry()});
    computeScrolledLayout(columns);

    std::vector<juce::Rectangle<float>> bars(systems_.size());
    for (size_t i = 0; i < systems_.size(); ++i)
    {
        auto& column = *systems_[i].column;
        const auto& bounds = lastLayout_.columnBounds[i];
        if (column.isVisible())
        {
            // The channel width is set before the column is moved. setBounds then passes the
            // column's own current width and height, so it only moves it; of the computed size
            // only the height is applied, through setTotalHeight.
            column.setChannelWidth(lastLayout_.channelWidth);
            column.setBounds(bounds.getX(), bounds.getY(), column.getWidth(), column.getHeight());
            column.setTotalHeight(bounds.getHeight());
        }
        // Read after the column has its new size, because the scales are lined up with these bars.
        bars[i] = column.getFirstVisibleMeterBarBounds();
    }
    placeScales(bars);
    placeScrollBars();

    popover_->setCentrePosition(static_cast<int>(width * 0.5), static_cast<int>(height * 0.5) - 100);
    popover_->bringForward();
}

// Leaves in lastLayout_ a layout in view coordinates, with the scroll offset already taken off.
void DeviceMeterViewComponent::computeScrolledLayout(const std::vector<SystemViewLayout::Column>& columns)
{
    const SystemViewLayout::Settings settings{spacing_, oneSystemPerRow_, maxChannelWidth_,
                                              kReadableChannelWidth, kReadableRowHeight};
    const auto shown =
        scroller_.fit(getWidth(), getHeight(),
                      [&](int w, int h)
                      {
                          // Every call overwrites lastLayout_, so what remains is the result for
                          // the last size the scroller tried.
                          lastLayout_ = SystemViewLayout::compute(w, h, settings, columns);
                          return juce::Point<int>{lastLayout_.contentWidth, lastLayout_.contentHeight};
                      });
    const int x = shown.getX();
    const int y = shown.getY();
    // A column at x 500 with the view scrolled by 120 lands at 380. Empty bounds are left as they
    // are. Scales are moved in x only; with one system per row their y comes from the column
    // already placed.
    for (auto& bounds : lastLayout_.columnBounds)
        if (!bounds.isEmpty())
            bounds.translate(-x, -y);
    for (auto& scale : lastLayout_.scales)
        scale.x -= x;
}

void DeviceMeterViewComponent::placeScrollBars()
{
    scroller_.placeBars(kReadableChannelWidth, kReadableRowHeight / 8.0);
    // Placing the scales may have added new ones or raised some above their siblings, so a visible
    // modal background is brought to the top again. The false keeps it from taking keyboard focus.
    if (modalBackground.isVisible())
        modalBackground.toFront(false);
}

void DeviceMeterViewComponent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    scroller_.mouseWheelMove(e, wheel);
}

// Expects bars to have one entry per system, and the columns to be in place already. The number of
// scale components is matched to the layout first, since the code below indexes both by the same
// i.
void DeviceMeterViewComponent::placeScales(const std::vector<juce::Rectangle<float>>& bars)
{
    const auto& r = lastLayout_;
    setNumTickMarks(static_cast<int>(r.scales.size()), r.paired);
    auto place =
        [this, &r](size_t index, int x, float meterY, float meterHeight, const juce::Rectangle<float>& bar)
    {
        auto& scale = *scaleColumns_[index];
        const auto p =
            SystemViewLayout::placeScale(static_cast<float>(x), r.scaleWidth, meterY, meterHeight, bar);
        // Its labels are placed while it is hidden, as the columns' strips are.
        const UnshownWhileLaidOut unshown(scale);
        scale.scaleArea_ = p.barArea;
        scale.setBounds(p.bounds);
        // setBounds calls resized only when the size changes, so this call makes the scale lay out
        // again when just scaleArea_ differs.
        scale.resized();
    };
    if (!r.paired)
    {
        for (size_t i = 0; i < r.scales.size(); ++i)
        {
            const int c = r.scales[i].anchorColumn;
            // A scale without an anchor column is not placed and keeps the bounds it had.
            if (c < 0)
                continue;
            const auto& column = *systems_[static_cast<size_t>(c)].column;
            const auto meter = meterAreaOf(column);
            place(i, r.scales[i].x, static_cast<float>(column.getY()) + meter.getY(), meter.getHeight(),
                  bars[static_cast<size_t>(c)]);
        }
        return;
    }
    std::vector<float> barWidths;
    for (const auto& b : bars)
        barWidths.push_back(b.getWidth());
    // In a single row all scales share the meter area and bar of one column, chosen by bar width.
    // The index is used unchecked; updateFlexBoxes returns early when there are no systems.
    const int anchor = SystemViewLayout::chooseMeterColumn(barWidths);
    const auto& column = *systems_[static_cast<size_t>(anchor)].column;
    const auto meter = meterAreaOf(column);
    const auto& bar = bars[static_cast<size_t>(anchor)];
    for (size_t i = 0; i < r.scales.size(); ++i)
    {
        // Inner scales are raised so that the columns on either side do not cover them. For three
        // scales that is only the middle one.
        if (i > 0 && i + 1 < r.scales.size())
            scaleColumns_[i]->toFront(false);
        place(i, r.scales[i].x, meter.getY(), meter.getHeight(), bar);
    }
}

// ---------------------------------------------------------------------------------------------
// System drag and drop

int DeviceMeterViewComponent::nearestSystem(juce::Point<int> position, const juce::Component* dragged) const
{
    // Stays -1 if the dragged column is the only one. Of two columns equally far away the earlier
    // wins, as only a smaller distance replaces the best.
    int best = -1;
    int bestDistance = 0;
    for (size_t i = 0; i < systems_.size(); ++i)
    {
        if (systems_[i].column.get() == dragged)
            continue;
        const int d = ViewCommon::dragDistance(*systems_[i].column, position);
        if (best < 0 || d < bestDistance)
        {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

void DeviceMeterViewComponent::itemDragMove(const SourceDetails& details)
{
    // The view accepts every drag source, so drags of anything but a whole system are turned away
    // here and in itemDropped.
    if (details.description.toString() != DeviceComponent::sDragDescription)
        return;
    auto* source = dynamic_cast<DeviceComponent*>(details.sourceComponent.get());
    if (source == nullptr || systems_.empty())
        return;
    const int nearest = nearestSystem(details.localPosition, source);
    if (nearest < 0)
        return;
    const auto& target = *systems_[static_cast<size_t>(nearest)].column;
    dragIndicator_->showBeside(target, details.localPosition);
}

void DeviceMeterViewComponent::itemDropped(const SourceDetails& details)
{
    if (details.description.toString() != DeviceComponent::sDragDescription)
        return;
    auto* source = dynamic_cast<DeviceComponent*>(details.sourceComponent.get());
    if (source == nullptr)
        return;
    dragIndicator_->setVisible(false);
    const int nearest = systems_.empty() ? -1 : nearestSystem(details.localPosition, source);
    if (nearest >= 0)
    {
        auto from = std::find_if(systems_.begin(), systems_.end(),
                                 [source](const SystemEntry& e) { return e.column.get() == source; });
        if (from == systems_.end())
            return;
        const auto& target = *systems_[static_cast<size_t>(nearest)].column;
        // The target's middle decides, in x: for a target at 200 with width 100, a drop at 251
        // goes after it and one at 250 before it.
        const bool after = details.localPosition.x > target.getX() + target.getWidth() / 2;
        // Both ids are copied before the erase, which shifts later entries and would make the
        // index of the target wrong.
        const DeviceID movedId = from->id;
        const DeviceID targetId = systems_[static_cast<size_t>(nearest)].id;
        // The view ignores order changes in the tree, so it reorders its own list here as well as
        // telling the configuration. Dragging A behind C in A, B, C leaves B, C after the erase; C
        // is found again by id and A goes in behind it.
        SystemEntry entry = std::move(*from);
        systems_.erase(from);
        auto to = std::find_if(systems_.begin(), systems_.end(),
                               [&targetId](const SystemEntry& e) { return e.id == targetId; });
        systems_.insert(after ? to + 1 : to, std::move(entry));
        if (after)
            configuration_.moveDeviceAfter(movedId, targetId);
        else
            configuration_.moveDeviceBefore(movedId, targetId);
    }
    resized();
    if (auto* parent = getParentComponent())
        parent->resized();
}

// ---------------------------------------------------------------------------------------------
// Timer, settings and configuration

void DeviceMeterViewComponent::timerCallback()
{
    if (!showPopover_)
    {
        // Turned off while it showed a name: it goes.
        popover_->setClipped({});
        popover_->setPeak({});
        return;
    }
    // Searched afresh on each tick, so the names follow the configuration without any
    // notification, and changed pop-over settings count from the next tick on.
    const auto names = findPopOverNames(configuration_, popoverPeakLevel_, popoverMeterType_);
    popover_->setClipped(names.clipped);
    popover_->setPeak(names.peak);
}

void DeviceMeterViewComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &settings_.getChangeBroadcaster())
        return;
    // Compared before updateSettingsCache runs, which overwrites markIncrements_ and would hide
    // the change.
    const int increments = settings_.getIntValue(Keys::sMarkIncrements, Keys::kMarkIncrementsDefault);
    if (increments != markIncrements_)
    {
        // The configuration's marks are handed over after the increments, so they are the last the
        // scaler receives. The scales are updated only once both are in.
        scaler_.setDbMarks(static_cast<MarkIncrements>(increments));
        std::vector<TickMarkData> marks;
        configuration_.getMeterScaling(marks);
        scaler_.setDbMarks(marks);
        for (auto& scale : scaleColumns_)
            scale->updateTickMarks();
    }
    updateSettingsCache(settings_);
    resized();
}

// Calls fn for each strip that is a MeterWithLabel and passes over group strips. The strip lists
// are walked in place, so fn must not add or remove strips or systems.
void DeviceMeterViewComponent::forEachPluginStrip(const std::function<void(MeterWithLabel&)>& fn)
{
    for (auto& entry : systems_)
        for (const auto& s : entry.column->getStrips())
            if (auto* p = dynamic_cast<MeterWithLabel*>(s.meter.get()))
                fn(*p);
}

void DeviceMeterViewComponent::updateColoursOf(const juce::ValueTree& owner)
{
    forEachPluginStrip(
        [&owner](MeterWithLabel& p)
        {
            if (p.getMeter() != nullptr && p.shows(owner))
                p.getMeter()->updateColour();
        });
}

void DeviceMeterViewComponent::rebuildColumns()
{
    // A plug-in list being applied changes the tree a property at a time, and a system's
    // colours come a command per plug-in: the columns rebuild once after the messages waiting,
    // not once per property.
    for (auto& entry : systems_)
        entry.column->metersChangedSoon();
}

void DeviceMeterViewComponent::valueTreePropertyChanged(juce::ValueTree& node,
                                                        const juce::Identifier& property)
{
    // A change inside a single colour segment starts neither a rebuild nor a layout.
    if (node.hasType(Ids::ColorSegment))
        return;
    // A colour change rereads colours only, on the strips that show the plug-in node owning this
    // meterColor node; any other property has the columns rebuild.
    if (node.hasType(Ids::meterColor))
        updateColoursOf(node.getParent());
    else
        rebuildColumns();
    // These properties change which strips show or how wide they are, so the view lays out at once
    // instead of waiting for the columns' deferred rebuild.
    const bool layoutProperty = property == Ids::pluginZoom || property == Ids::pluginCollapsed ||
                                property == Ids::deviceIsVisible || property == Ids::pluginIsVisible ||
                                property == Ids::groupIsVisible || property == Ids::pluginChannelFormat;
    if (layoutProperty && !updating())
        updateFlexBoxes();
}

void DeviceMeterViewComponent::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child)
{
    if (child.hasType(Ids::ColorSegment) && parent.hasType(Ids::meterColor))
        return;
    // Only a new system is handled here. The columns are not asked to rebuild for a new plug-in or
    // group; they notice it by polling the configuration.
    if (child.hasType(Ids::device))
        addDeviceUI(TreeIds::read<DeviceID>(child, Ids::deviceID),
                    child.getProperty(Ids::deviceName).toString());
    if (!updating())
        updateFlexBoxes();
}

void DeviceMeterViewComponent::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (child.hasType(Ids::device))
    {
        const auto id = TreeIds::read<DeviceID>(child, Ids::deviceID);
        // Walks backwards so that an erase does not shift entries still to be visited, and goes on
        // after a match, removing every entry with this id.
        for (size_t i = systems_.size(); i-- > 0;)
        {
            if (systems_[i].id != id)
                continue;
            // The column is taken out of systems_ before it is destroyed, so that whatever runs
            // during its destruction never meets an entry with a null column.
            auto column = std::move(systems_[i].column);
            systems_.erase(systems_.begin() + static_cast<long>(i));
            removeChildComponent(column.get());
            column.reset();
            // Systems removed together during an update share one layout afterwards instead of
            // causing one each.
            if (updating())
                layOutSoon();
            else
                resized();
        }
    }
    if (child.hasType(Ids::ColorSegment))
        return;
    // The removed node no longer has a parent of its own, so the owner of the colours comes from
    // the parent argument, unlike in valueTreePropertyChanged.
    if (child.hasType(Ids::meterColor))
        updateColoursOf(parent);
    else
        rebuildColumns();
    // Taking something out of a group lays out at once; other removals leave it to the columns'
    // rebuild.
    if (parent.hasType(Ids::group) && !updating())
        updateFlexBoxes();
}
