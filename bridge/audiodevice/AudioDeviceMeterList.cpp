/*
 * Lets the user assign the channels of each meter to device inputs, in a table backed by one
 * vector of cells per row. With n inputs, cells 0 to n-1 are the inputs and cells n and n+1 the
 * parking places; a cell's column id is its index plus 3. setNumberOfInputs lays out the columns
 * and fills the rows from the stored mappings, format changes, clicks and drops then rewrite
 * single rows, and refreshComponentForCell passes the result to the visible cells. Rows of the map
 * and meters of the set-up are paired by index, and a row has to be built by resetChannelMap
 * before its cells can be written.
 */
#include "bridge/audiodevice/AudioDeviceMeterList.h"

#include <algorithm>

#include "bridge/audiodevice/AudioChannelSetFormatCustomComponent.h"
#include "bridge/audiodevice/ChannelTypeCustomComponent.h"
#include "bridge/audiodevice/EditableTextCustomComponent.h"
#include "foundation/TextDecoding.h"
#include "foundation/Trace.h"
#include "metering/QVRLevelMeterChannelMapper.h"

using CT = juce::AudioChannelSet::ChannelType;

// JUCE's own channel order is rearranged in place. The position in the result matters to callers:
// placeChannels puts entry i on the i-th input from the start cell, and resetChannelMap parks
// entries 0 and 1.
juce::Array<CT> channelTypesInProToolsOrder(AudioChannelSetFormat format)
{
    auto types = createAudioChannelSet(format).getChannelTypes();
    ReorderChannelsJuceToProTools(format, types);
    return types;
}

// Types named in the switch get a fixed label, the others JUCE's abbreviation; two corrections
// follow, for ambisonic channels and for mono.
juce::String getChannelLabel(AudioChannelSetFormat format, CT type)
{
    juce::String label;
    switch (type)
    {
    case CT::left:
        label = "L";
        break;
    case CT::right:
        label = "R";
        break;
    case CT::centre:
        label = "C";
        break;
    case CT::LFE:
        label = "LFE";
        break;
    case CT::leftSurround:
        label = "Ls";
        break;
    case CT::rightSurround:
        label = "Rs";
        break;
    case CT::leftCentre:
        label = "Lc";
        break;
    case CT::rightCentre:
        label = "Rc";
        break;
    case CT::centreSurround:
        label = "Cs";
        break;
    case CT::leftSurroundSide:
        label = "Lss";
        break;
    case CT::rightSurroundSide:
        label = "Rss";
        break;
    case CT::topFrontLeft:
        label = "Ltf";
        break;
    case CT::topFrontRight:
        label = "Rtf";
        break;
    case CT::topRearLeft:
        label = "Ltr";
        break;
    case CT::topRearRight:
        label = "Rtr";
        break;
    case CT::leftSurroundRear:
        label = "Lsr";
        break;
    case CT::rightSurroundRear:
        label = "Rsr";
        break;
    case CT::wideLeft:
        label = "Lw";
        break;
    case CT::wideRight:
        label = "Rw";
        break;
    case CT::topSideLeft:
        label = "Ltm";
        break;
    case CT::topSideRight:
        label = "Rtm";
        break;
    case CT::unknown:
        break;
    default:
        label = juce::AudioChannelSet::getAbbreviatedChannelTypeName(type);
        break;
    }
    // Drops the three-letter prefix so that the number fits a narrow cell: "ACN12" becomes "12".
    if (label.contains("ACN"))
        label = label.substring(3);
    // The centre type is "C" in every other format, so the format has to be checked as well as the
    // type.
    if (format == kFormat_Mono && type == CT::centre)
        label = "M";
    return label;
}

