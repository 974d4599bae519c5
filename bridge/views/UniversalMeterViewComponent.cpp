/*
 * Keeps strips for the listed plug-ins and groups in one scrollable view. Tree changes ask for a
 * rebuild, which a 100 ms timer runs: it compares the configuration's list with entries_, makes
 * missing strips in shares across event loop turns, drops those that are gone and lays out. The
 * layout applies visibility and zoom, lets the scroller fit a computed placement, moves the strips
 * and then sets the scales beside them. The order of entries_ is the order given to the layout,
 * and a reordering drop changes it together with the configuration.
 */
#include "bridge/views/UniversalMeterViewComponent.h"

#include <algorithm>
#include <unordered_set>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/EventLoopTurns.h"
#include "bridge/core/MeterSpacing.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/MeterGroup.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/PopOverNames.h"
#include "bridge/views/StripGeometryOf.h"
#include "bridge/views/UnshownWhileLaidOut.h"
#include "bridge/views/ViewCommon.h"
#include "display/MeterDisplayScaler.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

namespace Keys = BridgeSettingKeys;

// The scale, the settings cache and the pop-over have to be in place before the first rebuild,
// because that rebuild lays out with the cached spacing and row settings and centres the pop-over.
UniversalMeterViewComponent::UniversalMeterViewComponent(BridgeClientMgr* clientMgr,
                                                         Configuration& configuration,
                                                         MeterDisplayScaler& scaler)
    : scaler_(scaler), clientMgr_(clientMgr), configuration_(configuration),
      settings_(configuration.getSettings())
{
    configuration_.addChangeListener(this);

    popover_ = std::make_unique<MeterInfoPopover>(configuration_);
    addChildComponent(*popover_);
    popover_->setAlwaysOnTop(true);

    configurationTree_ = configuration_.tree_;
    configurationTree_.addListener(this);

    markIncrements_ = ViewCommon::applyConfiguredScale(scaler_, settings_, configuration_);

    dragIndicator_ = std::make_unique<DragIndicator>();
    addChildComponent(*dragIndicator_);

    settings_.getChangeBroadcaster().addChangeListener(this);
    updateSettingsCache(settings_);

    addChildComponent(modalBackground);
    rebuildUIElements();
    startTimer(100);
}

// Listeners, timer and pending update are taken away before the strips go, so that nothing calls
// back into entries_ while it is emptied. A turn still posted by makeStripsOnNextTurn finds its
// SafePointer null.
UniversalMeterViewComponent::~UniversalMeterViewComponent()
{
    unshownForUpdate_.reset();
    configuration_.removeChangeListener(this);
    settings_.getChangeBroadcaster().removeChangeListener(this);
    configurationTree_.removeListener(this);
    modalBackground.setVisible(false);
    stopTimer();
    cancelPendingUpdate();
    dragIndicator_.reset();
    popover_.reset();
    for (auto& e : entries_)
        if (e.meter != nullptr)
            e.meter->removeChangeListener(this);
    entries_.clear();
    scaleColumns_.clear();
}

// Only refills the cache; a layout is up to the caller. It also overwrites markIncrements_, so
// whoever needs to know whether the increments changed has to compare before calling.
void UniversalMeterViewComponent::updateSettingsCache(const BridgeSettings& settings)
{
    peakHoldMode_ = settings.getIntValue(Keys::sPeakHold, Keys::kHoldModeDefault);
    clipIndicatorMode_ = settings.getIntValue(Keys::sClipIndicator, Keys::kHoldModeDefault);
    rowsToDisplay_ = settings.getIntValue(Keys::sRowsToDisplay, Keys::kRowsToDisplayDefault);
    showPopover_ = settings.getBoolValue(Keys::sDisplayPopOver, Keys::kDisplayPopOverDefault);
    popoverPeakLevel_ = readPopOverPeakLevel(settings);
    popoverMeterType_ = static_cast<unsigned long long>(
        settings.getIntValue(Keys::sBallisticsType, Keys::kBallisticsTypeDefault));
    spacing_ = getSpacingBetweenMeters(settings);
    maxChannelWidth_ = settings.getIntValue(Keys::sMaxMeterBarWidth, Keys::kMaxMeterBarWidthDefault);
    metersPerRow_ =
        settings.getIntValue(Keys::sMetersPerRowUniverseView, Keys::kMetersPerRowUniverseViewDefault);
    markIncrements_ = settings.getIntValue(Keys::sMarkIncrements, Keys::kMarkIncrementsDefault);
}

