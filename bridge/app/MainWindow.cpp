#include "bridge/app/MainWindow.h"

#include <algorithm>

#include "bridge/app/MTCReader.h"
#include "bridge/app/Settings.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/UniversalMeterViewComponent.h"
#if JUCE_LINUX
#include "bridge/x11/WindowManagerPresence.h"
#endif
#include "display/QVRColours.h"
#include "display/WorkArea.h"
#include "foundation/Ids.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kBasic = kPriority_Medium | kCategory_Basic;
constexpr int kSmallTitleBarHeight = 15;

int mainWindowButtons()
{
#if JUCE_MAC
    // Closing is the application's Quit; the window offers no close of its own.
    return juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton;
#else
    // Window managers offer to close only a window that declares a close button; closing the
    // main window quits (onCloseRequest).
    return juce::DocumentWindow::allButtons;
#endif
}

// Whether a window manager frames and places the windows (where the window system is not
// X11, one always does).
bool windowManagerRunning()
{
#if JUCE_LINUX
    return window_manager::isRunning();
#else
    return true;
#endif
}
} // namespace

MainWindow::MainWindow(const juce::String& name, BridgeClientMgr* clientMgr, Configuration& configuration,
                       std::shared_ptr<ovk::MTCReader> mtcReader)
    : juce::DocumentWindow(name, QVRColours::sBackgroundColour, mainWindowButtons(), false),
      scaler_(configuration.tree_), clientMgr_(clientMgr), configuration_(&configuration),
      mtcReader_(std::move(mtcReader))
{
    TRACE(kBasic, "MainWindow::MainWindow");
    setAccessible(false);
    auto& settings = configuration_->getSettings();
    settings.getChangeBroadcaster().addChangeListener(this);
    applyHeaderBar();
    if (settings.getBoolValue(Settings::kAlwaysOnTop, false))
        setAlwaysOnTop(true);
    setLookAndFeel(&lookAndFeel_);

    auto& tree = configuration_->tree_;
    widthValue_.referTo(tree.getPropertyAsValue(Ids::windowWidth, nullptr));
    heightValue_.referTo(tree.getPropertyAsValue(Ids::windowHeight, nullptr));
    positionXValue_.referTo(tree.getPropertyAsValue(Ids::windowPositionX, nullptr));
    positionYValue_.referTo(tree.getPropertyAsValue(Ids::windowPositionY, nullptr));
    const int w = static_cast<int>(widthValue_.getValue());
    const int h = static_cast<int>(heightValue_.getValue());
    const int x = static_cast<int>(positionXValue_.getValue());
    const int y = static_cast<int>(positionYValue_.getValue());

    const bool universal = settings.getBoolValue(Settings::kUseUniversalMeterComponent, false);
    setResizable(true, true);
    // The desktop window is made at its place and size: one made at a first size and moved
    // at once was at times left at that first size by a busy window manager (a reopened
    // configuration showed in a window too small for a strip).
    applySizeLimits();
    placeOnPrimaryDisplay(w, h, x, y);
    setUseUniversalMeterView(universal);
    addToDesktop();
    tracking_ = true;
    storeBounds();

    if (isOnDesktop())
        if (auto* peer = getPeer())
        {
            const auto& url = configuration_->getDocumentUrl();
            peer->setRepresentedFile(url.isLocalFile() ? url.getLocalFile() : juce::File());
        }
    setVisible(true);
    TRACE(kBasic, "MainWindow - build time %s now time - %s", __DATE__ " " __TIME__,
          juce::Time::getCurrentTime().toString(true, true).toRawUTF8());
    TRACE(kBasic, "MainWindow - version %s", "3.0.5.0");
    // Opening wrote the bounds into the tree; a configuration just shown counts as unchanged.
    configuration_->setUnsavedChanges(false);
    juce::Desktop::getInstance().addGlobalMouseListener(&firstClick_);
}

MainWindow::~MainWindow()
{
    TRACE(kBasic, "MainWindow::~MainWindow");
    tracking_ = false;
    endPlacing();
    if (configuration_ != nullptr)
        configuration_->getSettings().getChangeBroadcaster().removeChangeListener(this);
    setLookAndFeel(nullptr);
    deleteViews();
}

