/*
 * Keeps a row of plug-in strips in step with one group's member list. Tree callbacks add a strip
 * at once or call rebuildUIElements, which compares memberIds with members_; the timer repeats
 * that comparison while rebuildPending_ is set. When the members change, updateFlexBoxes places
 * the strips and makes the parent lay itself out again. A rename goes from label to icon to pop-up
 * panel, and its commit writes the name to the group. A drop is judged in
 * isInterestedInDragSource, marked in itemDragMove and carried out in itemDropped, which updates
 * members_, then the configuration, then the group.
 */
#include "bridge/views/MeterGroup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/MeterSpacing.h"
#include "bridge/core/TreeIds.h"
#include "bridge/views/ViewSettings.h"
#include "display/ModalBackgroundHolder.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "foundation/TextDecoding.h"

namespace
{
// Drag descriptions tell the two kinds of drag apart: draggedStrip accepts only the first, so a
// dragged group is never taken as a member.
constexpr const char kMeterWithLabelDrag[] = "MeterWithLabel";
constexpr const char kMeterGroupDrag[] = "MeterGroup";

// A white capital T, the text-tool glyph, on a transparent 24 x 24 ground.
constexpr const char kTextIconSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path fill="#FFFFFF" d="M4 3h16v5h-2V5.5h-4.75V19H15v2H9v-2h1.75V5.5H6V8H4z"/></svg>)";

int roundToInt(float v)
{
    return static_cast<int>(std::lround(v));
}
} // namespace

// ---- Header label ----

MeterGroup::LabelHeader::BridgeMeterLabel::BridgeMeterLabel(LabelHeader& h, const juce::String& text)
    : MeterLabel(text), header(h)
{
}

// Clears what an earlier drag left, so that mouseUp judges this press alone.
void MeterGroup::LabelHeader::BridgeMeterLabel::mouseDown(const juce::MouseEvent&)
{
    dragging = false;
}

void MeterGroup::LabelHeader::BridgeMeterLabel::mouseDrag(const juce::MouseEvent&)
{
    auto* strip = findParentComponentOfClass<MeterGroup>();
    if (strip == nullptr)
        return;
    // Set before the container is looked up, so releasing the mouse after a drag does not start a
    // rename even where no drag could begin.
    dragging = true;
    // JUCE calls mouseDrag for each movement, so a drag already under way must not be started
    // again.
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (container == nullptr || container->isDragAndDropActive())
        return;
    // No picture follows the mouse: the targets show where the group would land.
    juce::Image none(juce::Image::ARGB, 1, 1, true);
    // The source is the whole group strip, not this label, so a target receives the MeterGroup
    // itself.
    container->startDragging(kMeterGroupDrag, strip, juce::ScaledImage(none, 1.0), false);
}

void MeterGroup::LabelHeader::BridgeMeterLabel::mouseUp(const juce::MouseEvent&)
{
    if (dragging)
    {
        dragging = false;
        return;
    }
    header.beginEditing();
}

void MeterGroup::LabelHeader::BridgeMeterLabel::mouseDoubleClick(const juce::MouseEvent&)
{
    header.beginEditing();
}

// ---- Rename panel ----

MeterGroup::LabelHeader::EditorPanel::EditorPanel(LabelHeader& h, Group& g) : header(h), group(g)
{
    // The panel keeps references to the header and the group and writes to the group as late as
    // its destructor, so both must outlive it.
    setSize(200, 200);
    nameField.setText(qvr::decodeText(group.getName()), true);
    addAndMakeVisible(nameField);
    nameField.onReturnKey = [this]
    {
        commit();
        closeLater();
    };
    // Escape sets cancelled before the pop-up closes, so the loss of focus that closing brings
    // does not commit the rejected text.
    nameField.onFocusLost = [this]
    {
        if (cancelled)
            return;
        commit();
        closeLater();
    };
    nameField.onEscapeKey = [this]
    {
        cancelled = true;
        closeLater();
    };
    // A component can take the keyboard focus only once it is showing, which it is not yet in its
    // constructor, so the timer keeps trying every 100 ms.
    startTimer(100);
}

