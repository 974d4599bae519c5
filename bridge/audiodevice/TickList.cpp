#include "bridge/audiodevice/TickList.h"

#include "bridge/audiodevice/FocusMark.h"

TickList::TickList()
{
    setWantsKeyboardFocus(true);
    FocusMark::marksItself(*this);
    // A margin round the rows, where the ring goes clear of the tick boxes.
    setOutlineThickness(kRingMargin);
    setColour(juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
}

bool TickList::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::returnKey) || key.isKeyCode(juce::KeyPress::escapeKey))
        return false;
    if (key == juce::KeyPress(juce::KeyPress::spaceKey))
    {
        // The row's own click: what a mouse click on it does, the tick shown at once.
        if (auto* button = dynamic_cast<juce::Button*>(getComponentForRowNumber(getSelectedRow())))
            if (button->isEnabled())
                button->triggerClick();
        return true;
    }
    return juce::ListBox::keyPressed(key);
}

void TickList::focusGained(FocusChangeType)
{
    // Reached by Tab: the first row is current, so that Space has a row to tick.
    if (getSelectedRow() < 0 && getModel() != nullptr && getModel()->getNumRows() > 0)
        selectRow(0);
    repaint();
}

void TickList::focusLost(FocusChangeType)
{
    repaint();
}

juce::Rectangle<int> TickList::markedArea() const
{
    const int row = getSelectedRow();
    if (!hasKeyboardFocus(true) || row < 0)
        return {};
    return getRowPosition(row, true).expanded(kRingMargin, 0).getIntersection(getLocalBounds());
}

void TickList::paintOverChildren(juce::Graphics& g)
{
    juce::ListBox::paintOverChildren(g);
    const auto area = markedArea();
    if (!area.isEmpty())
        FocusMark::drawRing(g, area);
}