bool UniversalMeterViewComponent::updating() const
{
    return configuration_.updatingPlugins_;
}

// ---------------------------------------------------------------------------------------------
// Rebuild

void UniversalMeterViewComponent::rebuildUIElements()
{
    rebuild(false);
}

// Brings entries_ in line with the configuration in this order: add plug-in strips, drop strips
// whose plug-in, group or system is gone, add group strips, reread channel layouts, lay out. With
// inShares it may stop making strips early; it then posts another turn, which skips the strips
// already present and so goes on where this one stopped.
void UniversalMeterViewComponent::rebuild(bool inShares)
{
    bool changed = false;
    const juce::ValueTree list = configuration_.universalPluginList_;
    const auto devices = configuration_.getDevices();

    auto pluginStrip = [](const PluginMeterInfo& e) { return dynamic_cast<MeterWithLabel*>(e.meter.get()); };
    auto groupStrip = [](const PluginMeterInfo& e) { return dynamic_cast<MeterGroup*>(e.meter.get()); };
    // Read once: a search of the list per strip grows with the square of the strips.
    std::unordered_set<PluginID> listedPlugins;
    std::unordered_set<GroupID> listedGroups;
    for (const auto& child : list)
    {
        if (const auto id = TreeIds::read<PluginID>(child, Ids::pluginID); !id.isNull())
            listedPlugins.insert(id);
        if (const auto id = TreeIds::read<GroupID>(child, Ids::groupID); !id.isNull())
            listedGroups.insert(id);
    }
    // The strip is moved out before its entry is erased and lives until the end of the call, so it
    // can still be unhooked from listener and parent. Later entries move down one place, which is
    // why the callers walk backwards.
    auto remove = [this, &changed](size_t i)
    {
        auto strip = std::move(entries_[i].meter);
        entries_.erase(entries_.begin() + static_cast<long>(i));
        strip->removeChangeListener(this);
        removeChildComponent(strip.get());
        changed = true;
    };

    // Plug-in strips for the listed plug-ins, from the first system that holds them; many a
    // share at a time, the rest after the messages waiting meanwhile.
    std::unordered_set<PluginID> shown;
    // Starts with the strips already there and gains each new one, so an id listed twice gets one
    // strip.
    for (const auto& e : entries_)
        if (auto* p = pluginStrip(e))
            shown.insert(p->getPluginID());
    const double madeBy = juce::Time::getMillisecondCounterHiRes() + ViewCommon::kStripBuildBudgetMs;
    int made = 0;
    bool unfinished = false;
    for (const auto& child : list)
    {
        const auto id = TreeIds::read<PluginID>(child, Ids::pluginID);
        if (id.isNull() || shown.count(id) != 0)
            continue;
        for (const auto& deviceId : devices)
        {
            Device* device = configuration_.getDevice(deviceId);
            Plugin* plugin = device != nullptr ? device->findPlugin(id) : nullptr;
            if (plugin == nullptr)
                continue;
            // A share ends only when both limits are passed: kStripsMadeAtOnce strips may be made
            // however slow they are, and more follow while time is left. The check stands just
            // before a strip is made, so unfinished is set only if there is one still to make.
            if (inShares && made >= ViewCommon::kStripsMadeAtOnce &&
                juce::Time::getMillisecondCounterHiRes() > madeBy)
            {
                unfinished = true;
                break;
            }
            ++made;
            shown.insert(id);
            auto strip = std::make_unique<MeterWithLabel>(
                clientMgr_, configuration_, juce::String(plugin->getName()), deviceId, id, scaler_);
            strip->setBounds(0, 0, 100, 300);
            // Shown by the layout, which places it.
            addChildComponent(*strip);
            entries_.push_back(PluginMeterInfo{1, std::move(strip)});
            changed = true;
            break;
        }
        if (unfinished)
            break;
    }
    // This pass drops ids that left the list. The next one drops strips whose system or group is
    // gone from the configuration, even if the list still names them.
    for (size_t i = entries_.size(); i-- > 0;)
    {
        if (auto* p = pluginStrip(entries_[i]); p != nullptr && listedPlugins.count(p->getPluginID()) == 0)
            remove(i);
        else if (auto* g = groupStrip(entries_[i]); g != nullptr && listedGroups.count(g->getGroupID()) == 0)
            remove(i);
    }
    const auto groups = configuration_.getGroups();
    for (size_t i = entries_.size(); i-- > 0;)
    {
        if (auto* p = pluginStrip(entries_[i]))
        {
            if (std::find(devices.begin(), devices.end(), p->getDeviceID()) == devices.end())
                remove(i);
        }
        else if (auto* g = groupStrip(entries_[i]))
        {
            if (std::find(groups.begin(), groups.end(), g->getGroupID()) == groups.end())
                remove(i);
        }
    }
    // Group strips follow every plug-in strip, as in a view built anew.
    for (const auto& child : list)
    {
        // Group strips wait for the last share: entries are appended, so a group made now would
        // stand before the plug-in strips of the next share.
        if (unfinished)
            break;
        if (!child.hasType(Ids::group))
            continue;
        const auto id = TreeIds::read<GroupID>(child, Ids::groupID);
        if (std::any_of(entries_.begin(), entries_.end(),
                        [&](const PluginMeterInfo& e)
                        { return groupStrip(e) != nullptr && groupStrip(e)->getGroupID() == id; }))
            continue;
        Group* group = configuration_.getGroup(id);
        if (group == nullptr)
            continue;
        auto strip = std::make_unique<MeterGroup>(clientMgr_, configuration_, juce::String(group->getName()),
                                                  id, scaler_, DeviceID(), true);
        strip->addChangeListener(this);
        strip->setBounds(0, 0, 100, 300);
        addAndMakeVisible(*strip);
        entries_.push_back(PluginMeterInfo{1, std::move(strip)});
        changed = true;
    }

    for (const auto& e : entries_)
        if (auto* p = pluginStrip(e); p != nullptr && p->getMeter() != nullptr)
            p->getMeter()->updateChannelLayout();
    // While hundreds of strips are made, the view lays out a few times a second, not after
    // every share: a layout of thousands of strips costs as much as making many of them, and
    // placing them all at once after the last share would hold the window for long.
    const double now = juce::Time::getMillisecondCounterHiRes();
    // A layout put off is remembered in layoutOwed_, so the last share lays out even if it changed
    // nothing itself.
    if (unfinished && now - lastLayoutMs_ < kLayoutGapWhileMakingMs)
        layoutOwed_ = layoutOwed_ || changed;
    else if (changed || layoutOwed_)
    {
        updateFlexBoxes();
        layoutOwed_ = false;
        lastLayoutMs_ = juce::Time::getMillisecondCounterHiRes();
    }
    // Only after the layout step, so a view hidden for a bulk change comes back with the dropped
    // strips already gone.
    unshownForUpdate_.reset();
    if (unfinished)
        makeStripsOnNextTurn();
    else if (made > 0)
        // When the strips of many plug-ins are all there (scripts/measure-bridge-holds.sh reads it).
        TRACE(kPriority_Medium | kCategory_UI, "UniversalMeterViewComponent::rebuild - every strip made (%d)",
              static_cast<int>(entries_.size()));
    transportReset();
}

