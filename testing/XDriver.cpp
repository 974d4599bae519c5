/*
 * Finds, measures and operates windows on an X display from outside, by running command-line tools
 * as child processes and parsing the text they print. Window ids travel as strings: a search by
 * process id and title yields them, and the geometry, focus, input and picture methods take them
 * back. Pointer position, held buttons, held keys and focus live in the X server, so separate runs
 * build on each other, and a press or key down lasts until its matching release. Input calls that
 * name no window act on whatever has the focus or lies under the pointer. Failures come back as
 * false, an empty optional, an empty string or an empty list.
 */
#include "testing/XDriver.h"

#include <thread>

#include <juce_core/juce_core.h>

#include "testing/PrivateDisplay.h"

namespace testing_support
{
namespace
{
// A title as an xdotool pattern that matches it exactly (xdotool takes an extended regex).
std::string exactPattern(const std::string& title)
{
    // The anchors stop a title from matching as part of a longer one, and the backslashes make its
    // punctuation literal: "Save (1)" becomes "^Save \(1\)$".
    std::string out = "^";
    for (const char c : title)
    {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out + "$";
}

// Blank lines are dropped after trimming, so a trailing newline adds no entry: "12\n34\n" gives
// "12" and "34".
std::vector<std::string> lines(const std::string& text)
{
    juce::StringArray all;
    all.addLines(text);
    all.trim();
    all.removeEmptyStrings();
    std::vector<std::string> out;
    for (const auto& line : all)
        out.push_back(line.toStdString());
    return out;
}
} // namespace

XDriver::XDriver(std::string snapshotProgram, Focus focus)
    : snapshotProgram_(std::move(snapshotProgram)), focus_(focus)
{
}

bool XDriver::available()
{
    // The display is tested first, so xdotool is not started at all without one.
    return hasDisplay() && xdotool({"version"}).has_value();
}

// An empty optional means the tool did not start, did not finish or exited with an error. A
// successful run that prints nothing gives an empty string, which is why callers test has_value()
// and not the text.
std::optional<std::string> XDriver::xdotool(const std::vector<std::string>& arguments,
                                            const std::function<void()>& meanwhile)
{
    constexpr int kTimeLimitMs = 20000;
    juce::StringArray command{"xdotool"};
    for (const auto& argument : arguments)
        command.add(argument);
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut))
        return std::nullopt;
    if (meanwhile)
    {
        // The deadline is checked only between calls, so meanwhile must return promptly. It runs
        // on the calling thread, over and over, until the tool ends.
        const auto deadline = juce::Time::getMillisecondCounter() + kTimeLimitMs;
        while (process.isRunning() && juce::Time::getMillisecondCounter() < deadline)
            meanwhile();
    }
    const auto output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish(kTimeLimitMs))
    {
        process.kill();
        return std::nullopt;
    }
    if (process.getExitCode() != 0)
        return std::nullopt;
    return output.toStdString();
}

std::vector<std::string> XDriver::windows(pid_t pid, const std::string& title) const
{
    std::vector<std::string> arguments{"search", "--onlyvisible", "--pid", std::to_string(pid)};
    // xdotool's search joins its conditions with "or" by default; --all demands both the process
    // id and the title.
    if (!title.empty())
        arguments.insert(arguments.end(), {"--all", "--name", exactPattern(title)});
    const auto output = xdotool(arguments);
    return output ? lines(*output) : std::vector<std::string>{};
}

std::string XDriver::window(pid_t pid, const std::string& title) const
{
    const auto found = windows(pid, title);
    // Only a unique match counts: no window and two windows both give an empty string. Check for
    // that before passing the result to key() or keyDown(), where an empty id means "do not change
    // the focus".
    return found.size() == 1 ? found.front() : std::string();
}

std::string XDriver::title(const std::string& window) const
{
    const auto output = xdotool({"getwindowname", window});
    return output ? juce::String(*output).trim().toStdString() : std::string();
}

std::optional<XDriver::Box> XDriver::screenGeometry(const std::string& window) const
{
    juce::ChildProcess xwininfo;
    if (!xwininfo.start(juce::StringArray{"xwininfo", "-id", juce::String(window)},
                        juce::ChildProcess::wantStdOut))
        return std::nullopt;
    const auto info = xwininfo.readAllProcessOutput();
    if (!xwininfo.waitForProcessToFinish(10000) || xwininfo.getExitCode() != 0)
        return std::nullopt;
    Box box;
    int found = 0;
    // Keys are compared with the start of the trimmed line, so "Border width:" is not taken for
    // "Width:". All four values must turn up, or the box is refused as incomplete.
    for (const auto& line : juce::StringArray::fromLines(info))
        for (const auto& [key, field] :
             {std::pair{"Absolute upper-left X:", &box.x}, std::pair{"Absolute upper-left Y:", &box.y},
              std::pair{"Width:", &box.width}, std::pair{"Height:", &box.height}})
            if (line.trim().startsWith(key))
            {
                *field = line.fromFirstOccurrenceOf(":", false, false).trim().getIntValue();
                ++found;
            }
    if (found != 4)
        return std::nullopt;
    return box;
}

