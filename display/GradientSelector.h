#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// The meter-gradient chooser shown in a pop-up: one box per gradient definition, eight
// to a row. A click selects a box and reports its gradient index; a double click also
// closes the pop-up.
class GradientSelector : public juce::Component
{
public:
    class GradientBox : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit GradientBox(int index);
        ~GradientBox() override;

        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDoubleClick(const juce::MouseEvent& e) override;
        void paint(juce::Graphics& g) override;

        int gradientIndex;
        bool selected = false;
    };

    static constexpr int kBoxSize = 30;
    static constexpr int kPitch = 34;
    static constexpr int kBoxesPerRow = 8;

    // One box per definition listed at construction.
    GradientSelector();
    ~GradientSelector() override;

    void paint(juce::Graphics&) override {}

    // Marks the box of that gradient selected and every other one not.
    void select(int gradientIndex);

    std::vector<std::unique_ptr<GradientBox>> boxes;
    std::function<void(unsigned int)> onGradientSelected;
};