// Covers a close that came through neither Return nor loss of focus. After one of those it writes
// the same text a second time. The field is still alive here, as members are destroyed after this
// body.
MeterGroup::LabelHeader::EditorPanel::~EditorPanel()
{
    stopTimer();
    if (!cancelled)
        commit();
}

void MeterGroup::LabelHeader::EditorPanel::commit()
{
    group.setName(nameField.getText().toStdString());
}

void MeterGroup::LabelHeader::EditorPanel::closeLater()
{
    // The message captures the header and not the panel, which may be gone when it runs. The safe
    // pointer turns null if the header is deleted first.
    juce::Component::SafePointer<LabelHeader> target(&header);
    juce::MessageManager::callAsync(
        [target]
        {
            if (target != nullptr)
                target->closePopup();
        });
}

void MeterGroup::LabelHeader::EditorPanel::resized()
{
    // In the 200 x 200 panel this gives a field 180 wide from y 85 to 115, centred both ways. The
    // max keeps the width from going negative in a panel narrower than 20.
    nameField.setBounds(10, 85, std::max(getWidth() - 20, 0), 30);
}

void MeterGroup::LabelHeader::EditorPanel::timerCallback()
{
    // Stops at the first success; a timer left running would pull the focus back whenever the user
    // moved it elsewhere.
    if (nameField.hasKeyboardFocus(true))
    {
        stopTimer();
        return;
    }
    nameField.grabKeyboardFocus();
}

// ---- Header ----

MeterGroup::LabelHeader::LabelHeader(Group& g, const juce::String& name) : group(g), label(*this, name)
{
    addAndMakeVisible(label);
    // The icon holds a pointer to popup, which is declared before it and so is destroyed after it.
    // The size leaves out the string's closing null character.
    icon = std::make_unique<ModalIconComponent>(kTextIconSvg, sizeof(kTextIconSvg) - 1, &popup);
    icon->setBounds(0, 0, 30, 30);
    icon->onOutsideIconClick = [this](const juce::MouseEvent&) { endEditing(); };
    addChildComponent(*icon);
    popup.createContent = [this]
    {
        popup.setSize(200, 200);
        return std::make_unique<EditorPanel>(*this, group);
    };
    popup.onLeave = [this] { endEditing(); };
    // Must come after the icon is created, because setSize calls resized, which uses the icon
    // unchecked.
    setSize(30, 30);
}

MeterGroup::LabelHeader::~LabelHeader()
{
    // Members are destroyed after this body, the icon before the pop-up. Without the reset, a
    // leave call during that time would reach endEditing and use an icon that is gone.
    popup.onLeave = nullptr;
}

// The label fills the header, so clicks arrive here only while it is hidden for editing; a click
// beside the icon then ends the editing.
void MeterGroup::LabelHeader::mouseDown(const juce::MouseEvent&)
{
    endEditing();
}

void MeterGroup::LabelHeader::paint(juce::Graphics& g)
{
    if (editing)
        g.fillAll(QVRColours::sHeaderBarEditingBackground);
}

void MeterGroup::LabelHeader::resized()
{
    label.setBounds(getLocalBounds());
    // Centres the 30 pixel icon: a header 100 wide puts it at x 35.
    icon->setBounds(getWidth() / 2 - 15, 0, 30, 30);
}

// Only swaps the label for the icon and turns the highlight on; the rename panel is not created
// here but by the pop-up's createContent.
void MeterGroup::LabelHeader::beginEditing()
{
    editing = true;
    label.setVisible(false);
    icon->setVisible(true);
    repaint();
}

void MeterGroup::LabelHeader::endEditing()
{
    editing = false;
    label.setVisible(true);
    icon->setVisible(false);
    repaint();
}

void MeterGroup::LabelHeader::closePopup()
{
    if (auto* holder = findParentComponentOfClass<ModalBackgroundHolder>())
        holder->modalBackground.setVisible(false);
}

// ---- Strip ----