// Reached through triggerAsyncUpdate. JUCE merges triggers that arrive before it runs, so a bulk
// removal of hundreds of plug-ins leads to one rebuild here.
void UniversalMeterViewComponent::handleAsyncUpdate()
{
    rebuild(true);
}

// At most one turn is waiting at a time. stripsTurnPosted_ also tells changeListenerCallback that
// a layout is still to come.
void UniversalMeterViewComponent::makeStripsOnNextTurn()
{
    if (stripsTurnPosted_)
        return;
    stripsTurnPosted_ = true;
    EventLoopTurns::post(
        [view = juce::Component::SafePointer<UniversalMeterViewComponent>(this)]
        {
            if (view == nullptr)
                return;
            // Cleared before the rebuild, which may have to post the next turn; left set, the
            // making of strips would stop after one share.
            view->stripsTurnPosted_ = false;
            view->rebuild(true);
        });
}

// The last transport state is kept per entry, and the visitor is handed just that entry's strip.
// Group strips are passed over.
void UniversalMeterViewComponent::transportReset()
{
    // Each entry follows its own system's transport.
    for (auto& e : entries_)
        if (auto* p = dynamic_cast<MeterWithLabel*>(e.meter.get()))
            ViewCommon::transportReset(configuration_, p->getDeviceID(), {peakHoldMode_, clipIndicatorMode_},
                                       e.lastTransportState,
                                       [p](const ViewCommon::StripVisitor& visit) { visit(*p); });
}