AudioDeviceMeterList::AudioDeviceMeterList(AudioDeviceInfo& audioDeviceInfo)
    : audioDeviceInfo_(audioDeviceInfo)
{
    table_.setModel(this);
    table_.setRowHeight(28);
    table_.setColour(juce::ListBox::outlineColourId, juce::Colours::grey);
    table_.setOutlineThickness(1);
    table_.setMultipleSelectionEnabled(true);
    addAndMakeVisible(table_);

    // No input columns exist yet, so each row starts with its two parking cells only;
    // setNumberOfInputs builds the rows anew once the count is known.
    for (int row = 0; row < static_cast<int>(audioDeviceInfo_.meters.size()); ++row)
        setChannelMap(row, audioDeviceInfo_.meters[static_cast<size_t>(row)]);

    auto& header = table_.getHeader();
    // Without the draggable flag the user cannot move columns, so they stay in the order of their
    // ids.
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable;
    header.addColumn(juce::translate("Name"), kNameColumn, 200, 100, 300, flags);
    header.addColumn(juce::translate("Format"), kFormatColumn, 150, 100, 150, flags);
}

AudioDeviceMeterList::~AudioDeviceMeterList()
{
    // The table is a member and outlives this destructor body, so it is detached from the model
    // before the list goes away.
    table_.setModel(nullptr);
}

void AudioDeviceMeterList::addParkingColumns()
{
    // The parking ids follow directly after the last input's id: with 4 inputs the inputs have ids
    // 3 to 6 and parking has 7 and 8. They depend on numberOfInputs_, so adding and removing must
    // each happen while it holds the matching count.
    auto& header = table_.getHeader();
    for (int id : {numberOfInputs_ + 3, numberOfInputs_ + 4})
        header.addColumn(juce::translate(kParkingHeader), id, kParkingColumnWidth, kParkingColumnWidth,
                         kParkingColumnWidth, juce::TableHeaderComponent::visible);
}

void AudioDeviceMeterList::removeParkingColumns()
{
    auto& header = table_.getHeader();
    header.removeColumn(numberOfInputs_ + 3);
    header.removeColumn(numberOfInputs_ + 4);
}

void AudioDeviceMeterList::setNumberOfInputs(unsigned int count)
{
    TRACE(kCategory_Dante | kPriority_Medium, "AudioDeviceMeterList::setNumberOfInputs - %d",
          static_cast<int>(count));
    auto& header = table_.getHeader();
    // Four of the columns are not inputs: name, format and the two for parking. Before the first
    // layout only name and format exist, and the lower limit of 4 makes that count as 0 inputs.
    const int shown = std::max(header.getNumColumns(true), 4) - 4;
    if (static_cast<unsigned int>(shown) == count)
        return;

    // Must come before numberOfInputs_ changes, since the ids are worked out from it. Going from 2
    // to 4 inputs, parking gives up ids 5 and 6, the new inputs take them, and parking returns as
    // 7 and 8; left in place, the old parking columns would clash with the new inputs.
    removeParkingColumns();
    const int old = numberOfInputs_;
    numberOfInputs_ = static_cast<int>(std::min(count, static_cast<unsigned int>(kMaxInputs)));
    if (numberOfInputs_ > old)
        for (int id = old + 3; id <= numberOfInputs_ + 2; ++id)
            header.addColumn(juce::String(id - 2), id, 28, 28, 28, juce::TableHeaderComponent::visible);
    else
        for (int id = numberOfInputs_ + 3; id <= old + 2; ++id)
            header.removeColumn(id);

    // The parking cells sit at index n and n+1, so a new count shifts them and every row has to be
    // rebuilt. Assignments that exist only in the map and not in a meter's mapping are lost here.
    for (int row = 0; row < static_cast<int>(audioDeviceInfo_.meters.size()); ++row)
        setChannelMap(row, audioDeviceInfo_.meters[static_cast<size_t>(row)]);
    // Added last so that parking stays to the right of the inputs.
    addParkingColumns();
    table_.updateContent();
}

void AudioDeviceMeterList::setChannelMap(int row, const AudioDeviceMeterInfo& meter)
{
    if (row < 0)
        return;
    // Starts from the parked state, so a channel that the mapping does not mention stays parked if
    // it is one of the first two of the format.
    resetChannelMap(row, meter.audioChannelSetFormat);
    auto& cells = channelMap_[static_cast<size_t>(row)];
    for (const auto& [input, type] : meter.channelMapping)
    {
        if (input < 0 || input >= static_cast<int>(cells.size()))
            continue;
        // Removes the type from wherever it is, parking included, so that a channel appears once
        // per row and a later pair wins over an earlier one. For stereo on 4 inputs, the row
        // begins with left and right in cells 4 and 5; the pair (0, left) empties cell 4 and fills
        // cell 0.
        std::replace(cells.begin(), cells.end(), type, CT::unknown);
        if (type != CT::unknown)
            cells[static_cast<size_t>(input)] = type;
    }
}

