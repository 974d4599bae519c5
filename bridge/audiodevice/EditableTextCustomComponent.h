#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class AudioDeviceMeterList;

// The name cell of the meter list: a click selects the row, a double click edits the
// meter's name. Message thread only.
class EditableTextCustomComponent : public juce::Label
{
public:
    explicit EditableTextCustomComponent(AudioDeviceMeterList& list);

    void setRowAndColumn(int row, int columnId);
    int getRow() const { return row_; }

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void textWasEdited() override;

private:
    AudioDeviceMeterList& list_;
    int row_ = 0;
    int columnId_ = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditableTextCustomComponent)
};
