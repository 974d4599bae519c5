/*
 * Fills itself with teal and stays hidden until showBeside moves it to one side of a target.
 */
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

void DragIndicator::showBeside(const juce::Component& target, juce::Point<int> position)
{
    const int centre = target.getX() + target.getWidth() / 2;
    // For x 100 and width 60, position 140 gives 160; 130, the centre itself, gives 100.
    const int edge = position.x > centre ? target.getRight() : target.getX();
    setVisible(true);
    setAlwaysOnTop(true);
    setBounds(edge, target.getY(), kWidth, target.getHeight());
}

void DragIndicator::hide()
{
    setVisible(false);
    setAlwaysOnTop(false);
}