void AudioDeviceMeterList::resetChannelMap(int row, AudioChannelSetFormat format)
{
    if (row < 0)
        return;
    // Rows may be set in any order; the map grows to reach this one, and rows skipped on the way
    // have no cells until they are built.
    if (static_cast<int>(channelMap_.size()) <= row)
        channelMap_.resize(static_cast<size_t>(row) + 1);
    auto& cells = channelMap_[static_cast<size_t>(row)];
    cells.assign(static_cast<size_t>(cellsPerRow()), CT::unknown);
    const auto types = channelTypesInProToolsOrder(format);
    // Only two channels fit in parking. The further ones of a larger format are in no cell for
    // now; placeChannels takes its list from the format, not from these cells.
    for (int i = 0; i < std::min(types.size(), 2); ++i)
        cells[static_cast<size_t>(numberOfInputs_ + i)] = types[i];
}

void AudioDeviceMeterList::changeFormat(int row, AudioChannelSetFormat format)
{
    auto* meter = meterOfRow(row);
    if (meter == nullptr)
        return;
    // Looked up before the row is reset, which would erase it. Parking cells are left out of the
    // search, so a fully parked meter gives -1 and remains parked.
    int firstInput = -1;
    for (int cell = 0; cell < numberOfInputs_ && firstInput < 0; ++cell)
        if (getChannelType(row, cell) != CT::unknown)
            firstInput = cell;
    // The order counts: placeChannels reads the format back from the meter, and it refuses a row
    // that still has a channel on an input, so both the new format and the reset come first. A
    // stereo meter on cells 2 and 3 of 8 that becomes a six-channel format ends up on cells 2 to
    // 7.
    meter->setAudioChannelSetFormat(format);
    resetChannelMap(row, format);
    if (firstInput >= 0)
        placeChannels(row, firstInput);
    table_.updateContent();
    table_.repaint();
}

CT AudioDeviceMeterList::getChannelType(int row, int cell) const
{
    if (row < 0 || row >= static_cast<int>(channelMap_.size()))
        return CT::unknown;
    const auto& cells = channelMap_[static_cast<size_t>(row)];
    if (cell < 0 || cell >= static_cast<int>(cells.size()))
        return CT::unknown;
    return cells[static_cast<size_t>(cell)];
}

// Changes the map alone: the component showing the cell is not refreshed, and the same type
// elsewhere in the row is not removed.
void AudioDeviceMeterList::setCell(int row, int cell, CT type)
{
    if (row < 0 || row >= static_cast<int>(channelMap_.size()))
        return;
    auto& cells = channelMap_[static_cast<size_t>(row)];
    if (cell >= 0 && cell < static_cast<int>(cells.size()))
        cells[static_cast<size_t>(cell)] = type;
}

// The pointer leads into the set-up's vector of meters, so it must not be kept across a change to
// that vector.
AudioDeviceMeterInfo* AudioDeviceMeterList::meterOfRow(int row) const
{
    if (row < 0 || row >= static_cast<int>(audioDeviceInfo_.meters.size()))
        return nullptr;
    return &audioDeviceInfo_.meters[static_cast<size_t>(row)];
}

AudioChannelSetFormat AudioDeviceMeterList::formatOfRow(int row) const
{
    const auto* meter = meterOfRow(row);
    return meter != nullptr ? meter->audioChannelSetFormat : kFormat_Unknown;
}

// Gives null when the table has no component there, as for a row scrolled out of view, or when the
// component is of another kind, so callers must check.
ChannelTypeCustomComponent* AudioDeviceMeterList::getChannelCell(int row, int columnId) const
{
    return dynamic_cast<ChannelTypeCustomComponent*>(table_.getCellComponent(columnId, row));
}

