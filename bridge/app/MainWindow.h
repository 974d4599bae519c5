#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/MeterDisplayScaler.h"
#include "display/QVRLookAndFeel.h"

class BridgeClientMgr;
class Configuration;
class DeviceMeterViewComponent;
class UniversalMeterViewComponent;
namespace ovk
{
class MTCReader;
}

// The bridge's one document window, showing the open configuration. It owns the meter
// scale all meters of its view share, keeps its bounds in the configuration's tree
// (windowWidth, windowHeight, windowPositionX, windowPositionY) and follows the settings
// "UseUniversalMeterComponent", "UseSmallHeaderBar" and "AlwaysOnTop".
//
// Its content is the system view or the universe view, which it owns (not as content). On
// macOS it has no close button: a configuration closes through the application's commands.
// Elsewhere the window manager's close request is the application's Quit (onCloseRequest).
// Message thread only; the configuration outlives the window.
class MainWindow : public juce::DocumentWindow, private juce::ChangeListener
{
public:
    // The window keeps the timecode reader alive for its views.
    MainWindow(const juce::String& name, BridgeClientMgr* clientMgr, Configuration& configuration,
               std::shared_ptr<ovk::MTCReader> mtcReader = {});
    ~MainWindow() override;

    // Shows the universe view (true) or the system view (false); nothing while that view
    // is shown already or without a configuration.
    void setUseUniversalMeterView(bool universal);
    // Points the window at a configuration, or (null) drops the view.
    void setConfiguration(Configuration* configuration);
    void refresh();
    // The screen or its work area changed: the window manager hears the window's new limits,
    // so that the next resize keeps to the work area as it is now.
    void workAreaChanged();
    // What a close request of the window does beyond its trace line; nothing when empty.
    std::function<void()> onCloseRequest;

    void setName(const juce::String& newName) override;
    void resized() override;
    void moved() override;
    void closeButtonPressed() override;
    // The window's own border, with the notice's room at the foot while it shows.
    juce::BorderSize<int> getContentComponentBorder() override;
    // The engineer's first key ends the window manager's placement (below).
    bool keyPressed(const juce::KeyPress& key) override;
    // Ends the window manager's placement (below): the engineer acted (a click, a key, a
    // command), or its time is over (false).
    void endPlacing(bool byEngineer = true);
    // The window manager has shown the window (mapped or raised it).
    void broughtToFront() override;

    // A line of text along the window's foot, for a state the meters alone cannot tell (an
    // audio device that has gone); empty hides it. While it shows, the view is laid out above
    // it, so that no meter or label is hidden under it.
    void setNotice(const juce::String& text);
    juce::String getNotice() const { return notice_.getText(); }

    // Which view the content stands for: 0 none, 1 system view, 2 universe view.
    int getShownView() const { return shownView_; }
    MeterDisplayScaler& getScaler() { return scaler_; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void applyHeaderBar();
    void placeOnPrimaryDisplay(int w, int h, int x, int y);
    void keepStoredPosition();
    void storeBounds();
    void deleteViews();
    void placeNotice();
    // Size limits: at least what shows the menu bar and a view with its names and values
    // (kMinimumViewWidth x kMinimumViewHeight inside the window's border), at most the
    // primary display's work area.
    void applySizeLimits();
    // A window resized past the work area's edges (a resize keeps its place and grows it to the
    // right and down) is moved back within them, its frame included; once the window manager
    // has placed it, and after the resize has been handled.
    void keepWithinWorkArea();
    bool withinCheckDue_ = false;

    MeterDisplayScaler scaler_;
    BridgeClientMgr* clientMgr_ = nullptr;
    Configuration* configuration_ = nullptr;
    std::shared_ptr<ovk::MTCReader> mtcReader_;
    // At most one of the two exists.
    std::unique_ptr<DeviceMeterViewComponent> deviceMeterView_;
    std::unique_ptr<UniversalMeterViewComponent> universalMeterView_;
    int shownView_ = 0;
    juce::Value widthValue_;
    juce::Value heightValue_;
    juce::Value positionXValue_;
    juce::Value positionYValue_;
    QVRLookAndFeel lookAndFeel_;
    juce::Label notice_;
    static constexpr int kNoticeHeight = 26;

public:
    // The smallest view: one the system view shows with its headers (it is compact under 300
    // pixels), wide enough for the menu bar's titles.
    static constexpr int kMinimumViewWidth = 400;
    static constexpr int kMinimumViewHeight = 300;

private:
    // Set once construction has read the stored bounds, which every later move overwrites.
    bool tracking_ = false;
    // From construction until the engineer's first click or key, or a second after the window
    // manager has shown the window (framed, placed and mapped it; with none, after the window
    // is shown), whichever comes first: a window manager places the shown window (moving it by
    // its frame) whenever it gets to it on a busy machine, which is no edit of the engineer's.
    // Bounds are still stored then, but leave an unchanged configuration unchanged.
    static constexpr int kPlacingMilliseconds = 1000;
    bool placing_ = true;
    // The stored position, until the window manager has framed the window: one that reads a
    // new window's position as its frame's (openbox does) puts the window itself lower and
    // further right by the frame, and a configuration saved and opened again would creep down
    // by its title bar each time. Once framed (a configure event of the window manager's that
    // tells the frame), the window is put back where it was stored; watched for until the
    // engineer acts. While placing, a framed window the manager put anywhere else is put back
    // too, at most kMaxPutBacks times.
    std::optional<juce::Point<int>> storedPosition_;
    static constexpr int kMaxPutBacks = 4;
    int putBacks_ = 0;
    // Hears the first click anywhere in the application.
    struct FirstClick : juce::MouseListener
    {
        explicit FirstClick(MainWindow& w) : window(w) {}
        void mouseDown(const juce::MouseEvent&) override { window.endPlacing(); }
        MainWindow& window;
    };
    FirstClick firstClick_{*this};
    // Ends the placing kPlacingMilliseconds after the window manager showed the window. A
    // member, not Timer::callAfterDelay: a delayed call still pending when the application
    // quits early is never freed.
    struct PlacingEnd : juce::Timer
    {
        explicit PlacingEnd(MainWindow& w) : window(w) {}
        void timerCallback() override
        {
            stopTimer();
            window.endPlacing(false);
        }
        MainWindow& window;
    };
    PlacingEnd placingEnd_{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};