void MainWindow::deleteViews()
{
    clearContentComponent();
    deviceMeterView_.reset();
    universalMeterView_.reset();
    shownView_ = 0;
}

void MainWindow::placeOnPrimaryDisplay(int w, int h, int x, int y)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
    {
        TRACE(kBasic, "MainWindow - no primary display");
        return;
    }
    const auto area = work_area::of(*display);
    TRACE(kBasic, "MainWindow - Primary display - %d %d %d %d", area.getX(), area.getY(), area.getWidth(),
          area.getHeight());
    TRACE(kBasic, "MainWindow - w - %d h - %d x - %d y - %d", w, h, x, y);
    if (w != 0 && h != 0)
    {
        // A stored size is kept within the window's limits: names and values show, and the
        // window stays on the work area.
        const auto* limits = getConstrainer();
        const int width = limits != nullptr
                              ? juce::jlimit(limits->getMinimumWidth(), limits->getMaximumWidth(), w)
                              : juce::jmin(w, area.getWidth());
        const int height = limits != nullptr
                               ? juce::jlimit(limits->getMinimumHeight(), limits->getMaximumHeight(), h)
                               : juce::jmin(h, area.getHeight());
        TRACE(kBasic, "MainWindow - set bounds - w - %d h - %d x - %d y - %d", width, height, x, y);
        setBounds(x, y, width, height);
        storedPosition_ = juce::Point<int>(x, y);
    }
    else
    {
        work_area::centre(*this, static_cast<int>(area.getWidth() * 0.8),
                          static_cast<int>(area.getHeight() * 0.8));
    }
}

void MainWindow::applyHeaderBar()
{
    const bool small = configuration_ != nullptr &&
                       configuration_->getSettings().getBoolValue(Settings::kUseSmallHeaderBar, false);
    setUsingNativeTitleBar(!small);
    if (small)
        setTitleBarHeight(kSmallTitleBarHeight);
}

void MainWindow::setUseUniversalMeterView(bool universal)
{
    TRACE(kBasic, "MainWindow::setUseUniversalMeterView");
    if (configuration_ == nullptr)
        return;
    const int keptHeight = getHeight();
    if ((universal && universalMeterView_ != nullptr) || (!universal && deviceMeterView_ != nullptr))
        return;
    deleteViews();
    juce::Component* view = nullptr;
    if (universal)
    {
        universalMeterView_ =
            std::make_unique<UniversalMeterViewComponent>(clientMgr_, *configuration_, scaler_);
        view = universalMeterView_.get();
    }
    else
    {
        deviceMeterView_ = std::make_unique<DeviceMeterViewComponent>(scaler_, clientMgr_, *configuration_);
        view = deviceMeterView_.get();
    }
    shownView_ = universal ? 2 : 1;
    // The view takes the window's content area (the window less its border, drawn title bar
    // and in-window menu bar), so that fitting the window to it keeps the window's size.
    view->setBounds(getContentComponentBorder().subtractedFrom(juce::Rectangle<int>(getWidth(), keptHeight)));
    setContentNonOwned(view, true);
    notice_.toFront(false);
}

void MainWindow::setConfiguration(Configuration* configuration)
{
    if (configuration != nullptr)
    {
        configuration_ = configuration;
        setUseUniversalMeterView(
            configuration_->getSettings().getBoolValue(Settings::kUseUniversalMeterComponent, false));
        return;
    }
    if (universalMeterView_ != nullptr)
    {
        clearContentComponent();
        universalMeterView_.reset();
    }
    deleteViews();
}

void MainWindow::refresh()
{
    TRACE(kBasic, "MainWindow::refresh");
    if (universalMeterView_ != nullptr)
        universalMeterView_->updateFlexBoxes();
    if (deviceMeterView_ != nullptr)
        deviceMeterView_->updateFlexBoxes();
}

void MainWindow::setName(const juce::String& newName)
{
    if (newName == getName())
        return;
    juce::DocumentWindow::setName(newName);
    repaint(getTitleBarArea());
}

