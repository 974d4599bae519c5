#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
// Writes a PNG of a window or component into `folder` ("widget-snapshots") beside the test
// binary and prints its path, so that a person can look at what the test drew. False when it
// cannot.
bool writeSnapshot(const juce::Image& image, const juce::String& fileName,
                   const juce::String& folder = "widget-snapshots");
bool writeSnapshot(juce::Component& component, const juce::String& fileName);
} // namespace testing_support