// Here cell is a 0-based input index, not a column id, and must not be negative. A row that
// already has a channel on some input is left alone; parked channels do not prevent placing.
void AudioDeviceMeterList::placeChannels(int row, int cell)
{
    if (row < 0 || row >= static_cast<int>(channelMap_.size()))
        return;
    auto& cells = channelMap_[static_cast<size_t>(row)];
    for (int i = 0; i < numberOfInputs_; ++i)
        if (cells[static_cast<size_t>(i)] != CT::unknown)
            return;

    // The channels go onto consecutive inputs from the clicked one; those that find no input
    // stay parked rather than leave the row (the parking cells hold two).
    const auto types = channelTypesInProToolsOrder(formatOfRow(row));
    // Built as a fresh row and copied over the old one, which also clears the previous parking.
    // With 4 inputs, stereo placed at cell 3 puts left there and right into the first parking
    // cell, 4.
    Row placed(static_cast<size_t>(cellsPerRow()), CT::unknown);
    int parked = numberOfInputs_;
    for (int i = 0; i < types.size(); ++i)
    {
        const int target = cell + i;
        if (target < numberOfInputs_)
            placed[static_cast<size_t>(target)] = types[i];
        else if (parked < cellsPerRow())
            placed[static_cast<size_t>(parked++)] = types[i];
    }
    cells = placed;
    table_.updateContent();
}

// Marks the cells the selection would cover if dropped on the target, gaps included, while the map
// stays untouched. The channel under the mouse is to land on the target, so the other cells are
// positioned relative to it.
void AudioDeviceMeterList::updateDropTargets(ChannelTypeCustomComponent* dragged,
                                             ChannelTypeCustomComponent* target)
{
    if (dragged == nullptr || target == nullptr || target->getColumnId() == dragged->getColumnId())
        return;
    const int row = dragged->getRow();
    const int lastColumn = numberOfInputs_ + 4;

    int firstSelected = -1;
    int lastSelected = -1;
    for (int column = kFirstChannelColumn; column <= lastColumn; ++column)
        if (auto* cell = getChannelCell(row, column); cell != nullptr && cell->isSelected())
        {
            if (firstSelected < 0)
                firstSelected = column;
            lastSelected = column;
        }

    std::vector<bool> pattern; // true: a selected cell, false: a gap
    int position = -1;
    for (int column = kFirstChannelColumn; column <= lastColumn; ++column)
    {
        auto* cell = getChannelCell(row, column);
        if (firstSelected >= 0 && column >= firstSelected && column <= lastSelected)
            pattern.push_back(cell != nullptr && cell->isSelected());
        // At this point the pattern ends with the current column, so its last index is the dragged
        // channel's offset within the block.
        if (cell != nullptr && cell->getChannel() == dragged->getChannel())
            position = static_cast<int>(pattern.size()) - 1;
    }

    // With columns 3 and 4 selected and the channel of column 4 dragged, position is 1; over
    // target column 6 the marks start at column 5 and cover 5 and 6.
    const int start = target->getColumnId() - position;
    size_t entry = 0;
    for (int column = kFirstChannelColumn; column <= lastColumn; ++column)
    {
        auto* cell = getChannelCell(row, column);
        if (cell == nullptr)
            continue;
        if (start < 0 || column < start || entry >= pattern.size())
            cell->setDropTarget(false);
        else
            cell->setDropTarget(pattern[entry++]);
        cell->repaint();
    }
}

bool AudioDeviceMeterList::shuffleLeft(int cell, Row& row)
{
    if (cell <= 0 || cell >= static_cast<int>(row.size()))
        return false;
    // The recursion reaches a free cell before anything is written, and the moves happen on the
    // way back. If the edge is reached first, every level returns false and the row is unchanged.
    if (row[static_cast<size_t>(cell - 1)] != CT::unknown && !shuffleLeft(cell - 1, row))
        return false;
    row[static_cast<size_t>(cell - 1)] = row[static_cast<size_t>(cell)];
    row[static_cast<size_t>(cell)] = CT::unknown;
    return true;
}

bool AudioDeviceMeterList::shuffleRight(int cell, Row& row)
{
    if (cell < 0 || cell >= static_cast<int>(row.size()) - 1)
        return false;
    // Mirror image of shuffleLeft: [L, R, empty] pushed from cell 0 first moves R to cell 2, then
    // L to cell 1, which leaves cell 0 free.
    if (row[static_cast<size_t>(cell + 1)] != CT::unknown && !shuffleRight(cell + 1, row))
        return false;
    row[static_cast<size_t>(cell + 1)] = row[static_cast<size_t>(cell)];
    row[static_cast<size_t>(cell)] = CT::unknown;
    return true;
}

