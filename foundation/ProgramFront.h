#pragma once

#include <optional>
#include <ostream>

#include <juce_events/juce_events.h>

// What a program answers from its command line before anything of it starts: "--help" (or
// "-h") and "--version" are answered on standard output and end the program, before JUCE
// opens a display or the program reads or writes any file of the user's. A program that needs
// a display and has none (on X11: DISPLAY unset or empty, where JUCE would reach for another
// program's ":0.0") says so on standard error and ends with a failure status.
namespace qvr
{
struct ProgramDescription
{
    // The command users type ("tessel-gantry") and the name they know ("Tessel Gantry").
    const char* command = "";
    const char* name = "";
    const char* version = "";
    // The help text after the name and version line, ending with a new line.
    const char* help = "";
    bool needsDisplay = false;
};

// The exit status when the program ends here (0 after help or version, 1 without a needed
// display); nothing when it goes on to start.
std::optional<int> answerBeforeStart(int argc, const char* const* argv, const ProgramDescription& program,
                                     std::ostream& out, std::ostream& err);

// Whether this process has a display to show windows on.
bool hasDisplay();

// A program's main: the answers above on standard output and error, else the JUCE application
// that `createApplication` makes, run by JUCE's standard main, with an empty HOME settled
// first (foundation/UserFolders.h). Returns the exit status.
int runProgram(int argc, char* argv[], const ProgramDescription& program,
               juce::JUCEApplicationBase* (*createApplication)());
} // namespace qvr