// However many tree changes set rebuildPending_ between two ticks, they cost one rebuild. That
// rebuild ends with transportReset, so the other branch is for ticks without one.
void UniversalMeterViewComponent::timerCallback()
{
    if (rebuildPending_)
    {
        rebuild(true);
        rebuildPending_ = false;
    }
    else
        // Playback that starts without any tree change clears peaks and clips as well.
        transportReset();
    monitorPeaksAndClips();
}

// Asks for the names afresh on every tick and keeps none, so a name goes once its clip or peak is
// no longer reported.
void UniversalMeterViewComponent::monitorPeaksAndClips()
{
    if (!showPopover_)
    {
        // Turned off while it showed a name: it goes.
        popover_->setClipped({});
        popover_->setPeak({});
        return;
    }
    const auto names = findPopOverNames(configuration_, popoverPeakLevel_, popoverMeterType_);
    popover_->setClipped(names.clipped);
    popover_->setPeak(names.peak);
}

// ---------------------------------------------------------------------------------------------
// Layout

std::vector<StripGeometry> UniversalMeterViewComponent::entryGeometry() const
{
    std::vector<StripGeometry> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(stripGeometryOf(*e.meter));
    return out;
}

int UniversalMeterViewComponent::computeTotalWidthOfMeters(size_t first, size_t end, int channelWidth) const
{
    return UniverseViewLayout::computeTotalWidthOfMeters(entryGeometry(), first, end, channelWidth, spacing_);
}

// Decides what the layout will see as visible, so it has to run before entryGeometry. While a zoom
// is active only a strip matching both its system and its plug-in id is shown, even if that
// plug-in is otherwise hidden, and group strips are hidden. Without a zoom, a strip whose plug-in
// cannot be found is hidden.
void UniversalMeterViewComponent::applyVisibilityAndZoom(bool compact)
{
    const auto zoom = ViewCommon::findZoom(configuration_);
    for (auto& e : entries_)
    {
        ViewCommon::setCompact(*e.meter, compact); // before the reveals, which follow it
        if (auto* p = dynamic_cast<MeterWithLabel*>(e.meter.get()))
        {
            Device* device = configuration_.getDevice(p->getDeviceID());
            Plugin* plugin = device != nullptr ? device->findPlugin(p->getPluginID()) : nullptr;
            bool shown = plugin != nullptr && ViewCommon::isShownBy(plugin->getTree(), Ids::pluginIsVisible);
            // Reveals are reset on every pass, so a label revealed for a zoom goes when the zoom
            // ends.
            p->setLabelReveal(false);
            p->clearChannelLabelReveal();
            p->clearValueDisplayReveal();
            if (zoom.active)
            {
                shown = p->getDeviceID() == zoom.deviceId && p->getPluginID() == zoom.pluginId;
                if (shown)
                    p->setLabelReveal(true);
            }
            p->setVisible(shown);
        }
        else if (auto* g = dynamic_cast<MeterGroup*>(e.meter.get()))
        {
            Group* group = configuration_.getGroup(g->getGroupID());
            g->setVisible(!zoom.active && group != nullptr &&
                          ViewCommon::isShownBy(group->getTree(), Ids::groupIsVisible));
            if (auto* header = g->getHeader())
                header->setVisible(!compact);
        }
    }
}

