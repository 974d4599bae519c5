#include "testing/XDesktop.h"

#include <signal.h>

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
} // namespace

XDesktop::XDesktop(const juce::File& folder, int width, int height,
                   const juce::File& windowManagerConfiguration, WindowManager windowManager)
{
    using namespace std::chrono_literals;
    folder.createDirectory();
    if (const char* earlier = std::getenv("DISPLAY"))
        earlierDisplay_ = earlier;

    // -noreset: without it the server resets when its last client (the readiness probe)
    // leaves, and a client that connects meanwhile (the window manager) is refused.
    // A display number no other X server holds: neither its lock file nor its socket exists
    // (a server of another network namespace has a socket file here but an abstract socket
    // this namespace cannot see, so -displayfd alone may pick its number).
    for (int number = 90; number < 400 && display_.empty(); ++number)
    {
        const auto n = std::to_string(number);
        if (juce::File("/tmp/.X" + n + "-lock").exists() || juce::File("/tmp/.X11-unix/X" + n).exists())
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
    // The window manager first, while its display is still there.
    openbox_.reset();
    xvfb_.reset();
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
} // namespace testing_support
