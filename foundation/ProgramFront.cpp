/*
 * Decides, before JUCE starts, whether the process ends with an answer or goes on. runProgram
 * hands the arguments to answerBeforeStart, returns its status if there is one, and otherwise
 * settles HOME and passes control to JUCE. The answers go to streams given by the caller.
 */
#include "foundation/ProgramFront.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "foundation/UserFolders.h"

namespace qvr
{
bool hasDisplay()
{
#if defined(__APPLE__) || defined(_WIN32)
    return true;
#else
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
#endif
}

std::optional<int> answerBeforeStart(int argc, const char* const* argv, const ProgramDescription& program,
                                     std::ostream& out, std::ostream& err)
{
    // The first match wins: "--version --help" prints the version line alone.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
    {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
        {
            out << program.name << ' ' << program.version << '\n' << program.help;
            out.flush();
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0)
        {
            out << program.name << ' ' << program.version << '\n';
            out.flush();
            return 0;
        }
    }
    // Checked after the loop, so help and version are answered without a display too.
    if (program.needsDisplay && !hasDisplay())
    {
        err << program.command << ": no display (DISPLAY is not set); " << program.name
            << " shows its windows on an X display\n";
        err.flush();
        return 1;
    }
    return std::nullopt;
}

int runProgram(int argc, char* argv[], const ProgramDescription& program,
               juce::JUCEApplicationBase* (*createApplication)())
{
    // Tests whether a status is present, not its value: the 0 after help also returns here.
    if (const auto status = answerBeforeStart(argc, argv, program, std::cout, std::cerr))
        return *status;
    // Before JUCE or any library reads HOME: an empty one would put the user's files into "/".
    settleHomeEnvironment();
    // JUCE's main calls this pointer to make the application, so it is set first.
    juce::JUCEApplicationBase::createInstance = createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
} // namespace qvr