// Two columns for each row: the even one stands left of the meters and the odd one right, with
// labels justified towards the meters. Three rows need six. A popped column is deleted, and a JUCE
// component leaves its parent when destroyed.
void UniversalMeterViewComponent::setNumScaleColumns(int count)
{
    while (static_cast<int>(scaleColumns_.size()) < count)
    {
        auto scale = std::make_unique<MeterTickMarks>(scaler_);
        addAndMakeVisible(*scale);
        scaleColumns_.push_back(std::move(scale));
    }
    while (static_cast<int>(scaleColumns_.size()) > count)
        scaleColumns_.pop_back();
    for (size_t i = 0; i < scaleColumns_.size(); ++i)
        ViewCommon::justifyLabels(*scaleColumns_[i], i % 2 == 0 ? juce::Justification::centredRight
                                                                : juce::Justification::centredLeft);
}

// The steps build on each other: visibility feeds the geometry, the geometry the fitted placement,
// and the placed strips the scales. Hidden strips keep their old bounds.
void UniversalMeterViewComponent::updateFlexBoxes()
{
    if (entries_.empty())
    {
        scroller_.hide();
        return;
    }
    const int width = getWidth();
    const int height = getHeight();
    applyVisibilityAndZoom(height < 300);

    // One header height serves the whole layout: that of the last visible group strip, or 0
    // without one.
    int groupHeader = 0;
    for (const auto& e : entries_)
        if (auto* g = dynamic_cast<MeterGroup*>(e.meter.get()); g != nullptr && g->isVisible())
            groupHeader = g->getHeaderHeight();
    const UniverseViewLayout::Settings settings{spacing_, rowsToDisplay_, metersPerRow_, maxChannelWidth_,
                                                kReadableChannelWidth};
    const auto geometry = entryGeometry();
    // The callback stores its result, so lastLayout_ holds the placement for the last size the
    // scroller asked about. The x of the returned area is the horizontal scroll offset.
    const auto shown =
        scroller_.fit(width, height,
                      [&](int w, int h)
                      {
                          lastLayout_ = UniverseViewLayout::compute(w, h, settings, geometry, groupHeader);
                          return juce::Point<int>{lastLayout_.contentWidth, lastLayout_.contentHeight};
                      });
    scrollX_ = shown.getX();
    // From content to view coordinates: with an offset of 120, a strip placed at 300 goes to 180.
    for (auto& bounds : lastLayout_.bounds)
        if (!bounds.isEmpty())
            bounds.translate(-scrollX_, 0);
    for (auto& row : lastLayout_.placedRows)
        row.rightX -= scrollX_;
    setNumScaleColumns(2 * lastLayout_.rows);

    for (size_t i = 0; i < entries_.size(); ++i)
    {
        auto& strip = *entries_[i].meter;
        if (!strip.isVisible())
            continue;
        if (auto* g = dynamic_cast<MeterGroup*>(&strip))
        {
            // JUCE calls resized() only when the size changes, so a group strip with a new channel
            // width but the same bounds has to arrange its members through an explicit call.
            const bool widthChanged = g->channelWidth != lastLayout_.placedChannelWidth;
            g->channelWidth = lastLayout_.placedChannelWidth;
            if (widthChanged && g->getBounds() == lastLayout_.bounds[i])
                g->updateFlexBoxes();
        }
        strip.setBounds(lastLayout_.bounds[i]);
    }
    placeScales();
    scroller_.placeBars(kReadableChannelWidth, kReadableChannelWidth);
    // Strips and scales added since it was shown can lie in front of it; without this they would
    // not be covered.
    if (modalBackground.isVisible())
        modalBackground.toFront(false);
    popover_->setCentrePosition(static_cast<int>(width * 0.5), static_cast<int>(height * 0.5) - 100);
}

