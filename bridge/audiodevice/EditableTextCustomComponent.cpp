/*
 * Ties a name label to one meter row: a press selects that row in the table, and a finished edit
 * is stored as the meter's name. Both use the stored row, so setRowAndColumn must be called
 * whenever the cell is reused for another row.
 */
#include "bridge/audiodevice/EditableTextCustomComponent.h"

#include "bridge/audiodevice/AudioDeviceMeterList.h"

EditableTextCustomComponent::EditableTextCustomComponent(AudioDeviceMeterList& list) : list_(list)
{
    // Double click edits; losing the focus keeps the edit.
    setEditable(false, true, false);
}

void EditableTextCustomComponent::setRowAndColumn(int row, int columnId)
{
    row_ = row;
    columnId_ = columnId;
}

void EditableTextCustomComponent::mouseDown(const juce::MouseEvent& event)
{
    // The label receives the press itself, so the table would not select the row without this
    // call.
    list_.getTable().selectRowsBasedOnModifierKeys(row_, event.mods, false);
    juce::Label::mouseDown(event);
}

void EditableTextCustomComponent::paint(juce::Graphics& g)
{
    auto& lookAndFeel = getLookAndFeel();
    if (dynamic_cast<juce::LookAndFeel_V4*>(&lookAndFeel) == nullptr)
        lookAndFeel.setColour(juce::Label::textColourId, juce::Colours::black);
    juce::Label::paint(g);
}

void EditableTextCustomComponent::textWasEdited()
{
    // If the list has no meter for the row, the edit is not stored.
    if (auto* meter = list_.meterOfRow(row_))
        meter->name = getText().toStdString();
}
