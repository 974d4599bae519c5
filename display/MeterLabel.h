#pragma once

#include "display/AutoSizingComponent.h"

// The name label of a meter strip: an auto-sizing label with a separator line on the
// side of the meter (its bottom edge, or its top edge when the label sits under the
// meter).
class MeterLabel : public AutoSizingComponent<juce::Label>
{
public:
    explicit MeterLabel(const juce::String& text);
    ~MeterLabel() override;

    void paint(juce::Graphics& g) override;

    bool onBottom = false;
};
