/*
 * Shows a meter's format in a combo box and passes the user's choice on to the meter list.
 * showFormat goes from format number to item id and formatChosen goes back, both through one
 * table. row_ decides which meter a choice applies to, so setRowAndColumn must run whenever the
 * cell is given another row.
 */
#include "bridge/audiodevice/AudioChannelSetFormatCustomComponent.h"

#include <array>

#include "bridge/audiodevice/AudioDeviceMeterList.h"

namespace
{
// The combo item id of each format, by format number (format 4 shares item 1 with mono).
constexpr std::array<int, kFormat_Count> kItemIdOfFormat{0,  1,  2,  3,  1,  4,  5,  6,  7,  12, 13, 14,
                                                         15, 16, 17, 9,  11, 18, 19, 20, 21, 23, 28, 29,
                                                         30, 8,  10, 22, 24, 25, 26, 27, 31, 32, 33, 34};
} // namespace

AudioChannelSetFormatCustomComponent::AudioChannelSetFormatCustomComponent(AudioDeviceMeterList& list)
    : list_(list)
{
    comboBox_.setWantsKeyboardFocus(false);
    comboBox_.addItem(juce::AudioChannelSet::mono().getDescription(), 1);
    comboBox_.addItem(juce::AudioChannelSet::stereo().getDescription(), 2);
    comboBox_.onChange = [this] { formatChosen(); };
    addAndMakeVisible(comboBox_);
}

void AudioChannelSetFormatCustomComponent::setRowAndColumn(int row, int columnId)
{
    row_ = row;
    columnId_ = columnId;
}

int AudioChannelSetFormatCustomComponent::itemIdForFormat(AudioChannelSetFormat format)
{
    // Keeps the index inside the table; 0 and numbers from kFormat_Count up show as item 1.
    if (format < 1 || format >= kFormat_Count)
        return 1;
    return kItemIdOfFormat[static_cast<size_t>(format)];
}

AudioChannelSetFormat AudioChannelSetFormatCustomComponent::formatForItemId(int itemId)
{
    // Starts at 1, so the table's 0 for format 0 never matches. Item 2 gives format 2; id 0, which
    // the box reports while nothing is selected, falls through to stereo.
    for (int format = 1; format < kFormat_Count; ++format)
        if (format != kFormat_LRS && kItemIdOfFormat[static_cast<size_t>(format)] == itemId)
            return static_cast<AudioChannelSetFormat>(format);
    return kFormat_Stereo;
}

void AudioChannelSetFormatCustomComponent::showFormat(AudioChannelSetFormat format)
{
    // With a notification, onChange would run formatChosen and change the meter's format merely
    // because it was displayed.
    comboBox_.setSelectedId(itemIdForFormat(format), juce::dontSendNotification);
}

void AudioChannelSetFormatCustomComponent::resized()
{
    comboBox_.setBounds(getLocalBounds().reduced(2));
}

void AudioChannelSetFormatCustomComponent::formatChosen()
{
    list_.changeFormat(row_, formatForItemId(comboBox_.getSelectedId()));
}
