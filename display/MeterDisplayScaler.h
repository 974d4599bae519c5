#pragma once

#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "display/MarkIncrements.h"
#include "display/TickMarkData.h"
#include "display/picoevents.h"

// The scale shared by every meter and tick-mark column of one window: the current table
// of marks, the mapping from a level to a display position (0.0 top, 1.0 bottom), and
// two events fired, in order, whenever a scale is installed. Message thread only; it
// must outlive every component that subscribed to it.
class MeterDisplayScaler : public juce::ValueTree::Listener
{
public:
    // Empty scale, increments 3, no watched tree.
    MeterDisplayScaler();
    // Over a settings or configuration tree: its `meterScaling` child gives the marks
    // (the default scale 3 when it is absent or holds none) and its `markIncrements`
    // property the increments; the scaler then watches the tree.
    explicit MeterDisplayScaler(const juce::ValueTree& tree);
    ~MeterDisplayScaler() override;

    // Installs a custom table; an empty one keeps the current scale. Both events fire
    // either way.
    void setDbMarks(const std::vector<TickMarkData>& marks);
    // Installs the default scale of `value` (scale 3 for a value without one).
    void setDbMarks(const MarkIncrements& value);

    // Display position of a level, clamped to -100..0 dB first; 1.0 (the bottom) while
    // the scale is empty.
    float dBToPct(float db) const;

    const std::vector<TickMarkData>& getDbMarks() const { return dbMarks_; }
    MarkIncrements getMarkIncrements() const { return markIncrements_; }
    void setMarkIncrements(MarkIncrements value) { markIncrements_ = value; }

    picoevents::Event<>& getMarksChangedEvent() { return marksChanged_; }
    picoevents::Event<>& getMarksChangedLateEvent() { return marksChangedLate_; }

    // Replaces the watched tree and listens to it; the listener lives on our own handle,
    // so it goes with the scaler.
    void watchTree(const juce::ValueTree& tree);
    juce::ValueTree& getTree() { return tree_; }

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override {}

private:
    void notifyMarksChanged();

    picoevents::Event<> marksChanged_;
    picoevents::Event<> marksChangedLate_;
    MarkIncrements markIncrements_ = kMarkIncrements_Default;
    std::vector<TickMarkData> dbMarks_;
    juce::ValueTree tree_;
    mutable bool emptyScaleTraced_ = false;
};
