#pragma once

#include <vector>

namespace juce
{
class ComponentPeer;
}

// Stacks desktop windows of the application in a given order, with the window system's own
// requests. Message thread.
namespace window_stacking
{
// Stacks the windows one directly beneath the other, the first where it is. On X11 the
// request goes to the window manager, which restacks the frames it put around them;
// elsewhere the library's own stacking is right and this does nothing.
void stackTopFirst(const std::vector<juce::ComponentPeer*>& topFirst);
} // namespace window_stacking
