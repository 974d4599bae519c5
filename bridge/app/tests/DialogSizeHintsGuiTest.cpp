/*
 * Opens each dialog or alert in turn, asks the xprop program for the size limits its X window
 * carries, and compares them with the component's own size. The table of cases supplies a function
 * that opens each window, so one loop handles dialogs owned by the test and an alert that JUCE
 * owns. Waiting is done by pumping messages, as windows and their hints appear only with time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/app/AboutBoxDialog.h"
#include "bridge/app/CreateGroupDialog.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "bridge/x11/WindowSizeLimits.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

// What the window manager hears of the dialogs' and alerts' sizes (their WM_NORMAL_HINTS, as
// xprop reads them): a window that is not resizable tells its own size as its smallest and
// largest, so that the window manager cannot resize it.

using namespace testing_support;
using namespace std::chrono_literals;

namespace
{
struct Hints
{
    juce::Point<int> smallest;
    juce::Point<int> largest;
};

// The program specified minimum and maximum sizes of the window; nothing when it has none.
std::optional<Hints> sizeHints(juce::Component& window)
{
    // A component has a native window, and so an id to ask about, only while it has a peer.
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return std::nullopt;
    // xprop takes the window id as a decimal number, so the native handle is printed as one.
    const auto id = std::to_string(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    juce::ChildProcess xprop;
    if (!xprop.start(juce::StringArray{"xprop", "-id", juce::String(id), "WM_NORMAL_HINTS"}))
        return std::nullopt;
    std::optional<juce::Point<int>> smallest, largest;
    for (const auto& line : juce::StringArray::fromLines(xprop.readAllProcessOutput()))
    {
        // "program specified minimum size: 702 by 500"
        const auto size = line.fromFirstOccurrenceOf(": ", false, false);
        // getIntValue() reads the leading digits, so the example gives the point (702, 500). Other
        // lines give meaningless points, which the two checks below pass over.
        const juce::Point<int> point(size.upToFirstOccurrenceOf(" by ", false, false).getIntValue(),
                                     size.fromFirstOccurrenceOf(" by ", false, false).getIntValue());
        if (line.contains("program specified minimum size"))
            smallest = point;
        if (line.contains("program specified maximum size"))
            largest = point;
    }
    // One limit without the other counts as no answer, which lets the caller keep asking.
    if (!smallest || !largest)
        return std::nullopt;
    return Hints{*smallest, *largest};
}

// Finds the first alert among the desktop's windows, or null when none is open. The call that
// shows an alert returns no pointer to it, so this search is the way to reach it.
juce::Component* alertWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            return alert;
    return nullptr;
}
} // namespace

TEST(DialogSizeHintsGuiTest, theFixedSizeDialogsAndAlertsTellTheWindowManagerTheirSize)
{
    model_test::ModelRig rig;
    WindowSizeLimits sizeLimits;
    struct Case
    {
        const char* name;
        std::function<juce::Component*()> open;
    };
    // Keeps the current dialog alive while it is measured; it stays empty for the alert.
    std::unique_ptr<juce::Component> owned;
    const Case cases[] = {
        {"Create Group", [&] { return (owned = std::make_unique<CreateGroupDialog>(rig.config)).get(); }},
        {"About", [&] { return (owned = std::make_unique<AboutBoxDialog>()).get(); }},
        {"an alert",
         []
         {
             juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Open File",
                                                    "The file could not be read.");
             return alertWindow();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* window = c.open();
        ASSERT_NE(window, nullptr);
        window->setVisible(true);
        ASSERT_TRUE(pumpUntil([&] { return window->isShowing() && window->getPeer() != nullptr; }, 5s));
        std::optional<Hints> hints;
        // The result is not checked here because the assertion below reports it. Each try runs
        // xprop afresh, since the hints may be set a little after the window shows.
        pumpUntil([&] { return (hints = sizeHints(*window)).has_value(); }, 3s);
        ASSERT_TRUE(hints.has_value()) << "no size limits told";
        const juce::Point<int> size(window->getWidth(), window->getHeight());
        EXPECT_EQ(hints->smallest, size);
        EXPECT_EQ(hints->largest, size);
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(window))
        {
            // Ends the alert as a button would, then waits until it has left the desktop so that
            // it does not linger after the test.
            alert->exitModalState(0);
            pumpUntil([] { return alertWindow() == nullptr; }, 2s);
        }
        // Closes the dialog before the next case opens its own window.
        owned.reset();
    }
}
