#pragma once

// The one driver of real windows for tests that use a program as a person does: it finds a
// program's windows on the X display of this process (DISPLAY), gives them the focus, types
// keys and clicks through the X server (xdotool, i.e. the XTEST extension, so the program
// cannot tell the input from a person's), moves and sizes them, and reads what the screen
// shows into an image or a PNG. A failure message names the window that had the focus.
// Every call waits for xdotool to finish; none waits for the program under test: tests wait
// for what the program shows with waitUntil. A test whose own windows take the input gives
// them points of the screen (from its components) and runs its message loop between calls.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace testing_support
{
class XDriver
{
public:
    struct Box
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Box& other) const
        {
            return x == other.x && y == other.y && width == other.width && height == other.height;
        }
        bool operator!=(const Box& other) const { return !(*this == other); }
    };

    // How a window is given the keyboard focus before keys go to it: through the window
    // manager, as a click on it would, or straight through the X server, on a display that
    // has no window manager.
    enum class Focus
    {
        throughWindowManager,
        direct
    };

    // `snapshotProgram`: the path of tessel_window_snapshot, which reads the screen (empty:
    // no snapshots).
    explicit XDriver(std::string snapshotProgram = {}, Focus focus = Focus::throughWindowManager);

    // Whether there is an X display and xdotool to drive it.
    static bool available();

    // Runs xdotool with the arguments; its standard output, or nothing when it failed. With
    // `meanwhile`, calls it until xdotool ends: the test's own message loop, when xdotool
    // waits for the test's windows.
    static std::optional<std::string> xdotool(const std::vector<std::string>& arguments,
                                              const std::function<void()>& meanwhile = {});

    // The program's visible windows (X ids), or those with exactly this title.
    std::vector<std::string> windows(pid_t pid, const std::string& title = {}) const;
    // The one visible window of the program with this title; empty when there is none or more.
    std::string window(pid_t pid, const std::string& title) const;
    std::string title(const std::string& window) const;
    std::optional<Box> geometry(const std::string& window) const;
    // The window's place on the screen as the X server has it (xdotool's position of a window
    // in a window manager's frame is off by the frame), and with the frame around it
    // (_NET_FRAME_EXTENTS; the window alone when it has none).
    std::optional<Box> screenGeometry(const std::string& window) const;
    std::optional<Box> framedGeometry(const std::string& window) const;

    // The window with the keyboard focus, as "<id> "<title>"" for a failure message.
    std::string focusedWindow() const;

    // Raises the window and gives it the focus through the window manager, as a click on it
    // would; waits until the X server says it has the focus.
    bool activate(const std::string& window) const;
    // Gives the window the focus the driver's way (Focus); waits until it has it.
    bool focus(const std::string& window) const;
    // Focuses the window and types the keys (xdotool's names: "ctrl+q", "Return"); with an
    // empty id the keys go to whatever has the focus (an open pop-up menu).
    bool key(const std::string& window, const std::string& keys) const;
    // Types the keys one after another, 150 ms apart (a menu moves between them), to
    // whatever has the focus.
    bool keys(const std::vector<std::string>& names) const;
    // Focuses the window and holds the key down for a moment before letting it go: JUCE
    // takes a button's shortcut only while its key is still down when it handles the press.
    bool holdKey(const std::string& window, const std::string& key) const;
    // Focuses the window (none for an empty id) and presses the key; it stays down until
    // keyUp, for a test that lets it go once the program has taken it.
    bool keyDown(const std::string& window, const std::string& key) const;
    bool keyUp(const std::string& key) const;
    // Types text into the window that has the focus (no activation: a modal window's field).
    bool type(const std::string& text) const;
    // A left click at a point of the window (its own pixels, from its top left corner).
    bool click(const std::string& window, int x, int y) const;
    // A left click at a point of the screen.
    bool click(juce::Point<int> screen) const;
    // A left click where the pointer rests.
    bool click() const;
    // Rests the pointer on a point of the window, or of the screen.
    bool point(const std::string& window, int x, int y) const;
    bool point(juce::Point<int> screen) const;
    // Presses or lets go of the left button where the pointer is.
    bool press() const;
    bool release() const;
    // Presses the left button at the first point of the screen, moves through the others
    // with pauses a hand would make, each move waited for, and lets go at the last, calling
    // `meanwhile` (the test's message loop) all the while.
    bool dragOnScreen(const std::vector<juce::Point<int>>& path,
                      const std::function<void()>& meanwhile) const;
    // Presses the left button at one point of the window (negative y: the window manager's
    // title bar above it), moves the pointer in steps to the other and lets go, as a hand drags.
    bool drag(const std::string& window, juce::Point<int> from, juce::Point<int> to) const;
    bool move(const std::string& window, int x, int y) const;
    bool resize(const std::string& window, int width, int height) const;

    // The screen's area of the window (the whole screen for an empty id) as the X server
    // shows it, windows above it included. Invalid when it cannot be read.
    juce::Image capture(const std::string& window = {}) const;
    // Writes the capture as a PNG and returns its path (empty when it could not).
    std::string snapshot(const std::string& window, const juce::File& png) const;

private:
    std::string snapshotProgram_;
    Focus focus_;
};
} // namespace testing_support
