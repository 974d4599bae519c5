#pragma once

#include <juce_core/juce_core.h>

namespace qvr
{
// An errno value of a file operation in the plain words a user is shown: "the disk is full",
// "the disk is read-only", "permission denied", else the system's own text.
juce::String describeFileError(int errorNumber);

// What a path that is no regular file is, from its stat mode, in plain words: "is a folder,
// not a file", "is a named pipe (FIFO), not a file", "is a device, not a file", ...
juce::String describeFileKind(unsigned int mode);
} // namespace qvr