std::optional<XDriver::Box> XDriver::framedGeometry(const std::string& window) const
{
    auto box = screenGeometry(window);
    if (!box)
        return std::nullopt;
    juce::ChildProcess xprop;
    if (!xprop.start(juce::StringArray{"xprop", "-id", juce::String(window), "_NET_FRAME_EXTENTS"},
                     juce::ChildProcess::wantStdOut))
        return std::nullopt;
    const auto output = xprop.readAllProcessOutput();
    if (!xprop.waitForProcessToFinish(10000))
        return std::nullopt;
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    juce::StringArray extents;
    extents.addTokens(output.fromFirstOccurrenceOf("=", false, false), ",", "");
    // A window without recorded frame extents counts as unframed, and its own box is the answer.
    if (!output.contains("=") || extents.size() != 4)
        return box;
    const int left = extents[0].trim().getIntValue();
    const int right = extents[1].trim().getIntValue();
    const int top = extents[2].trim().getIntValue();
    const int bottom = extents[3].trim().getIntValue();
    // The frame grows the box outwards: a window at 100,120 of 800 x 600 with extents 1, 1, 20, 5
    // gives 99,100 and 802 x 625.
    return Box{box->x - left, box->y - top, box->width + left + right, box->height + top + bottom};
}

std::optional<XDriver::Box> XDriver::geometry(const std::string& window) const
{
    const auto output = xdotool({"getwindowgeometry", "--shell", window});
    if (!output)
        return std::nullopt;
    Box box;
    int found = 0;
    for (const auto& line : lines(*output))
    {
        const juce::String text(line);
        const auto value = text.fromFirstOccurrenceOf("=", false, false).getIntValue();
        // Names are compared whole, so the WINDOW and SCREEN lines of the same output are passed
        // over.
        const auto name = text.upToFirstOccurrenceOf("=", false, false);
        for (const auto& [key, field] : {std::pair{"X", &box.x}, std::pair{"Y", &box.y},
                                         std::pair{"WIDTH", &box.width}, std::pair{"HEIGHT", &box.height}})
            if (name == key)
            {
                *field = value;
                ++found;
            }
    }
    if (found != 4)
        return std::nullopt;
    return box;
}

std::string XDriver::focusedWindow() const
{
    // Text for a failure message, such as: focus 123 "Main", active none "". The two can differ,
    // since the X input focus and the window manager's active window are separate things.
    std::string out;
    for (const auto& [what, command] :
         {std::pair{"focus", "getwindowfocus"}, std::pair{"active", "getactivewindow"}})
    {
        const auto id = xdotool({command});
        const auto text = id ? juce::String(*id).trim().toStdString() : std::string("none");
        out += std::string(out.empty() ? "" : ", ") + what + " " + text + " \"" +
               (id ? title(text) : std::string()) + "\"";
    }
    return out;
}

bool XDriver::activate(const std::string& window) const
{
    return xdotool({"windowactivate", "--sync", window}).has_value();
}

bool XDriver::focus(const std::string& window) const
{
    // Activation is a request to the window manager and needs one that supports it; windowfocus
    // sets the X input focus directly and so also works on a bare server.
    if (focus_ == Focus::throughWindowManager)
        return activate(window);
    return xdotool({"windowfocus", "--sync", window}).has_value();
}

bool XDriver::key(const std::string& window, const std::string& keys) const
{
    // The window is focused first and not handed to xdotool's key command, because that would send
    // synthetic events, which many programs ignore. If focusing fails, no key is sent.
    return (window.empty() || focus(window)) && xdotool({"key", "--delay", "100", keys}).has_value();
}

bool XDriver::keys(const std::vector<std::string>& names) const
{
    std::vector<std::string> arguments{"key", "--delay", "150"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    return xdotool(arguments).has_value();
}

bool XDriver::holdKey(const std::string& window, const std::string& key) const
{
    if (!keyDown(window, key))
        return false;
    // How long a hand holds a key; the program reads the key's state while it handles it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return xdotool({"keyup", key}).has_value();
}

bool XDriver::keyDown(const std::string& window, const std::string& key) const
{
    // The key stays down after xdotool exits, until keyUp() is called with the same name.
    return (window.empty() || focus(window)) && xdotool({"keydown", key}).has_value();
}

bool XDriver::keyUp(const std::string& key) const
{
    return xdotool({"keyup", key}).has_value();
}

bool XDriver::type(const std::string& text) const
{
    return xdotool({"type", "--delay", "60", text}).has_value();
}

bool XDriver::click(const std::string& window, int x, int y) const
{
    // Here x and y count from the window's corner; the overload with a point takes screen
    // coordinates. Neither changes the focus itself.
    return point(window, x, y) && click();
}

bool XDriver::click(juce::Point<int> screen) const
{
    return point(screen) && click();
}

bool XDriver::click() const
{
    return xdotool({"click", "1"}).has_value();
}

// No --sync on these moves: it waits for a motion event, which a move onto the pointer's own
// position never gives.
bool XDriver::point(const std::string& window, int x, int y) const
{
    return xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}).has_value();
}