MeterGroup::MeterGroup(BridgeClientMgr* clientMgr, Configuration& configuration, const juce::String& name,
                       const GroupID& groupId, MeterDisplayScaler& scaler, const DeviceID& deviceId,
                       bool otherSystemsAllowed)
    : configuration_(configuration), settings_(configuration.getSettings()), clientMgr_(clientMgr),
      groupID_(groupId), scaler_(scaler), deviceID_(deviceId), otherSystemsAllowed_(otherSystemsAllowed)
{
    // A ValueTree copy refers to the same data, but JUCE ties listeners to the copy they were
    // added to, so this one has to be a member that lives as long as the strip.
    configurationTree_ = configuration_.tree_;
    configurationTree_.addListener(this);
    settings_.getChangeBroadcaster().addChangeListener(this);
    readSettings();

    for (const auto& device : configurationTree_)
    {
        if (!device.hasType(Ids::device))
            continue;
        const auto node = TreeIds::findChild(device, Ids::groupID, groupID_);
        if (node.isValid() && node.hasType(Ids::group))
        {
            groupNode_ = node;
            // JUCE also reports a change to listeners on the parent trees, so a change inside this
            // group arrives twice, here and through configurationTree_. Handlers must bear the
            // repeat; addMeter does so by refusing a plug-in it already shows.
            groupNode_.addListener(this);
            break;
        }
    }

    // Without a group in the configuration there is no header, so every use of header_ checks for
    // null.
    if (auto* group = configuration_.getGroup(groupID_))
    {
        header_ = std::make_unique<LabelHeader>(*group, name);
        addChildComponent(*header_);
        header_->setVisible(static_cast<bool>(group->getTree().getProperty(Ids::groupIsVisible, false)));
    }

    // Being a child of this strip makes the marker a sibling of the member strips, as showBeside
    // needs for its coordinates.
    addChildComponent(dragIndicator_);

    setSize(100, 360);
    rebuildUIElements();
    startTimer(100);
}

MeterGroup::~MeterGroup()
{
    settings_.getChangeBroadcaster().removeChangeListener(this);
    configurationTree_.removeListener(this);
    if (groupNode_.isValid())
        groupNode_.removeListener(this);
    stopTimer();
}

// Refreshes the cached values only. A new spacing takes effect at the next updateFlexBoxes, a new
// universe mode at the next rebuild.
void MeterGroup::readSettings()
{
    spacing_ = getSpacingBetweenMeters(settings_);
    universeMode_ = settings_.getBoolValue(ViewSettingKeys::sUseUniversalMeterComponent,
                                           ViewSettingKeys::kUseUniversalMeterComponentDefault);
}

Group* MeterGroup::getGroup() const
{
    return configuration_.getGroup(groupID_);
}

// The two modes differ when the group is not found. Universe mode returns true with an empty list,
// so a rebuild removes all strips; otherwise the result is false and the strips stay.
bool MeterGroup::memberIds(std::vector<PluginID>& ids) const
{
    ids.clear();
    Group* group = nullptr;
    if (universeMode_)
    {
        // In universe mode the group counts only if the universal list holds at least one group
        // entry and getGroups names this id.
        bool listsGroups = false;
        for (const auto& entry : configuration_.universalPluginList_)
            listsGroups = listsGroups || entry.hasType(Ids::group);
        if (!listsGroups)
            return true;
        for (const auto& id : configuration_.getGroups())
            if (id == groupID_)
                group = configuration_.getGroup(id);
        if (group == nullptr)
            return true;
    }
    else
    {
        auto* device = configuration_.getDevice(deviceID_);
        group = device != nullptr ? device->findGroup(groupID_) : nullptr;
        if (group == nullptr)
            return false;
    }
    for (auto* plugin : group->getPlugins())
        ids.push_back(plugin->getID());
    return true;
}

