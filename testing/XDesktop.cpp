#include "testing/XDesktop.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "testing/TestSupport.h"

namespace testing_support
{
namespace
{
// The root window's property as xprop prints it; nothing when the display does not answer.
std::optional<juce::String> rootProperty(const std::string& display, const char* name)
{
    juce::ChildProcess xprop;
    if (!xprop.start(juce::StringArray{"xprop", "-display", juce::String(display), "-root", name},
                     juce::ChildProcess::wantStdOut))
        return std::nullopt;
    const auto output = xprop.readAllProcessOutput();
    if (!xprop.waitForProcessToFinish(10000) || xprop.getExitCode() != 0)
        return std::nullopt;
    return output;
}

// The window manager has taken the display once the root window names its check window.
bool managed(const std::string& display)
{
    const auto check = rootProperty(display, "_NET_SUPPORTING_WM_CHECK");
    return check && check->contains("window id #");
}

juce::File lockFile(int number)
{
    return juce::File("/tmp/.X" + juce::String(number) + "-lock");
}

juce::File socketFile(int number)
{
    return juce::File("/tmp/.X11-unix/X" + juce::String(number));
}

// An X server runs on the number: its lock file names a process that still runs. A lock of a
// server that was killed names none (the X server itself takes such a number over), and a
// socket file without a live lock is left over too; they must not use up the numbers.
bool serverHolds(int number)
{
    const auto lock = lockFile(number);
    if (!lock.exists())
        return false;
    const auto pid = lock.loadFileAsString().trim().getIntValue();
    if (pid <= 0)
        return true; // being written, or not a lock we understand
    return ::kill(pid, 0) == 0 || errno == EPERM;
}
} // namespace

XDesktop::XDesktop(const juce::File& folder, int width, int height,
                   const juce::File& windowManagerConfiguration, WindowManager windowManager)
    : folder_(folder), width_(width), height_(height)
{
    using namespace std::chrono_literals;
    folder.createDirectory();
    if (const char* earlier = std::getenv("DISPLAY"))
        earlierDisplay_ = earlier;

    // -noreset: without it the server resets when its last client (the readiness probe)
    // leaves, and a client that connects meanwhile (the window manager) is refused.
    // A display number no other X server holds: no live server's lock file names it (a server
    // of another network namespace has a socket file here but an abstract socket this
    // namespace cannot see, so -displayfd alone may pick its number).
    for (int number = 90; number < 400 && display_.empty(); ++number)
    {
        const auto n = std::to_string(number);
        if (serverHolds(number))
            continue;
        ChildProgram::Options xvfb;
        xvfb.arguments = {
            ":" + n,     "-screen", "0",       std::to_string(width) + "x" + std::to_string(height) + "x24",
            "-nolisten", "tcp",     "-noreset"};
        xvfb.outputFile = folder.getChildFile("xvfb.txt").getFullPathName().toStdString();
        xvfb_ = std::make_unique<ChildProgram>("Xvfb", xvfb);
        if (waitUntil([&] { return rootProperty(":" + n, "_NET_SUPPORTING_WM_CHECK") || !xvfb_->running(); },
                      20s) &&
            xvfb_->running())
            display_ = ":" + n;
    }
    if (display_.empty())
    {
        problem_ = "Xvfb did not start: " + (xvfb_ != nullptr ? xvfb_->output() : std::string());
        return;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (windowManager == WindowManager::none)
    {
        ready_ = true;
        return;
    }

    ChildProgram::Options openbox;
    openbox.outputFile = folder.getChildFile("openbox.txt").getFullPathName().toStdString();
    openbox.environment["DISPLAY"] = display_;
    if (windowManagerConfiguration != juce::File())
        openbox.arguments = {"--config-file", windowManagerConfiguration.getFullPathName().toStdString()};
    openbox_ = std::make_unique<ChildProgram>("openbox", openbox);
    if (!waitUntil([&] { return managed(display_) || !openbox_->running(); }, 20s) || !openbox_->running())
    {
        problem_ = "openbox did not manage " + display_ + ": " + openbox_->output() + "\nXvfb (" +
                   (xvfb_->running() ? "running" : "ended") + "): " + xvfb_->output();
        return;
    }
    ready_ = true;
}

XDesktop::~XDesktop()
{
    // The window manager first, while its display is still there. The X server is asked to
    // end, so that it removes its lock and socket files; what a killed one left is removed
    // here (every gui and system test starts one: left files would use up the numbers).
    panel_.reset();
    openbox_.reset();
    if (xvfb_ != nullptr)
    {
        const auto pid = xvfb_->pid();
        xvfb_->terminate();
        xvfb_.reset();
        if (!display_.empty())
        {
            const int number = std::stoi(display_.substr(1));
            if (lockFile(number).loadFileAsString().trim().getIntValue() == pid)
            {
                socketFile(number).deleteFile();
                lockFile(number).deleteFile();
            }
        }
    }
    if (earlierDisplay_)
        ::setenv("DISPLAY", earlierDisplay_->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

bool XDesktop::pauseWindowManager()
{
    return openbox_ != nullptr && openbox_->started() && ::kill(openbox_->pid(), SIGSTOP) == 0;
}

bool XDesktop::resumeWindowManager()
{
    return openbox_ != nullptr && openbox_->started() && ::kill(openbox_->pid(), SIGCONT) == 0;
}

bool XDesktop::addPanel(int size, const std::string& edge)
{
    using namespace std::chrono_literals;
    if (!ready_ || panel_ != nullptr)
        return false;
    // openbox tells its work area a moment after it manages the screen, and counts a panel's
    // rows only from then on.
    waitUntil([&] { return workArea().has_value(); }, 10s);
    ChildProgram::Options panel;
    panel.arguments = {edge, std::to_string(size)};
    panel.environment["DISPLAY"] = display_;
    panel.outputFile = folder_.getChildFile("panel.txt").getFullPathName().toStdString();
    panel.pipeInput = true;
    panel_ = std::make_unique<ChildProgram>(TESSEL_STRUT_PANEL_EXECUTABLE, panel);
    return workAreaBecomes(areaBeside(edge, size));
}

bool XDesktop::movePanel(const std::string& edge, int size)
{
    return panel_ != nullptr && panel_->sendLine(edge + " " + std::to_string(size)) &&
           workAreaBecomes(areaBeside(edge, size));
}

bool XDesktop::removePanel()
{
    if (panel_ == nullptr)
        return false;
    panel_->terminate();
    panel_.reset();
    return workAreaBecomes({0, 0, width_, height_});
}

bool XDesktop::resizeScreen(int width, int height)
{
    using namespace std::chrono_literals;
    if (!ready_)
        return false;
    ChildProgram::Options resize;
    resize.arguments = {std::to_string(width), std::to_string(height)};
    resize.environment["DISPLAY"] = display_;
    resize.outputFile = folder_.getChildFile("screen-size.txt").getFullPathName().toStdString();
    ChildProgram program(TESSEL_SCREEN_SIZE_EXECUTABLE, resize);
    const auto status = program.waitForExit(20s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    {
        problem_ = "the screen did not take " + std::to_string(width) + " x " + std::to_string(height) +
                   ": " + program.output();
        return false;
    }
    width_ = width;
    height_ = height;
    return openbox_ == nullptr || panel_ != nullptr || workAreaBecomes({0, 0, width, height});
}

juce::Rectangle<int> XDesktop::areaBeside(const std::string& edge, int size) const
{
    const juce::Rectangle<int> screen(0, 0, width_, height_);
    if (edge == "top")
        return screen.withTrimmedTop(size);
    if (edge == "left")
        return screen.withTrimmedLeft(size);
    if (edge == "right")
        return screen.withTrimmedRight(size);
    return screen.withTrimmedBottom(size);
}

bool XDesktop::workAreaBecomes(juce::Rectangle<int> area) const
{
    using namespace std::chrono_literals;
    return waitUntil([&] { return workArea() == area; }, 10s);
}

std::optional<juce::Rectangle<int>> XDesktop::workArea() const
{
    const auto text = rootProperty(display_, "_NET_WORKAREA");
    if (!text || !text->contains("="))
        return std::nullopt;
    juce::StringArray values;
    values.addTokens(text->fromFirstOccurrenceOf("=", false, false), ",", "");
    if (values.size() < 4)
        return std::nullopt;
    return juce::Rectangle<int>(values[0].trim().getIntValue(), values[1].trim().getIntValue(),
                                values[2].trim().getIntValue(), values[3].trim().getIntValue());
}
} // namespace testing_support
