// The VST3 module's entry and exit. The framework's VST3 client is compiled with both renamed
// (plugin/CMakeLists.txt). Its factory starts the framework's plug-in message thread, which
// makes the window system, for the first instance before any code of ours runs, and again for
// each new first instance once the last one has gone; so the module's entry already chooses
// the display the host gave, for the module's whole life (plugin/HostDisplay.h).
#include "plugin/HostDisplay.h"

extern "C" bool juce_ModuleEntry(void* sharedLibraryHandle);
extern "C" bool juce_ModuleExit();

extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void* sharedLibraryHandle)
{
    host_display::moduleEntered();
    return juce_ModuleEntry(sharedLibraryHandle);
}

extern "C" __attribute__((visibility("default"))) bool ModuleExit()
{
    const bool done = juce_ModuleExit();
    host_display::moduleLeft();
    return done;
}
