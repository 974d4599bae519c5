#pragma once

// Ardour 7 (Debian's package) with the plug-in on a track, as its user runs it: a session
// made from the command line (ardour7-lua) with one track "Vox" holding the plug-in, then
// Ardour itself on that session with its dummy audio backend, on the display of this process
// (an XDesktop of the test's own). The home Ardour runs in is the test's: its Ardour
// configuration answers the first start's questions (no new-user wizard, the engine starts
// on its own, the session opens on the mixer), so no dialog needs a click. The session is
// made in a home of its own, so that the plug-in system Ardour's process makes is the first
// one of the test's home. The plug-in's window opens as its user opens it: a double click on
// the plug-in in the track's mixer strip.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"
#include "testing/XDriver.h"

namespace testing_support
{
class ArdourHost
{
public:
    enum class Format
    {
        lv2,
        vst3
    };

    // Whether Ardour 7 and its command-line session tool are installed.
    static bool installed();

    // `folder`: Ardour's output (LV2-ardour.txt, VST3-ardour.txt); `home`: the home Ardour runs in;
    // `bundle`: the plug-in's bundle (SprigMeter.lv2 or SprigMeter.vst3).
    ArdourHost(const juce::File& folder, const juce::File& home, Format format, const juce::File& bundle);
    ~ArdourHost();
    ArdourHost(const ArdourHost&) = delete;
    ArdourHost& operator=(const ArdourHost&) = delete;

    // Makes the session, starts Ardour on it and waits until its mixer shows the plug-in on
    // the track; false, with problem(), when any step failed.
    bool start(const XDriver& driver);
    // Double-clicks the plug-in in the mixer strip and waits until Ardour's plug-in window
    // shows with the plug-in's own window inside it.
    bool openPluginWindow(const XDriver& driver);

    // Ardour's main window, its window of the plug-in (a top-level window: its toolbar with
    // the plug-in's own window below it) and the plug-in's own window inside that.
    const std::string& mainWindow() const { return mainWindow_; }
    const std::string& pluginWindow() const { return pluginWindow_; }
    const std::string& editorWindow() const { return editorWindow_; }
    // The session's snapshot file, which Ardour's Save (Ctrl+S) writes.
    const juce::File& sessionFile() const { return session_; }
    // Whether the window with the X input focus is Ardour's: its plug-in window or one inside
    // it (GTK hands the focus on to a window of its own there) other than the plug-in's.
    bool ardourHasTheKeys(const std::string& focus) const;
    std::string problem() const { return problem_; }
    std::string output() const;
    // Stops Ardour (SIGTERM, then SIGKILL).
    void stop();

private:
    bool makeSession();
    bool scanVst3(const juce::File& cacheHome);
    void seedConfiguration(const juce::File& home) const;
    struct TreeWindow
    {
        std::string id;
        int depth = 0;
    };
    // The window and every window inside it, with their depth below it.
    static std::vector<TreeWindow> windowTree(const std::string& window);
    static std::string innermostWindow(const std::string& window);
    bool showsPluginEntry(const XDriver& driver) const;
    std::string pluginTitle() const;
    std::string formatName() const;
    std::string searchPathVariable() const;

    juce::File folder_;
    juce::File home_;
    Format format_;
    juce::File bundle_;
    TempDirectory sessionHome_;
    juce::File session_;
    std::unique_ptr<ChildProgram> ardour_;
    std::string mainWindow_;
    std::string pluginWindow_;
    std::string editorWindow_;
    std::string problem_;
};
} // namespace testing_support
