#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

// The controls Tab and Shift+Tab move through in a dialog: the library's order, less the
// places that hold the focus while no control should (the content as a dialog opens, a tab
// page clicked where no control is). A dialog's content returns one from its
// createKeyboardFocusTraverser. Message thread only.
class TabStops : public juce::KeyboardFocusTraverser
{
public:
    // The component takes the focus when given it, but Tab passes it by.
    static void passBy(juce::Component& component);
    static bool passesBy(const juce::Component* component);
    static std::unique_ptr<juce::ComponentTraverser> make();

    juce::Component* getNextComponent(juce::Component* current) override;
    juce::Component* getPreviousComponent(juce::Component* current) override;
    juce::Component* getDefaultComponent(juce::Component* parent) override;
    std::vector<juce::Component*> getAllComponents(juce::Component* parent) override;
};
