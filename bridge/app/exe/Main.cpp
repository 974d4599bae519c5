// The bridge application's entry point: JUCE's standard main with the application factory,
// after the answers that need no display and touch no file of the user's ("--help",
// "--version") and the check that there is a display to show the windows on.
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/app/AppVersion.h"
#include "bridge/app/DesktopSettingsAtStart.h"
#include "bridge/app/GantryApplication.h"
#include "foundation/QuitSignals.h"
#include "foundation/ProgramFront.h"

JUCE_CREATE_APPLICATION_DEFINE(GantryApplication)

namespace
{
// Made once the library has started its message loop's machinery, which puts in a Ctrl-C
// handler of its own that only raises a flag for that loop: a start held before the loop
// runs would never see it.
juce::JUCEApplicationBase* createGantryApplication()
{
    QuitSignals::endAtOnceUntilInstalled();
    return juce_CreateApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    QuitSignals::endAtOnceUntilInstalled();
    DesktopSettingsAtStart::askMemoryOnly();
    qvr::ProgramDescription program;
    program.command = "tessel-gantry";
    program.name = gantry::kProductName;
    program.version = gantry::kVersionString;
    program.help = gantry::kCommandLineHelp;
    program.needsDisplay = true;
    return qvr::runProgram(argc, argv, program, &createGantryApplication);
}
