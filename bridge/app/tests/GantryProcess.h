#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"
#include "testing/XDriver.h"

namespace testing_support
{
// The built bridge program, started with a home folder of the test's own (its settings go
// to <home>/.Gantry, its Documents are <home>/Documents) and tracing everything into
// <home>/Documents/TesselGantry.out. The display and JACK server are the test's.
class GantryProcess
{
public:
    explicit GantryProcess(const juce::File& home, std::vector<std::string> arguments = {})
        : home_(home), program_(TESSEL_GANTRY_EXECUTABLE, options(home, std::move(arguments)))
    {
    }

    static void prepareHome(const juce::File& home)
    {
        home.getChildFile("Documents").createDirectory();
        // Plain "\n": the trace configuration reader keeps a CR as part of the word.
        home.getChildFile("Documents/TesselGantry.config")
            .replaceWithText("kCategory_Always@kPriority_Low\n", false, false, "\n");
    }

    static juce::File settingsFile(const juce::File& home)
    {
        return home.getChildFile(".Gantry/Gantry.settings");
    }
    static juce::File traceFile(const juce::File& home)
    {
        return home.getChildFile("Documents/TesselGantry.out");
    }

    pid_t pid() const { return program_.pid(); }
    bool running() { return program_.running(); }
    std::string trace() const { return traceFile(home_).loadFileAsString().toStdString(); }
    std::string output() const { return program_.output(); }

    // The program's visible top-level windows (X window ids), or those with exactly this title.
    juce::StringArray visibleWindows(const juce::String& title = {}) const
    {
        juce::StringArray ids;
        for (const auto& id : XDriver().windows(program_.pid(), title.toStdString()))
            ids.add(id);
        return ids;
    }

    // Waits until a window of the program shows: the main window, which start-up shows on its
    // last turn of the message thread, before the program handles any signal, or a question
    // or dialog that start-up opens before it (start-up may still run then). (The trace is
    // written on a worker and reaches the file reliably only when the program ends.)
    bool waitUntilStarted(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
    {
        return waitUntil([this] { return !visibleWindows().isEmpty() || !program_.running(); }, timeout) &&
               program_.running();
    }

    // The exit status once the program ended by itself (nothing when it did not).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000))
    {
        return program_.waitForExit(timeout);
    }

    // Sends the signal and gives the exit status (nothing when the program did not end).
    std::optional<int> stopWith(int signalNumber,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(15000))
    {
        ::kill(program_.pid(), signalNumber);
        return program_.waitForExit(timeout);
    }

private:
    static ChildProgram::Options options(const juce::File& home, std::vector<std::string> arguments)
    {
        auto out = ChildProgram::Options::inHome(home.getFullPathName().toStdString());
        out.arguments = std::move(arguments);
        out.outputFile = home.getChildFile("output.txt").getFullPathName().toStdString();
        return out;
    }

    juce::File home_;
    ChildProgram program_;
};

// Positions of the lines in the text, in the order given; -1 for a missing line.
inline std::vector<long> linePositions(const std::string& text, const std::vector<std::string>& lines)
{
    std::vector<long> out;
    for (const auto& line : lines)
    {
        const auto at = text.find(line);
        out.push_back(at == std::string::npos ? -1L : static_cast<long>(at));
    }
    return out;
}
} // namespace testing_support