// Neither lays out nor announces the new strip: the caller must run membersChanged after a true
// result.
bool MeterGroup::addMeter(const DeviceID& deviceId, const PluginID& pluginId, const std::string& name)
{
    for (const auto& member : members_)
        if (member.meter->getPluginID() == pluginId)
            return false;
    auto strip = std::make_unique<MeterWithLabel>(clientMgr_, configuration_, qvr::decodeText(name), deviceId,
                                                  pluginId, scaler_);
    // Provisional bounds, replaced by the next updateFlexBoxes.
    strip->setBounds(0, 0, 100, 300);
    addAndMakeVisible(*strip);
    members_.push_back({std::move(strip)});
    // Makes the next timer tick compare the members once more.
    rebuildPending_ = true;
    return true;
}

// Brings members_ in line with memberIds. Strips that stay keep their places and new ones go to
// the end, so the call can be repeated freely: with nothing to add or remove it neither lays out
// nor announces anything.
void MeterGroup::rebuildUIElements()
{
    std::vector<PluginID> ids;
    const bool known = memberIds(ids);
    bool changed = false;
    const auto systems = configuration_.getDevices();

    for (const auto& id : ids)
    {
        const bool shown =
            std::any_of(members_.begin(), members_.end(),
                        [&id](const PluginMeterInfo& m) { return m.meter->getPluginID() == id; });
        if (shown)
            continue;
        for (const auto& systemId : systems)
        {
            auto* system = configuration_.getDevice(systemId);
            auto* plugin = system != nullptr ? system->findPlugin(id) : nullptr;
            if (plugin == nullptr)
                continue;
            // The first system that has the plug-in settles the matter, even when it is refused as
            // another system. addMeter stands left of the || so that it runs even if changed is
            // already true.
            if (otherSystemsAllowed_ || systemId == deviceID_)
                changed = addMeter(systemId, id, plugin->getName()) || changed;
            break;
        }
    }

    // An unknown group keeps its strips, since an empty id list then says nothing about its
    // members. With no systems at all, every strip goes.
    if (known || systems.empty())
    {
        const auto before = members_.size();
        members_.erase(std::remove_if(members_.begin(), members_.end(),
                                      [&](const PluginMeterInfo& m) {
                                          return systems.empty() ||
                                                 std::find(ids.begin(), ids.end(), m.meter->getPluginID()) ==
                                                     ids.end();
                                      }),
                       members_.end());
        changed = changed || members_.size() != before;
    }

    // Runs on each rebuild, changed or not, so strips that stayed also pick up a new channel
    // layout.
    for (auto& member : members_)
        if (auto* meter = member.meter->getMeter())
            meter->updateChannelLayout();

    if (changed)
        membersChanged();
}

void MeterGroup::membersChanged()
{
    // The layout comes first; JUCE delivers the change message later from the message loop, so
    // listeners find the strips already placed.
    updateFlexBoxes();
    sendChangeMessage();
}

void MeterGroup::updateFlexBoxes()
{
    const float W = static_cast<float>(getWidth());
    const float H = static_cast<float>(getHeight());
    float hh = 0.0f;
    if (compact)
    {
        if (header_ != nullptr)
            header_->setVisible(false);
        for (auto& member : members_)
            member.meter->compact = true;
    }
    else
    {
        // The header takes 2% of the height but at least 30 pixels: a height of 360 gives 30, one
        // of 2000 gives 40.
        hh = std::max(30.0f, 0.02f * H);
        if (header_ != nullptr)
        {
            header_->setVisible(true);
            header_->setBounds(0, 0, roundToInt(W), roundToInt(hh));
        }
    }
    int x = 0;
    for (auto& member : members_)
    {
        // channelWidth is the width of one bar; each strip turns it into its own full width, so
        // strips with more channels can be wider.
        const float w = member.meter->channelWidthToMeterWidth(static_cast<float>(channelWidth));
        member.meter->setBounds(x, roundToInt(hh), roundToInt(std::max(w, 0.0f)),
                                roundToInt(std::max(H - hh, 0.0f)));
        // The position is cut to whole pixels while the width is rounded. With spacing 4 and a
        // width of 30.6, the first strip is 31 wide and the next starts at 34.
        x = static_cast<int>(static_cast<float>(x) + static_cast<float>(spacing_) + w);
    }
    // The holder sizes strips by their members; our own relayout comes back here once.
    if (auto* parent = getParentComponent(); parent != nullptr && !layingOutParent_)
    {
        // The parent's size has not changed, so JUCE would not call its resized by itself. A
        // parent that resizes this strip therefore has its own resized entered again from within
        // that layout, and must allow for it.
        layingOutParent_ = true;
        parent->resized();
        layingOutParent_ = false;
    }
}

