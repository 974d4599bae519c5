#pragma once

// A desktop of the test's own: an Xvfb on a display number no other X server holds, with
// openbox as its window manager, so that windows get real decorations, focus and close
// requests (or, asked so, a bare X server, as xvfb-run gives). It becomes the display of this
// process (DISPLAY), which the programs the test starts and the XDriver inherit; the earlier
// value comes back when it goes. Both programs are stopped by their process ids.

#include <memory>
#include <optional>
#include <string>

#include <juce_graphics/juce_graphics.h>

#include "testing/ChildProgram.h"

namespace testing_support
{
class XDesktop
{
public:
    enum class WindowManager
    {
        openbox,
        none
    };

    // The programs' outputs go into the folder (xvfb.txt, openbox.txt). openbox reads the
    // configuration file given (its rc.xml), else its own.
    XDesktop(const juce::File& folder, int width = 1600, int height = 1200,
             const juce::File& windowManagerConfiguration = {},
             WindowManager windowManager = WindowManager::openbox);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // True once the X server serves and the window manager (if any) manages it.
    bool ready() const { return ready_; }
    // ":<n>", or empty when the X server did not start.
    const std::string& display() const { return display_; }
    // What went wrong, for a failure message.
    std::string problem() const { return problem_; }
    // Stops and continues the window manager (SIGSTOP, SIGCONT): a window shown meanwhile is
    // framed, placed and mapped only when it continues, as by a manager kept busy.
    bool pauseWindowManager();
    bool resumeWindowManager();

    // A panel along an edge of the screen ("bottom", "top", "left", "right"), as a task bar
    // is: a dock that reserves its rows or columns; true once the window manager has left them
    // out of the work area.
    bool addPanel(int size, const std::string& edge = "bottom");
    // The panel moved to another edge or given another size while it stays up, and taken away;
    // true once the work area is what the panel leaves (the whole screen without one).
    bool movePanel(const std::string& edge, int size);
    bool removePanel();
    // The screen given another size, as a monitor's new mode does (RandR; no larger than the
    // desktop started with); true once the window manager's work area follows, if there is a
    // window manager and no panel.
    bool resizeScreen(int width, int height);
    // The window manager's work area (_NET_WORKAREA of the first desktop); nothing without
    // one.
    std::optional<juce::Rectangle<int>> workArea() const;

private:
    // The work area a panel of the size along the edge leaves of the screen.
    juce::Rectangle<int> areaBeside(const std::string& edge, int size) const;
    bool workAreaBecomes(juce::Rectangle<int> area) const;

    std::unique_ptr<ChildProgram> xvfb_;
    std::unique_ptr<ChildProgram> openbox_;
    std::unique_ptr<ChildProgram> panel_;
    juce::File folder_;
    std::string display_;
    std::optional<std::string> earlierDisplay_;
    std::string problem_;
    bool ready_ = false;
    int width_ = 0;
    int height_ = 0;
};
} // namespace testing_support
