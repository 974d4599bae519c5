#include "bridge/views/DragIndicator.h"

DragIndicator::DragIndicator()
{
    setOpaque(true);
    setVisible(false);
}

void DragIndicator::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::teal);
}