// Moves the selected block so that the dragged channel lands on the target, pushing other channels
// towards the space the block left. All work is done on a copy of the row, which replaces the real
// one only if every channel found a place.
void AudioDeviceMeterList::updateSelection(ChannelTypeCustomComponent* dragged,
                                           ChannelTypeCustomComponent* target)
{
    if (dragged == nullptr || target == nullptr || target->getColumnId() == dragged->getColumnId())
        return;
    const int row = target->getRow();
    if (row < 0 || row >= static_cast<int>(channelMap_.size()))
        return;
    const int lastColumn = numberOfInputs_ + 4;

    // The selected block (gaps as unknown) and the rest of the row without it.
    Row rest = channelMap_[static_cast<size_t>(row)];
    Row block;
    int firstSelected = -1;
    int lastSelected = -1;
    for (int column = kFirstChannelColumn; column <= lastColumn; ++column)
        if (auto* cell = getChannelCell(row, column); cell != nullptr && cell->isSelected())
        {
            if (firstSelected < 0)
                firstSelected = column;
            lastSelected = column;
        }
    if (firstSelected < 0)
        return;
    bool anyChannel = false;
    for (int column = firstSelected; column <= lastSelected; ++column)
    {
        auto* cell = getChannelCell(row, column);
        const bool selected = cell != nullptr && cell->isSelected();
        const int index = column - kFirstChannelColumn;
        block.push_back(selected ? getChannelType(row, index) : CT::unknown);
        anyChannel = anyChannel || block.back() != CT::unknown;
        // Emptying the block's old cells gives the pushed channels somewhere to go; unselected
        // channels between selected ones stay in the row.
        if (selected && index < static_cast<int>(rest.size()))
            rest[static_cast<size_t>(index)] = CT::unknown;
    }
    if (!anyChannel)
        return;

    const int size = static_cast<int>(rest.size());
    const int length = static_cast<int>(block.size());
    bool moved = false;
    bool lost = false;
    // Puts one channel into a cell, first pushing an occupant aside. It fails outside the row or
    // when no free cell remains in the push direction.
    auto place = [&](int cellIndex, CT channel, bool pushLeft)
    {
        if (cellIndex < 0 || cellIndex >= size)
            return false;
        auto& slot = rest[static_cast<size_t>(cellIndex)];
        if (slot != CT::unknown && !(pushLeft ? shuffleLeft(cellIndex, rest) : shuffleRight(cellIndex, rest)))
            return false;
        slot = channel;
        return true;
    };

    if (dragged->getColumnId() < target->getColumnId())
    {
        // k is the dragged channel's offset in the block, and the cells after it extend beyond the
        // target. With L and R selected and L dropped on cell 3, k is 0 and lastCell is 4.
        int k = length;
        for (int i = 0; i < length; ++i)
            if (block[static_cast<size_t>(i)] == dragged->getChannel())
            {
                k = i;
                break;
            }
        const int lastCell = (target->getColumnId() - kFirstChannelColumn) + (length - 1 - k);
        if (lastCell >= 0 && lastCell < size)
        {
            moved = true;
            // Filled from the right because occupants are pushed left: the other way round, a
            // later push could shift a channel of the block already placed. Dragging L to cell 2
            // in [L, R, C] pushes C and R left and gives [R, C, L].
            for (int i = length - 1; i >= 0; --i)
            {
                const CT channel = block[static_cast<size_t>(i)];
                if (channel != CT::unknown && !place(lastCell - (length - 1 - i), channel, true))
                    lost = true;
            }
        }
    }
    else
    {
        // The whole block shifts by the distance of the drag: cells 4 and 5 selected, with cell 5
        // dropped on cell 2, shift by -3 and start at cell 1.
        const int firstCell =
            (firstSelected - kFirstChannelColumn) + (target->getColumnId() - dragged->getColumnId());
        if (firstCell >= 0 && firstCell < size)
        {
            moved = true;
            // Filled from the left with pushes to the right, again so that placed channels stay
            // put. Dragging C to cell 0 in [L, R, C] gives [C, L, R].
            for (int i = 0; i < length; ++i)
            {
                const CT channel = block[static_cast<size_t>(i)];
                if (channel != CT::unknown && !place(firstCell + i, channel, false))
                    lost = true;
            }
        }
    }

    // A drop that cannot place every channel of the block is refused: no channel leaves
    // the row.
    if (moved && !lost)
        channelMap_[static_cast<size_t>(row)] = rest;
    // Selection and drop marks are cleared after a refused drop too; the shown channels change
    // only when the map did.
    for (int column = kFirstChannelColumn; column <= lastColumn; ++column)
        if (auto* cell = getChannelCell(row, column))
        {
            if (moved && !lost)
                cell->setChannel(getChannelType(row, column - kFirstChannelColumn));
            cell->clearMarks();
            cell->repaint();
        }
}

