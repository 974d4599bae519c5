// The helper application's entry point: JUCE's standard main with the application factory,
// after the answers that touch no file of the user's ("--help", "--version"). The helper has
// no window and runs without a display.
#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/ProgramFront.h"
#include "foundation/QuitSignals.h"
#include "helper/app/TesselMeterHelperApplication.h"

JUCE_CREATE_APPLICATION_DEFINE(TesselMeterHelperApplication)

namespace
{
// Made once the library has put in its own Ctrl-C handler (a flag for a message loop that
// the start may not reach): until the application's handler is in place a stop ends the
// helper at once, as nothing of it is advertised or open yet.
juce::JUCEApplicationBase* createHelperApplication()
{
    QuitSignals::endAtOnceUntilInstalled();
    return juce_CreateApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    QuitSignals::endAtOnceUntilInstalled();
    qvr::ProgramDescription program;
    program.command = "tessel-meter-helper";
    program.name = TesselMeterHelperApplication::kName;
    program.version = TesselMeterHelperApplication::kVersion;
    program.help = "Reads the Pro Tools session over PTSL and serves its track names, order and colours to\n"
                   "the Sprig Meter plug-ins of this machine. The plug-in starts it; it quits a few seconds\n"
                   "after its last plug-in process, or at once, in order, on SIGTERM or SIGINT.\n"
                   "\n"
                   "Usage: tessel-meter-helper\n"
                   "       tessel-meter-helper --help | --version\n";
    return qvr::runProgram(argc, argv, program, &createHelperApplication);
}

#if defined(__SANITIZE_ADDRESS__)
// gRPC's resolver library (c-ares) keeps a few bytes per name lookup of "localhost" that it
// never frees; without this the leak check would turn every clean exit into status 1.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcares.so\n";
}
#endif