void UniversalMeterViewComponent::mouseWheelMove(const juce::MouseEvent& e,
                                                 const juce::MouseWheelDetails& wheel)
{
    scroller_.mouseWheelMove(e, wheel);
}

// Reads positions from the strips, so they have to be placed first. A row's left scale takes its
// height from the row's first strip and the right one from its last, so the two can differ.
void UniversalMeterViewComponent::placeScales()
{
    auto place = [this](size_t index, int x, const MeterComponent& strip)
    {
        if (index >= scaleColumns_.size())
            return;
        const auto p = UniverseViewLayout::placeScale(x, strip.getY(), strip.getMeterBounds(),
                                                      strip.getMeterBarBounds());
        auto& scale = *scaleColumns_[index];
        // setBounds may run resized() with the old scaleArea_, or not at all when the size is
        // unchanged, so resized() is called again once the new area is set.
        scale.setBounds(p.bounds);
        scale.scaleArea_ = p.barArea;
        scale.resized();
    };
    for (size_t r = 0; r < lastLayout_.placedRows.size(); ++r)
    {
        const auto& row = lastLayout_.placedRows[r];
        place(2 * r, -scrollX_, *entries_[static_cast<size_t>(row.first)].meter);
        place(2 * r + 1, row.rightX, *entries_[static_cast<size_t>(row.last)].meter);
    }
}