int AudioDeviceMeterList::getNumRows()
{
    return static_cast<int>(audioDeviceInfo_.meters.size());
}

void AudioDeviceMeterList::paintRowBackground(juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll(juce::Colours::lightblue);
    else if (rowNumber % 2 != 0)
    {
        // Odd rows get a 3 percent tint of the text colour, so the striping follows the look and
        // feel in use.
        auto& lookAndFeel = getLookAndFeel();
        g.fillAll(lookAndFeel.findColour(juce::ListBox::backgroundColourId)
                      .interpolatedWith(lookAndFeel.findColour(juce::ListBox::textColourId), 0.03f));
    }
}

void AudioDeviceMeterList::paintCell(juce::Graphics& g, int, int, int width, int height, bool)
{
    g.setColour(getLookAndFeel().findColour(juce::ListBox::backgroundColourId));
    g.fillRect(width - 1, 0, 1, height);
}

// The table hands over the component it had for this cell, and this method has to reuse it or
// delete it. A cast that fails means null or another kind of component; both are handled by the
// delete, which does nothing on null.
juce::Component* AudioDeviceMeterList::refreshComponentForCell(int rowNumber, int columnId, bool,
                                                               juce::Component* existing)
{
    if (columnId == kNameColumn)
    {
        auto* cell = dynamic_cast<EditableTextCustomComponent*>(existing);
        if (cell == nullptr)
        {
            delete existing;
            cell = new EditableTextCustomComponent(*this);
        }
        cell->setRowAndColumn(rowNumber, columnId);
        // A row without a meter shows an empty name. The text is set without notification so that
        // filling the cell is not taken for an edit.
        const auto* meter = meterOfRow(rowNumber);
        cell->setText(meter != nullptr ? qvr::decodeText(meter->name) : juce::String(),
                      juce::dontSendNotification);
        return cell;
    }
    if (columnId == kFormatColumn)
    {
        auto* cell = dynamic_cast<AudioChannelSetFormatCustomComponent*>(existing);
        if (cell == nullptr)
        {
            delete existing;
            cell = new AudioChannelSetFormatCustomComponent(*this);
        }
        cell->setRowAndColumn(rowNumber, columnId);
        const auto* meter = meterOfRow(rowNumber);
        cell->showFormat(meter != nullptr ? meter->audioChannelSetFormat : kFormat_Mono);
        return cell;
    }
    if (columnId >= kFirstChannelColumn && columnId <= numberOfInputs_ + 4)
    {
        auto* cell = dynamic_cast<ChannelTypeCustomComponent*>(existing);
        if (cell == nullptr)
        {
            delete existing;
            cell = new ChannelTypeCustomComponent(*this, rowNumber, columnId);
        }
        // A reused component may come from another row or column, so its position is set again
        // along with its channel.
        cell->setRowAndColumn(rowNumber, columnId);
        cell->setChannel(getChannelType(rowNumber, columnId - kFirstChannelColumn));
        return cell;
    }
    // No custom component belongs to this column, so an old one is deleted before null is
    // returned; otherwise it would leak.
    delete existing;
    return nullptr;
}

int AudioDeviceMeterList::getColumnAutoSizeWidth(int columnId)
{
    return columnId == 5 ? 100 : 40;
}

void AudioDeviceMeterList::resized()
{
    table_.setBounds(getLocalBounds().reduced(8));
}