void MainWindow::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    TRACE(kBasic, "MainWindow::changeListenerCallback");
    if (configuration_ == nullptr || source != &configuration_->getSettings().getChangeBroadcaster())
        return;
    auto& settings = configuration_->getSettings();
    setUseUniversalMeterView(settings.getBoolValue(Settings::kUseUniversalMeterComponent, false));
    applyHeaderBar();
    setAlwaysOnTop(settings.getBoolValue(Settings::kAlwaysOnTop, false));
    resized();
}

void MainWindow::applySizeLimits()
{
    // The limits are of the framed window (JUCE constrains it with the window manager's frame,
    // once known): the frame and the content border come on top of the smallest view.
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    const auto border = getContentComponentBorder();
    int minWidth = kMinimumViewWidth + border.getLeftAndRight() + frame.getLeftAndRight();
    int minHeight = kMinimumViewHeight + border.getTopAndBottom() + frame.getTopAndBottom();
    int maxWidth = 10000;
    int maxHeight = 10000;
    // The work area as the desktop gives it now: a panel that came up since the start counts.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto area = work_area::of(*display);
        maxWidth = area.getWidth();
        maxHeight = area.getHeight();
        minWidth = std::min(minWidth, maxWidth);
        minHeight = std::min(minHeight, maxHeight);
    }
    if (auto* limits = getConstrainer(); limits != nullptr && limits->getMinimumWidth() == minWidth &&
                                         limits->getMinimumHeight() == minHeight &&
                                         limits->getMaximumWidth() == maxWidth &&
                                         limits->getMaximumHeight() == maxHeight)
        return;
    setResizeLimits(minWidth, minHeight, maxWidth, maxHeight);
}

void MainWindow::workAreaChanged()
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    applySizeLimits();
}

void MainWindow::resized()
{
    TRACE(kBasic, "MainWindow::resized");
    // The menu bar, the title bar or the frame may have changed the border.
    applySizeLimits();
    juce::DocumentWindow::resized();
    placeNotice();
    storeBounds();
    if (tracking_ && !placing_ && !withinCheckDue_ && isOnDesktop())
    {
        withinCheckDue_ = true;
        juce::MessageManager::callAsync(
            [window = juce::Component::SafePointer<MainWindow>(this)]
            {
                if (window != nullptr)
                    window->keepWithinWorkArea();
            });
    }
}

void MainWindow::keepWithinWorkArea()
{
    withinCheckDue_ = false;
    auto* peer = getPeer();
    if (peer == nullptr || isFullScreen() || isMinimised())
        return;
    // The bounds as this program has them (the window manager applies a move or resize some time
    // after it is asked, so the X server's may still be the earlier ones), with the frame.
    juce::BorderSize<int> frame;
    if (const auto size = peer->getFrameSizeIfPresent())
        frame = *size;
    const auto outer = frame.addedTo(getBounds());
    const auto area = work_area::around(outer);
    if (area.isEmpty() || area.contains(outer))
        return;
    // As far in as it fits: the top left corner (the title bar and the menu) first.
    const auto shift = outer.constrainedWithin(area).getPosition() - outer.getPosition();
    TRACE(kBasic, "MainWindow - %s past the work area %s, moved by %d %d", outer.toString().toRawUTF8(),
          area.toString().toRawUTF8(), shift.x, shift.y);
    setTopLeftPosition(getPosition() + shift);
}

void MainWindow::setNotice(const juce::String& text)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    if (notice_.getParentComponent() == nullptr)
    {
        notice_.setJustificationType(juce::Justification::centred);
        notice_.setFont(juce::Font(15.0f, juce::Font::bold));
        notice_.setColour(juce::Label::backgroundColourId, juce::Colour(0xff701818));
        notice_.setColour(juce::Label::textColourId, juce::Colours::white);
        notice_.setInterceptsMouseClicks(false, false);
        addChildComponent(notice_);
    }
    TRACE(kBasic, "MainWindow::setNotice - \"%s\"", text.toRawUTF8());
    notice_.setText(text, juce::dontSendNotification);
    const bool shown = text.isNotEmpty();
    const bool roomChanges = shown != notice_.isVisible();
    notice_.setVisible(shown);
    if (roomChanges)
        resized(); // the view gives the notice its room, or takes it back
    placeNotice();
    notice_.toFront(false);
}

