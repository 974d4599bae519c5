#pragma once

#include <juce_core/juce_core.h>

namespace qvr
{
// An errno value of a file operation in the plain words a user is shown: "the disk is full",
// "the disk is read-only", "permission denied", else the system's own text.
juce::String describeFileError(int errorNumber);
} // namespace qvr
