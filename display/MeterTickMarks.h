#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/MeterDisplayScaler.h"
#include "display/picoevents.h"

// The scale beside the meters: one text label per mark, at the height the shared scaler
// gives it. The events of the scaler move the labels and update which of them show; the
// owner rebuilds them with updateTickMarks() after installing a new scale.
class MeterTickMarks : public juce::Component, public picoevents::ScopedCallbacksHolder
{
public:
    class TickLabel : public juce::Label
    {
    public:
        TickLabel(const juce::String& text, float levelDb, MeterDisplayScaler& scaler);
        ~TickLabel() override;

        // A drag or a double click on a label does nothing (no editing, no dragging).
        void mouseDrag(const juce::MouseEvent&) override {}
        void mouseDoubleClick(const juce::MouseEvent&) override {}
        void paint(juce::Graphics& g) override;

        float getLevelDb() const { return levelDb_; }

    private:
        float levelDb_;
        MeterDisplayScaler& scaler_;
    };

    explicit MeterTickMarks(MeterDisplayScaler& scaler);
    ~MeterTickMarks() override;

    // Rebuilds the labels from the scaler's current table and places them in scaleArea_.
    void updateTickMarks();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Labels in table order; the owner may set their justification.
    const std::vector<TickLabel*>& getTickLabels() const { return tickLabels_; }

    // Where the scale lies in this component: x and width of the label column, y of
    // position 0.0, scale height plus 2. Set it, then call resized().
    juce::Rectangle<float> scaleArea_;

private:
    void deleteLabels();
    void updateVisibility();

    MeterDisplayScaler& scaler_;
    std::vector<TickLabel*> tickLabels_;
};
