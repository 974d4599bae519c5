#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/audiodevice/AudioDeviceInfo.h"
#include "metering/AudioChannelSetFormat.h"

class ChannelTypeCustomComponent;

// The meters of the set-up being edited, one table row per meter: name, format, one
// channel cell per device input and two parking cells for channels on no input. Names and
// formats are written into the set-up at once; channel assignments live in the list's
// channel map until the set-up dialog reads them back (getChannelType). Cells move channels
// by click and by drag and drop within their row; the list is their drag container.
// Message thread only.
class AudioDeviceMeterList : public juce::Component,
                             public juce::TableListBoxModel,
                             public juce::DragAndDropContainer
{
public:
    using ChannelType = juce::AudioChannelSet::ChannelType;
    using Row = std::vector<ChannelType>;

    static constexpr int kNameColumn = 1;
    static constexpr int kFormatColumn = 2;
    static constexpr int kFirstChannelColumn = 3;
    static constexpr int kMaxInputs = 8;
    // The header of the two parking columns: a channel there is on no input, metered nowhere
    // (an input's column is headed by its number). The columns are as wide as their header.
    static constexpr const char* kParkingHeader = "Parked";
    static constexpr int kParkingColumnWidth = 56;

    // The set-up is not owned and must outlive the list.
    explicit AudioDeviceMeterList(AudioDeviceInfo& audioDeviceInfo);
    ~AudioDeviceMeterList() override;

    // Rebuilds the input columns and every row from its meter's stored mapping, unless the
    // count equals the input columns shown (compared before it is limited to 8).
    void setNumberOfInputs(unsigned int count);
    int getNumberOfInputs() const { return numberOfInputs_; }
    // Rebuilds a row from the meter's format and mapping (pairs past the row are ignored).
    void setChannelMap(int row, const AudioDeviceMeterInfo& meter);
    // Parks the format's first two channels (Pro Tools order); no input is assigned.
    void resetChannelMap(int row, AudioChannelSetFormat format);
    // Gives a row's meter another format. The meter stays where it was: its channels go onto
    // consecutive inputs from the first input the row used (those past the last input stay
    // parked); a meter on no input has them parked.
    void changeFormat(int row, AudioChannelSetFormat format);
    // The channel type of a cell; unknown for a row or cell that does not exist.
    ChannelType getChannelType(int row, int cell) const;
    const std::vector<Row>& getChannelMap() const { return channelMap_; }
    // Writes one cell of the map; rows or cells that do not exist are not written.
    void setCell(int row, int cell, ChannelType type);
    // The format of a row's meter; 0 when the row has no meter.
    AudioChannelSetFormat formatOfRow(int row) const;
    AudioDeviceMeterInfo* meterOfRow(int row) const;

    // Drag and drop within a row: marks where the dragged block would land, and moves it.
    void updateDropTargets(ChannelTypeCustomComponent* dragged, ChannelTypeCustomComponent* target);
    void updateSelection(ChannelTypeCustomComponent* dragged, ChannelTypeCustomComponent* target);
    // A click on an empty input cell of a row without assigned inputs places the meter's
    // channels from that cell on.
    void placeChannels(int row, int cell);

    // The channel cell shown at a row and column id, when the table made one.
    ChannelTypeCustomComponent* getChannelCell(int row, int columnId) const;

    juce::TableListBox& getTable() { return table_; }

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height,
                            bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                   bool rowIsSelected) override;
    juce::Component* refreshComponentForCell(int rowNumber, int columnId, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;
    int getColumnAutoSizeWidth(int columnId) override;
    void resized() override;

    // Pushes the channel in a cell one cell to the left or right, pushing occupied cells
    // on the way along; false (nothing moved) at the row's edge.
    static bool shuffleLeft(int cell, Row& row);
    static bool shuffleRight(int cell, Row& row);

private:
    void addParkingColumns();
    void removeParkingColumns();
    int cellsPerRow() const { return numberOfInputs_ + 2; }

    AudioDeviceInfo& audioDeviceInfo_;
    int numberOfInputs_ = 0;
    std::vector<Row> channelMap_;
    juce::TableListBox table_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioDeviceMeterList)
};

// The short label of a channel: "L", "Ls", "Ltf"; "M" for a mono meter's centre; ambisonic
// channels by number; empty for unknown.
juce::String getChannelLabel(AudioChannelSetFormat format, juce::AudioChannelSet::ChannelType type);

// The channel types of a format in Pro Tools order.
juce::Array<juce::AudioChannelSet::ChannelType> channelTypesInProToolsOrder(AudioChannelSetFormat format);