juce::BorderSize<int> MainWindow::getContentComponentBorder()
{
    auto border = juce::DocumentWindow::getContentComponentBorder();
    if (notice_.isVisible())
        border.setBottom(border.getBottom() + kNoticeHeight);
    return border;
}

void MainWindow::placeNotice()
{
    const auto area = juce::DocumentWindow::getContentComponentBorder().subtractedFrom(getLocalBounds());
    notice_.setBounds(area.withTop(area.getBottom() - kNoticeHeight));
}

void MainWindow::moved()
{
    const auto* peer = getPeer();
    const auto frame =
        peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize{};
    TRACE(kBasic, "MainWindow::moved - %d %d%s%s", getX(), getY(), placing_ ? " (placing)" : "",
          frame ? juce::String::formatted(" (framed %d %d)", frame->getLeft(), frame->getTop()).toRawUTF8()
                : "");
    juce::DocumentWindow::moved();
    keepStoredPosition();
    storeBounds();
}

void MainWindow::keepStoredPosition()
{
    auto* peer = getPeer();
    if (!storedPosition_ || peer == nullptr)
        return;
    const auto frame = peer->getFrameSizeIfPresent();
    if (!frame)
        return;
    const auto stored = *storedPosition_;
    if (getPosition() == stored)
        return;
    // Framed where the window was to be: the window itself sits lower and further right by
    // the frame (watched for until the engineer acts). Or, while the window manager places
    // the window, put somewhere of its own choosing: a busy manager may read the window's
    // size hints after JUCE has replaced the position in them by the size limits, and then
    // places the window as it places any (centred, or at the top left corner).
    const bool framedAtStored = getPosition() == stored + juce::Point<int>(frame->getLeft(), frame->getTop());
    if (framedAtStored)
        storedPosition_.reset();
    else if (!placing_ || putBacks_ == kMaxPutBacks)
        return;
    else
        ++putBacks_;
    TRACE(kBasic, "MainWindow - %s at %d %d, put back at %d %d",
          framedAtStored ? "framed" : "placed elsewhere", getX(), getY(), stored.x, stored.y);
    // JUCE places a framed window itself, its frame around it.
    setTopLeftPosition(stored);
}

void MainWindow::storeBounds()
{
    if (!tracking_)
        return;
    const bool keepUnchanged = placing_ && configuration_ != nullptr && !configuration_->hasUnsavedChanges();
    widthValue_ = getWidth();
    heightValue_ = getHeight();
    positionXValue_ = getX();
    positionYValue_ = getY();
    if (keepUnchanged)
        configuration_->setUnsavedChanges(false);
}

void MainWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    if (!placing_)
        return;
    // The window manager maps the window once it has framed and placed it (a stacking change
    // of the bare window before it frames it is not that); some correct the place once more
    // as they focus it, at once. Without a window manager nothing places the window but this
    // program.
    auto* peer = getPeer();
    if (peer != nullptr && !placingEnd_.isTimerRunning() &&
        (peer->getFrameSizeIfPresent() || !windowManagerRunning()))
    {
        TRACE(kBasic, "MainWindow - shown by the window manager at %d %d", getX(), getY());
        placingEnd_.startTimer(kPlacingMilliseconds);
    }
}

void MainWindow::endPlacing(bool byEngineer)
{
    // A busy window manager may frame the window later than the placing lasts: the stored
    // position is watched for until the engineer acts.
    if (byEngineer)
        storedPosition_.reset();
    if (!placing_)
        return;
    placing_ = false;
    juce::Desktop::getInstance().removeGlobalMouseListener(&firstClick_);
}

bool MainWindow::keyPressed(const juce::KeyPress& key)
{
    endPlacing();
    return juce::DocumentWindow::keyPressed(key);
}

void MainWindow::closeButtonPressed()
{
    TRACE(kBasic, "MainWindow::closeButtonPressed");
    if (onCloseRequest)
        onCloseRequest();
}
