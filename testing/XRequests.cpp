#include <juce_core/system/juce_TargetPlatform.h>

#if JUCE_LINUX || JUCE_BSD
// The framework's X window system is visible only with this set before its header; this
// file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include "testing/XRequests.h"

namespace testing_support
{
unsigned long xRequestsSent()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // The macro reads the connection itself: Xlib is loaded by JUCE at run time, not linked.
    return NextRequest(display) - 1;
#else
    return 0;
#endif
}
} // namespace testing_support
