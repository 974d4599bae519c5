#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

class AudioDeviceMeterList;

// One 28 x 28 channel cell of the meter list: the label of the channel it holds, the marks
// of a click (selected, then moving) and of a drag passing over (drop target). A click on a
// channel selects it, a shift-click toggles it; a drag moves the row's selected block.
// Message thread only.
class ChannelTypeCustomComponent : public juce::Label, public juce::DragAndDropTarget
{
public:
    static constexpr const char* kDragDescription = "Channel";

    ChannelTypeCustomComponent(AudioDeviceMeterList& list, int row, int columnId);

    void setRowAndColumn(int row, int columnId);
    // Shows the channel and writes it into the list's map at this cell.
    void setChannel(juce::AudioChannelSet::ChannelType channel);
    juce::AudioChannelSet::ChannelType getChannel() const { return channel_; }
    int getRow() const { return row_; }
    int getColumnId() const { return columnId_; }
    int getCell() const { return columnId_ - 3; }

    bool isSelected() const { return selected_; }
    bool isMoving() const { return moving_; }
    bool isDropTarget() const { return dropTarget_; }
    void setDropTarget(bool target);
    void clearMarks();
    // The colours of the marks: selected background, moving or drop-target outline.
    void updateColours();

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;

    bool isInterestedInDragSource(const SourceDetails& dragSourceDetails) override;
    void itemDragEnter(const SourceDetails& dragSourceDetails) override;
    void itemDragMove(const SourceDetails& dragSourceDetails) override;
    void itemDragExit(const SourceDetails& dragSourceDetails) override;
    void itemDropped(const SourceDetails& dragSourceDetails) override;

private:
    // The dragged cell when the drag is a channel of this cell's row; null otherwise.
    ChannelTypeCustomComponent* sameRowSource(const SourceDetails& details) const;

    AudioDeviceMeterList& list_;
    juce::AudioChannelSet::ChannelType channel_ = juce::AudioChannelSet::unknown;
    bool selected_ = false;
    bool moving_ = false;
    bool dropTarget_ = false;
    int row_;
    int columnId_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelTypeCustomComponent)
};