void MeterGroup::resized()
{
    updateFlexBoxes();
}

void MeterGroup::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sBackgroundColour);
    if (dropAccepted_)
    {
        g.setColour(juce::Colours::teal);
        g.drawRect(getLocalBounds(), 4);
    }
}

// ---- Geometry ----

int MeterGroup::getHeaderHeight() const
{
    return header_ != nullptr ? header_->getHeight() : 0;
}

juce::Rectangle<int> MeterGroup::getHeaderBounds() const
{
    return header_ != nullptr ? header_->getBounds() : juce::Rectangle<int>();
}

juce::Rectangle<float> MeterGroup::getMeterBounds() const
{
    // The last member can stand for the group because updateFlexBoxes gives all strips the same
    // top and height.
    if (!members_.empty())
        return members_.back().meter->getBounds().toFloat();
    return juce::Rectangle<int>(getX(), 2 * getHeaderHeight(), getWidth(), getHeight()).toFloat();
}

juce::Rectangle<float> MeterGroup::getMeterBarBounds() const
{
    const float headerHeight = static_cast<float>(getHeaderHeight());
    // Only y is shifted, by the header above the strips; x stays relative to the last member.
    if (!members_.empty())
        return members_.back().meter->getMeterBarBounds().translated(0.0f, headerHeight);
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const float t = std::max(30.0f, 0.02f * h);
    return {0.0f, headerHeight + t, w, std::max(h - t, 0.0f)};
}

juce::Rectangle<int> MeterGroup::getMeterBarScreenBounds() const
{
    return members_.empty() ? juce::Rectangle<int>() : members_.back().meter->getMeterBarScreenBounds();
}

float MeterGroup::channelWidthToMeterWidth(float cw) const
{
    float sum = 0.0f;
    for (const auto& member : members_)
        sum += member.meter->channelWidthToMeterWidth(cw);
    // Gaps lie only between strips: three members of 30 with spacing 4 need 90 + 8 = 98. The check
    // also keeps the unsigned size from wrapping below zero when there are no members.
    if (members_.size() > 1)
        sum += static_cast<float>(members_.size() - 1) * static_cast<float>(spacing_);
    return sum;
}

float MeterGroup::meterWidthToChannelWidth(float mw) const
{
    float sum = 0.0f;
    for (const auto& member : members_)
        sum += member.meter->meterWidthToChannelWidth(mw);
    return sum;
}

// ---- Drag and drop ----

MeterWithLabel* MeterGroup::draggedStrip(const SourceDetails& details)
{
    if (details.description.toString() != kMeterWithLabelDrag)
        return nullptr;
    // JUCE holds the source weakly, so this is also null when the dragged strip was deleted during
    // the drag.
    return dynamic_cast<MeterWithLabel*>(details.sourceComponent.get());
}

Plugin* MeterGroup::pluginOf(const MeterWithLabel& strip) const
{
    auto* device = configuration_.getDevice(strip.getDeviceID());
    return device != nullptr ? device->findPlugin(strip.getPluginID()) : nullptr;
}

