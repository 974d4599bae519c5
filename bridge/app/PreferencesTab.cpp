/*
 * Lays out and shows the rows the preference tabs share: labels and value controls get fixed
 * columns and sizes, and the caller picks only the y.
 */
#include "bridge/app/PreferencesTab.h"

void PreferencesTab::placeLabel(juce::Label& label, int y)
{
    // The label ends at x 195 (35 + 160), 5 pixels before the value column at 200.
    label.setBounds(35, y, 160, 30);
}

void PreferencesTab::placeValueControl(juce::Component& control, int y)
{
    control.setBounds(200, y, 150, 30);
}

void PreferencesTab::addGroup(juce::GroupComponent& group, const juce::String& text,
                              juce::Rectangle<int> bounds)
{
    group.setName("group");
    group.setText(text);
    group.setBounds(bounds);
    // The tab becomes the group's parent but not its owner, so the caller must keep the object
    // alive.
    addAndMakeVisible(group);
}

void PreferencesTab::addRowLabel(juce::Label& label, const juce::String& text, int y)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centredRight);
    placeLabel(label, y);
    addAndMakeVisible(label);
}
