#include "bridge/app/MainWindow.h"

#include "bridge/app/Settings.h"
#include "bridge/core/BridgeSettings.h"
#include "bridge/core/Configuration.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kBasic = kPriority_Medium | kCategory_Basic;
constexpr int kSmallTitleBarHeight = 15;
} // namespace

MainWindow::MainWindow(const juce::String& name, BridgeClientMgr* clientMgr, Configuration& configuration)
    : juce::DocumentWindow(name, QVRColours::sBackgroundColour,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton),
      scaler_(configuration.tree_), clientMgr_(clientMgr), configuration_(&configuration)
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
    tracking_ = true;

    const bool universal = settings.getBoolValue(Settings::kUseUniversalMeterComponent, false);
    setResizable(true, true);
    setResizeLimits(100, 100, 10000, 10000);
    centreWithSize(getWidth(), getHeight());
    setUseUniversalMeterView(universal);
    placeOnPrimaryDisplay(w, h, x, y);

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
}

MainWindow::~MainWindow()
{
    TRACE(kBasic, "MainWindow::~MainWindow");
    tracking_ = false;
    if (configuration_ != nullptr)
        configuration_->getSettings().getChangeBroadcaster().removeChangeListener(this);
    setLookAndFeel(nullptr);
    clearContentComponent();
    view_.reset();
}

void MainWindow::placeOnPrimaryDisplay(int w, int h, int x, int y)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
    {
        TRACE(kBasic, "MainWindow - no primary display");
        return;
    }
    const auto area = display->userArea;
    TRACE(kBasic, "MainWindow - Primary display - %d %d %d %d", area.getX(), area.getY(), area.getWidth(),
          area.getHeight());
    TRACE(kBasic, "MainWindow - w - %d h - %d x - %d y - %d", w, h, x, y);
    if (w != 0 && h != 0)
    {
        const int width = juce::jmin(w, area.getWidth());
        const int height = juce::jmin(h, area.getHeight());
        TRACE(kBasic, "MainWindow - set bounds - w - %d h - %d x - %d y - %d", width, height, x, y);
        setBounds(x, y, width, height);
    }
    else
    {
        centreWithSize(static_cast<int>(area.getWidth() * 0.8), static_cast<int>(area.getHeight() * 0.8));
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
    const int wanted = universal ? 2 : 1;
    if (view_ != nullptr && shownView_ == wanted)
        return;
    clearContentComponent();
    view_.reset();
    // The system and universe views take this place once they exist.
    view_ = std::make_unique<juce::Component>(universal ? "UniversalMeterView" : "DeviceMeterView");
    shownView_ = wanted;
    view_->setBounds(0, 0, getWidth(), keptHeight);
    setContentNonOwned(view_.get(), true);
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
    clearContentComponent();
    view_.reset();
    shownView_ = 0;
}

void MainWindow::refresh()
{
    TRACE(kBasic, "MainWindow::refresh");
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

void MainWindow::resized()
{
    TRACE(kBasic, "MainWindow::resized");
    juce::DocumentWindow::resized();
    storeBounds();
}

void MainWindow::moved()
{
    TRACE(kBasic, "MainWindow::moved");
    juce::DocumentWindow::moved();
    storeBounds();
}

void MainWindow::storeBounds()
{
    if (!tracking_)
        return;
    widthValue_ = getWidth();
    heightValue_ = getHeight();
    positionXValue_ = getX();
    positionYValue_ = getY();
}

void MainWindow::closeButtonPressed()
{
    TRACE(kBasic, "MainWindow::closeButtonPressed");
}