// Adds the horizontal distance to a strip's centre and the vertical distance to its top. On a tie
// the earlier strip wins: with strips at 0 and 34, each 30 wide, x 32 is 17 from both centres and
// gives index 0. The index counts the skipped strip too.
int MeterGroup::nearestMember(juce::Point<int> p, const juce::Component* dragged) const
{
    int best = -1;
    int bestDistance = 0;
    for (size_t i = 0; i < members_.size(); ++i)
    {
        const auto* m = members_[i].meter.get();
        if (m == dragged)
            continue;
        const int distance = std::abs(p.x - (m->getX() + m->getWidth() / 2)) + std::abs(p.y - m->getY());
        if (best < 0 || distance < bestDistance)
        {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

bool MeterGroup::isInterestedInDragSource(const SourceDetails& details)
{
    auto* strip = draggedStrip(details);
    if (strip == nullptr)
    {
        dropAccepted_ = false;
        return false;
    }
    // A strip that already sits in a group, this one or another, is accepted with dropAccepted_
    // left as it was; this is also what lets members be reordered.
    if (dynamic_cast<MeterGroup*>(strip->getParentComponent()) != nullptr)
        return true;
    if (!otherSystemsAllowed_ && strip->getDeviceID() != deviceID_)
        return false;
    auto* dragged = pluginOf(*strip);
    const bool member =
        dragged != nullptr && std::any_of(members_.begin(), members_.end(),
                                          [&](const PluginMeterInfo& m)
                                          {
                                              auto* p = pluginOf(*m.meter);
                                              return p != nullptr && p->getID() == dragged->getID();
                                          });
    // The answer is stored because JUCE asks this before itemDragEnter, whose repaint then draws
    // the frame.
    dropAccepted_ = !member;
    return dropAccepted_;
}

void MeterGroup::itemDragEnter(const SourceDetails&)
{
    repaint();
}

void MeterGroup::itemDragMove(const SourceDetails& details)
{
    auto* strip = draggedStrip(details);
    if (strip == nullptr)
        return;
    const bool isMember = std::any_of(members_.begin(), members_.end(),
                                      [strip](const PluginMeterInfo& m) { return m.meter.get() == strip; });
    // Only a strip of this group gets a marker, as only its drop position decides where it lands.
    // The result is also -1 when it is the sole member.
    const int nearest = isMember ? nearestMember(details.localPosition, strip) : -1;
    if (nearest >= 0)
        dragIndicator_.showBeside(*members_[static_cast<size_t>(nearest)].meter, details.localPosition);
    repaint();
}

void MeterGroup::itemDragExit(const SourceDetails&)
{
    dragIndicator_.setVisible(false);
    dropAccepted_ = false;
    repaint();
}

void MeterGroup::addToGroup(const MeterWithLabel& strip)
{
    auto* group = configuration_.getGroup(groupID_);
    auto* plugin = configuration_.getPlugin(strip.getPluginID());
    // On success no strip is built here; valueTreeChildAdded does that when the plug-in's node
    // appears in the group. Otherwise the row is compared with the configuration and laid out
    // again.
    if (group == nullptr || plugin == nullptr || !group->addPlugin(plugin))
    {
        rebuildUIElements();
        updateFlexBoxes();
    }
}

void MeterGroup::itemDropped(const SourceDetails& details)
{
    dropAccepted_ = false;
    auto* strip = draggedStrip(details);
    if (strip == nullptr)
        return;

    auto* group = getGroup();
    // Compares plug-in ids and not strips, since the same plug-in may be shown by a strip outside
    // this group.
    const bool inGroup = group != nullptr &&
                         std::any_of(group->getPlugins().begin(), group->getPlugins().end(),
                                     [strip](const Plugin* p) { return p->getID() == strip->getPluginID(); });
    if (!inGroup)
        addToGroup(*strip);
    dragIndicator_.setVisible(false);

    // Looked up only after addToGroup, which can change members_ through the tree callbacks and so
    // make an earlier index stale.
    const int nearest = members_.empty() ? -1 : nearestMember(details.localPosition, strip);
    if (nearest < 0)
    {
        addToGroup(*strip);
        updateFlexBoxes();
        repaint();
        return;
    }

    // A strip dragged in from elsewhere is not itself in members_; the group shows its plug-in
    // with a strip of its own, added at the end. Its drop is finished here, without regard to the
    // position.
    auto from = std::find_if(members_.begin(), members_.end(),
                             [strip](const PluginMeterInfo& m) { return m.meter.get() == strip; });
    if (from == members_.end())
        return;
    const auto* target = members_[static_cast<size_t>(nearest)].meter.get();
    const bool after = details.localPosition.x > target->getX() + target->getWidth() / 2;
    Plugin* moved = pluginOf(*strip);
    Plugin* anchor = pluginOf(*target);
    // Ids are copied because the moves below can call back into the tree handlers, which may
    // rebuild members_.
    const PluginID movedId = strip->getPluginID();
    const PluginID anchorId = target->getPluginID();

    PluginMeterInfo entry = std::move(*from);
    members_.erase(from);
    // Erasing shifts the later entries, so the target is found again by pointer. Dragging A to the
    // right half of C in A, B, C leaves B, C; C is now at 1, not 2, and A goes in behind it: B, C,
    // A.
    auto to = std::find_if(members_.begin(), members_.end(),
                           [target](const PluginMeterInfo& m) { return m.meter.get() == target; });
    members_.insert(after ? to + 1 : to, std::move(entry));

    // By now members_ has its new order, so a rebuild set off by these calls finds the same strips
    // and leaves them where they are.
    if (after)
        configuration_.movePluginAfter(moved, anchor);
    else
        configuration_.movePluginBefore(moved, anchor);
    // The group keeps the order too, so a strip built anew shows it.
    if (group != nullptr)
    {
        if (after)
            group->movePluginAfter(movedId, anchorId);
        else
            group->movePluginBefore(movedId, anchorId);
    }
    // Needed here because a mere change of order does not count as a change in rebuildUIElements.
    // No change message is sent for it either.
    updateFlexBoxes();
    repaint();
}

// ---- Timer, settings and configuration changes ----

void MeterGroup::timerCallback()
{
    if (!rebuildPending_)
        return;
    rebuildUIElements();
    // Cleared after the rebuild, since addMeter sets the flag again during it; clearing it first
    // would cost a further pass at the next tick.
    rebuildPending_ = false;
}

void MeterGroup::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &settings_.getChangeBroadcaster())
        readSettings();
}

void MeterGroup::valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& property)
{
    if (property == Ids::group)
    {
        rebuildUIElements();
        // The rebuild above may see a change only half made, so a second comparison follows at the
        // next tick, at most about 100 ms later.
        rebuildPending_ = true;
        return;
    }
    // The listener hears every group in the configuration, so the id must match. The rename panel
    // only calls setName; the label gets its new text here.
    if (property == Ids::groupName && header_ != nullptr &&
        TreeIds::read<GroupID>(node, Ids::groupID) == groupID_)
        header_->label.setText(node.getProperty(Ids::groupName).toString(), juce::dontSendNotification);
}