void UniversalMeterViewComponent::resized()
{
    modalBackground.setBounds(0, 0, getWidth(), getHeight());
    updateFlexBoxes();
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

int UniversalMeterViewComponent::indexOf(const juce::Component* strip) const
{
    // Only top-level strips are found: a strip inside a group strip is no entry and gives -1.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].meter.get() == strip)
            return static_cast<int>(i);
    return -1;
}

// The dragged strip is passed over, so it is never its own target. On equal distance the earlier
// entry stays, and -1 means there is no other strip.
int UniversalMeterViewComponent::nearestEntry(juce::Point<int> position, const juce::Component* dragged) const
{
    int best = -1;
    int bestDistance = 0;
    for (size_t i = 0; i < entries_.size(); ++i)
    {
        if (entries_[i].meter.get() == dragged)
            continue;
        const int d = ViewCommon::dragDistance(*entries_[i].meter, position);
        if (best < 0 || d < bestDistance)
        {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

namespace
{
// The description alone is not enough: JUCE holds the source component as a weak reference, so it
// can be gone before the drop. The cast then gives null and the drag is ignored.
bool isStripDrag(const juce::DragAndDropTarget::SourceDetails& details)
{
    const auto description = details.description.toString();
    return (description == "MeterWithLabel" || description == "MeterGroup") &&
           dynamic_cast<MeterComponent*>(details.sourceComponent.get()) != nullptr;
}
} // namespace

void UniversalMeterViewComponent::itemDragMove(const SourceDetails& details)
{
    if (!isStripDrag(details) || entries_.empty())
        return;
    const int nearest = nearestEntry(details.localPosition, details.sourceComponent.get());
    if (nearest < 0)
        return;
    auto& target = *entries_[static_cast<size_t>(nearest)].meter;
    if (dynamic_cast<MeterGroup*>(&target) != nullptr)
    {
        dragIndicator_->hide();
        return;
    }
    dragIndicator_->showBeside(target, details.localPosition);
}

void UniversalMeterViewComponent::itemDragExit(const SourceDetails&)
{
    dragIndicator_->setVisible(false);
    repaint();
}

// The cases are tried in order: a plug-in nearest to a group strip is added to that group; a group
// member dropped elsewhere leaves its group; another strip nearest to a plug-in strip moves before
// or after it. What is left, such as a group dropped nearest to another group, only lays out
// again.
void UniversalMeterViewComponent::itemDropped(const SourceDetails& details)
{
    if (!isStripDrag(details))
        return;
    auto* source = dynamic_cast<MeterComponent*>(details.sourceComponent.get());
    dragIndicator_->setVisible(false);
    auto* draggedPlugin = dynamic_cast<MeterWithLabel*>(source);
    // A member strip has its group strip as parent; a plug-in strip of its own has this view, so
    // the cast gives null.
    auto* owningGroup =
        draggedPlugin != nullptr ? dynamic_cast<MeterGroup*>(source->getParentComponent()) : nullptr;
    const GroupID owningGroupId = owningGroup != nullptr ? owningGroup->getGroupID() : GroupID();

    const int nearest = nearestEntry(details.localPosition, source);
    MeterComponent* target = nearest >= 0 ? entries_[static_cast<size_t>(nearest)].meter.get() : nullptr;
    auto* targetGroup = dynamic_cast<MeterGroup*>(target);
    auto* targetPlugin = dynamic_cast<MeterWithLabel*>(target);

    if (draggedPlugin != nullptr && targetGroup != nullptr)
    {
        Group* group = configuration_.getGroup(targetGroup->getGroupID());
        Plugin* plugin = configuration_.getPlugin(draggedPlugin->getPluginID());
        if (group != nullptr && plugin != nullptr && group->addPlugin(plugin))
            updateFlexBoxes();
        return;
    }
    if (draggedPlugin != nullptr && owningGroup != nullptr)
    {
        if (configuration_.removePluginFromGroup(draggedPlugin->getPluginID(), owningGroupId))
            updateFlexBoxes();
        return;
    }
    if (targetPlugin != nullptr)
    {
        // Right of the target's middle counts as after: for a target at x 200 and 100 wide, 251 is
        // after and 250 still before.
        const bool after = details.localPosition.x > target->getX() + target->getWidth() / 2;
        reorder(*source, *targetPlugin, after);
        return;
    }
    updateFlexBoxes();
    repaint();
}

// Moves the entry as well as the configuration's item. Both are needed, because rebuild adds and
// drops strips but does not sort those it keeps.
void UniversalMeterViewComponent::reorder(MeterComponent& dragged, MeterWithLabel& target, bool after)
{
    auto findPlugin = [this](const MeterWithLabel& strip) -> Plugin*
    {
        Device* device = configuration_.getDevice(strip.getDeviceID());
        return device != nullptr ? device->findPlugin(strip.getPluginID()) : nullptr;
    };
    Plugin* onto = findPlugin(target);
    auto* draggedGroup = dynamic_cast<MeterGroup*>(&dragged);
    auto* draggedPlugin = dynamic_cast<MeterWithLabel*>(&dragged);
    Group* group = draggedGroup != nullptr ? draggedGroup->getGroup() : nullptr;
    // The group moves below use both pointers, so a missing one ends the drop before entries_ is
    // touched.
    if (draggedGroup != nullptr && (group == nullptr || onto == nullptr))
    {
        repaint();
        return;
    }
    Plugin* moved = draggedPlugin != nullptr ? findPlugin(*draggedPlugin) : nullptr;

    const int from = indexOf(&dragged);
    if (from < 0)
    {
        repaint();
        return;
    }
    auto entry = std::move(entries_[static_cast<size_t>(from)]);
    entries_.erase(entries_.begin() + from);
    // Looked up only after the erase, which shifts the entries behind it. With A, B, C and A
    // dropped after C, C is then at 1 and A goes in at 2, giving B, C, A.
    const int at = indexOf(&target);
    entries_.insert(entries_.begin() + (after ? at + 1 : at), std::move(entry));

    if (draggedGroup != nullptr)
    {
        if (after)
            configuration_.moveGroupAfterPlugin(group->getID(), onto->getID());
        else
            configuration_.moveGroupBeforePlugin(group->getID(), onto->getID());
    }
    else if (after)
        configuration_.movePluginAfter(moved, onto);
    else
        configuration_.movePluginBefore(moved, onto);
    updateFlexBoxes();
    repaint();
}

// ---------------------------------------------------------------------------------------------
// Settings and configuration

void UniversalMeterViewComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // The new increments are compared with the cached ones before updateSettingsCache overwrites
    // them, so the tick marks are rebuilt only for a real change.
    if (source == &settings_.getChangeBroadcaster())
    {
        const int increments = settings_.getIntValue(Keys::sMarkIncrements, Keys::kMarkIncrementsDefault);
        if (increments != markIncrements_)
        {
            scaler_.setDbMarks(static_cast<MarkIncrements>(increments));
            for (auto& scale : scaleColumns_)
                scale->updateTickMarks();
        }
        updateSettingsCache(settings_);
        updateFlexBoxes();
        return;
    }
    if (source == &configuration_ ||
        std::any_of(entries_.begin(), entries_.end(),
                    [source](const PluginMeterInfo& e) { return e.meter.get() == source; }))
    {
        if (stripsTurnPosted_)
            layoutOwed_ = true; // the last share lays out
        else
            updateFlexBoxes();
    }
}

void UniversalMeterViewComponent::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property)
{
    // While a list is applied every plug-in's format is set: the rebuild after it rereads every
    // strip's layout once.
    if (property == Ids::pluginChannelFormat && !updating())
        for (const auto& e : entries_)
            if (auto* p = dynamic_cast<MeterWithLabel*>(e.meter.get());
                p != nullptr && p->getMeter() != nullptr)
                p->getMeter()->updateChannelLayout();
    // These properties lay out at once instead of waiting for the next tick.
    const bool layoutProperty = property == Ids::pluginZoom || property == Ids::pluginCollapsed ||
                                property == Ids::deviceIsVisible || property == Ids::pluginIsVisible ||
                                property == Ids::groupIsVisible || property == Ids::pluginChannelFormat;
    if (layoutProperty && !updating())
        updateFlexBoxes();
    // Window size and position arrive through the same tree; without this exception, moving or
    // resizing the window would keep asking for rebuilds.
    if (property != Ids::windowWidth && property != Ids::windowHeight && property != Ids::windowPositionX &&
        property != Ids::windowPositionY)
        rebuildPending_ = true;
}

// Outside a bulk change the strip of a removed plug-in is dropped at once, not at the next tick,
// and a rebuild is asked for all the same.
void UniversalMeterViewComponent::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // A pluginGroup node has a pluginID of its own and is dropped as a whole below, so a plug-in
    // leaving such a node drops no strip.
    if (child.hasType(Ids::plugin) && parent.hasType(Ids::pluginGroup))
        return;
    // A member reference leaving a group node is the plug-in leaving the group, not the
    // configuration: its own strip stays where it is.
    const bool groupReference = child.hasType(Ids::plugin) && parent.hasType(Ids::group);
    if (!groupReference && (child.hasType(Ids::plugin) || child.hasType(Ids::pluginGroup)))
    {
        if (updating())
        {
            // A bulk change (systems leaving) removes hundreds of plug-ins: their strips go in
            // one pass over the strips right after it, not in one pass per plug-in. Hidden
            // until then.
            if (!unshownForUpdate_)
                unshownForUpdate_.emplace(*this);
            triggerAsyncUpdate();
            rebuildPending_ = true;
            return;
        }
        const auto id = TreeIds::read<PluginID>(child, Ids::pluginID);
        for (size_t i = entries_.size(); i-- > 0;)
        {
            auto* p = dynamic_cast<MeterWithLabel*>(entries_[i].meter.get());
            // A strip whose header is being edited is left alone by this callback; the rebuild
            // asked for below compares it with the list.
            if (p == nullptr || p->getPluginID() != id || p->isHeaderEditing())
                continue;
            // During a bulk change the view is hidden from its first dropped strip until it
            // catches up right after it: a showing view asks the X server whether its window
            // is minimised for every strip it drops.
            if (updating() && !unshownForUpdate_)
            {
                unshownForUpdate_.emplace(*this);
                triggerAsyncUpdate();
            }
            auto strip = std::move(entries_[i].meter);
            entries_.erase(entries_.begin() + static_cast<long>(i));
            removeChildComponent(strip.get());
            strip.reset();
            if (!updating())
                updateFlexBoxes();
            else
                layoutOwed_ = true;
        }
    }
    rebuildPending_ = true;
}
