// The helper application's entry point: JUCE's standard main with the application factory.
#include <juce_gui_basics/juce_gui_basics.h>

#include "helper/app/TesselMeterHelperApplication.h"

START_JUCE_APPLICATION(TesselMeterHelperApplication)

#if defined(__SANITIZE_ADDRESS__)
// gRPC's resolver library (c-ares) keeps a few bytes per name lookup of "localhost" that it
// never frees; without this the leak check would turn every clean exit into status 1.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcares.so\n";
}
#endif