bool XDriver::point(juce::Point<int> screen) const
{
    return xdotool({"mousemove", std::to_string(screen.x), std::to_string(screen.y)}).has_value();
}

bool XDriver::press() const
{
    // The button stays down between runs, so point() calls before release() make a drag in stages.
    return xdotool({"mousedown", "1"}).has_value();
}

bool XDriver::release() const
{
    return xdotool({"mouseup", "1"}).has_value();
}

bool XDriver::dragOnScreen(const std::vector<juce::Point<int>>& path,
                           const std::function<void()>& meanwhile) const
{
    // A drag needs a start and an end; a shorter path is refused before any button goes down.
    if (path.size() < 2)
        return false;
    // One xdotool run, so that its pauses and waits are all the test's message loop sees.
    std::vector<std::string> arguments;
    const auto moveTo = [&](juce::Point<int> p) {
        arguments.insert(arguments.end(), {"mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)});
    };
    moveTo(path.front());
    arguments.insert(arguments.end(), {"mousedown", "1"});
    // Each further point costs 0.2 s and the end 0.3 s, so three points pause for 0.7 s in all.
    // The whole run has to fit the time limit in xdotool().
    for (size_t i = 1; i < path.size(); ++i)
    {
        arguments.insert(arguments.end(), {"sleep", "0.2"});
        moveTo(path[i]);
    }
    arguments.insert(arguments.end(), {"sleep", "0.3", "mouseup", "1"});
    return xdotool(arguments, meanwhile).has_value();
}

bool XDriver::drag(const std::string& window, juce::Point<int> from, juce::Point<int> to) const
{
    const auto moveTo = [&](juce::Point<int> p) {
        return xdotool({"mousemove", "--window", window, std::to_string(p.x), std::to_string(p.y)})
            .has_value();
    };
    if (!moveTo(from) || !xdotool({"mousedown", "1"}))
        return false;
    // The window moves with the pointer, and the points are the window's: each step is
    // taken from where the press was.
    const auto origin = geometry(window);
    bool moved = true;
    for (int step = 1; step <= 8 && moved && origin; ++step)
    {
        // Multiplying before dividing keeps integer rounding small and makes step 8 land exactly
        // on the end point.
        const auto at = from + (to - from) * step / 8;
        const auto box = geometry(window);
        // Subtracting how far the window has already travelled keeps the pointer on its intended
        // screen path. With a window that began at x 200 and is now at 230, a target of 140 is
        // sent as 110, which is still 340 on the screen.
        const auto shift =
            box ? juce::Point<int>(box->x - origin->x, box->y - origin->y) : juce::Point<int>();
        moved = moveTo(at - shift);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The release comes first in the expression, so the button goes up even when a move failed.
    return xdotool({"mouseup", "1"}).has_value() && moved;
}

bool XDriver::move(const std::string& window, int x, int y) const
{
    // True means the request was sent, not that the window has arrived; a window manager may act
    // later or choose another place. The same holds for resize().
    return xdotool({"windowmove", window, std::to_string(x), std::to_string(y)}).has_value();
}

bool XDriver::resize(const std::string& window, int width, int height) const
{
    return xdotool({"windowsize", window, std::to_string(width), std::to_string(height)}).has_value();
}

juce::Image XDriver::capture(const std::string& window) const
{
    juce::TemporaryFile png(".png");
    // The temporary file is deleted when this method returns, so the picture is loaded before
    // then. A failed snapshot gives a null image.
    if (snapshot(window, png.getFile()).empty())
        return {};
    return juce::ImageFileFormat::loadFrom(png.getFile());
}

std::string XDriver::snapshot(const std::string& window, const juce::File& png) const
{
    // Without a snapshot program there are no pictures, and capture() gives a null image too.
    if (snapshotProgram_.empty())
        return {};
    png.getParentDirectory().createDirectory();
    juce::StringArray command{juce::String(snapshotProgram_), png.getFullPathName()};
    if (!window.empty())
        command.add(window);
    juce::ChildProcess process;
    // No output streams are requested, so the exit code alone tells whether the picture was
    // written.
    if (!process.start(command, 0) || !process.waitForProcessToFinish(30000) || process.getExitCode() != 0)
        return {};
    return png.getFullPathName().toStdString();
}
} // namespace testing_support
