#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "metering/AudioChannelSetFormat.h"

class AudioDeviceMeterList;

// The format cell of the meter list: a combo box with mono and stereo. Choosing one sets
// the meter's format and parks its channels. Message thread only.
class AudioChannelSetFormatCustomComponent : public juce::Component
{
public:
    explicit AudioChannelSetFormatCustomComponent(AudioDeviceMeterList& list);

    void setRowAndColumn(int row, int columnId);
    // Selects the item of a format without notification (an empty choice for formats
    // without an item).
    void showFormat(AudioChannelSetFormat format);
    juce::ComboBox& getComboBox() { return comboBox_; }

    // The combo item of a format, and the format of an item.
    static int itemIdForFormat(AudioChannelSetFormat format);
    static AudioChannelSetFormat formatForItemId(int itemId);

    void resized() override;

private:
    void formatChosen();

    AudioDeviceMeterList& list_;
    juce::ComboBox comboBox_;
    int row_ = 0;
    int columnId_ = 2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioChannelSetFormatCustomComponent)
};