void MeterGroup::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child)
{
    if (!child.hasType(Ids::plugin) || !parent.hasType(Ids::group) ||
        TreeIds::read<GroupID>(parent, Ids::groupID) != groupID_)
        return;
    auto* plugin = configuration_.getPlugin(TreeIds::read<PluginID>(child, Ids::pluginID));
    if (plugin == nullptr)
        return;
    // The system is taken from the plug-in's own device tree, because the member may belong to
    // another system than this strip's deviceID_.
    const auto systemId = TreeIds::read<DeviceID>(plugin->getDeviceTree(), Ids::deviceID);
    if (addMeter(systemId, plugin->getID(), plugin->getName()))
        membersChanged();
}

void MeterGroup::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // Colour nodes have no bearing on which plug-ins are members, so their removal needs no
    // rebuild.
    if (child.hasType(Ids::ColorSegment) || child.hasType(Ids::meterColor))
        return;
    // The group's id is not checked: for another group the comparison finds no difference and
    // leaves the strips alone.
    if (parent.hasType(Ids::group))
    {
        rebuildUIElements();
        rebuildPending_ = true;
    }
}

void MeterGroup::valueTreeChildOrderChanged(juce::ValueTree& parent, int, int)
{
    if (parent.hasType(Ids::group))
        rebuildUIElements();
    // Set for any reordered node, not just groups, so a new order of devices or plug-ins also
    // leads to a comparison at the next tick.
    rebuildPending_ = true;
}
