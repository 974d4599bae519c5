/*
 * Shows one channel of a meter row and turns clicks and drags on it into marks and requests to the
 * list. A press sets the selected and moving flags, and a drag then carries this cell as its
 * source. The cell under the drag checks that the source is in its own row and passes the pair to
 * the list, which updates the drop targets and, on a drop, the selection. The channel is kept both
 * here and in the list's map, so changes go through setChannel, which writes both.
 */
#include "bridge/audiodevice/ChannelTypeCustomComponent.h"

#include "bridge/audiodevice/AudioDeviceMeterList.h"
#include "display/QVRColours.h"
#include "foundation/Trace.h"

ChannelTypeCustomComponent::ChannelTypeCustomComponent(AudioDeviceMeterList& list, int row, int columnId)
    : list_(list), row_(row), columnId_(columnId)
{
    setText(getChannelLabel(kFormat_Unknown, juce::AudioChannelSet::unknown), juce::dontSendNotification);
    setSize(28, 28);
    setJustificationType(juce::Justification::centred);
    setColour(juce::Label::backgroundColourId, QVRColours::sMeterChickletBackgroundColor);
    setColour(juce::Label::textColourId, QVRColours::sMeterChickletTextColor);
    setColour(juce::Label::outlineColourId, QVRColours::sMeterChickletOutlineColor);
    // Needs row_ and columnId_, which are already set. The channel read from the map is written
    // back unchanged, and the label takes its real text in place of the one for an unknown
    // channel.
    setChannel(list_.getChannelType(row_, getCell()));
    repaint();
}

// Changes the position only. A setChannel that follows writes to the new cell, so a reused
// component must get its position first, or it overwrites the map at the old one.
void ChannelTypeCustomComponent::setRowAndColumn(int row, int columnId)
{
    row_ = row;
    columnId_ = columnId;
}

void ChannelTypeCustomComponent::setChannel(juce::AudioChannelSet::ChannelType channel)
{
    // The cell is the column id less 3, so column 5 writes cell 2 of the row.
    list_.setCell(row_, getCell(), channel);
    channel_ = channel;
    setText(getChannelLabel(list_.formatOfRow(row_), channel), juce::dontSendNotification);
}

void ChannelTypeCustomComponent::setDropTarget(bool target)
{
    dropTarget_ = target;
    if (dropTarget_)
        setColour(juce::Label::outlineColourId, QVRColours::sMeterChickletOutlineDropLocationColor);
    else
        updateColours();
}

void ChannelTypeCustomComponent::clearMarks()
{
    selected_ = false;
    moving_ = false;
    dropTarget_ = false;
    setColour(juce::Label::backgroundColourId, QVRColours::sMeterChickletBackgroundColor);
    setColour(juce::Label::outlineColourId, QVRColours::sMeterChickletOutlineColor);
}

void ChannelTypeCustomComponent::updateColours()
{
    if (selected_)
    {
        setColour(juce::Label::backgroundColourId, QVRColours::sMeterChickletSelectedColor);
        if (moving_)
            setColour(juce::Label::outlineColourId, QVRColours::sMeterChickletOutlineSelectedMovingColor);
    }
    else
    {
        setColour(juce::Label::backgroundColourId, QVRColours::sMeterChickletBackgroundColor);
        setColour(juce::Label::outlineColourId, QVRColours::sMeterChickletOutlineColor);
    }
}

void ChannelTypeCustomComponent::mouseDown(const juce::MouseEvent& event)
{
    // A plain press on an unselected channel selects it; a second plain press, or the one that
    // begins a drag on a selected channel, marks it as moving as well.
    if (channel_ != juce::AudioChannelSet::unknown)
    {
        if (event.mods.isShiftDown())
            selected_ = !selected_;
        else if (selected_)
            moving_ = true;
        else
            selected_ = true;
    }
    else
    {
        selected_ = false;
        moving_ = false;
        // With 8 inputs only cells 0 to 7 ask the list to place channels; a press further right
        // just clears the marks.
        if (getCell() < list_.getNumberOfInputs())
            list_.placeChannels(row_, getCell());
    }

    if (dropTarget_)
        setColour(juce::Label::outlineColourId, QVRColours::sMeterChickletOutlineDropLocationColor);
    else
        updateColours();
}

void ChannelTypeCustomComponent::mouseDrag(const juce::MouseEvent&)
{
    TRACE(kCategory_Basic | kPriority_Medium, "ChannelTypeCustomComponent::mouseDrag");
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // JUCE calls this repeatedly while the mouse moves, so a drag already under way must not be
    // started again. An empty cell has nothing to drag.
    if (container == nullptr || container->isDragAndDropActive() ||
        channel_ == juce::AudioChannelSet::unknown)
        return;
    // Given no image, JUCE drags a snapshot of this cell.
    container->startDragging(kDragDescription, this, juce::ScaledImage(), false);
}

bool ChannelTypeCustomComponent::isInterestedInDragSource(const SourceDetails&)
{
    // Accepts every drag; sameRowSource does the filtering, so a drag from another row arrives but
    // changes nothing.
    return true;
}

ChannelTypeCustomComponent* ChannelTypeCustomComponent::sameRowSource(const SourceDetails& details) const
{
    if (details.description.toString() != kDragDescription)
        return nullptr;
    // The source is held weakly and is null if the cell was deleted during the drag; the cast then
    // gives null too.
    auto* source = dynamic_cast<ChannelTypeCustomComponent*>(details.sourceComponent.get());
    return source != nullptr && source->row_ == row_ ? source : nullptr;
}

void ChannelTypeCustomComponent::itemDragEnter(const SourceDetails& details)
{
    if (auto* source = sameRowSource(details))
        list_.updateDropTargets(source, this);
    repaint();
}

void ChannelTypeCustomComponent::itemDragExit(const SourceDetails& details)
{
    itemDragEnter(details);
}

void ChannelTypeCustomComponent::itemDragMove(const SourceDetails&)
{
    auto* viewport = list_.getTable().getViewport();
    if (viewport == nullptr)
        return;
    const int x = getX();
    const int left = viewport->getViewPositionX();
    const int width = viewport->getViewWidth();
    if (x < left + 100)
        viewport->autoScroll(100 - x, 0, 20, 10);
    else if (x > left + width - 100)
        viewport->autoScroll(x + 100, 0, 20, 10);
}

void ChannelTypeCustomComponent::itemDropped(const SourceDetails& details)
{
    if (auto* source = sameRowSource(details))
        list_.updateSelection(source, this);
}
