/*
 * Builds the plug-in's window, lays out the meter between its two tick mark columns and keeps it
 * in step with the settings. Device-wide settings and the instance's own tree meet in
 * updateUIToSettings, which passes options, colour and stored size on to the meter and the window.
 * A resize runs through updateFlexBoxes, which places the children, reloads the scale and writes
 * the new size back to the tree. The settings panel may enlarge the window for as long as it
 * shows. Callbacks and listeners hold this editor, so the destructor detaches them before it
 * releases the parts.
 */
#include "plugin/PluginEditor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "display/MeterSettingDefaults.h"
#include "display/QVRColours.h"
#include "display/WorkArea.h"
#include "foundation/Clock.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"
#include "metering/AudioChannelSetFormat.h"
#include "metering/QVRLevelMeterChannelMapper.h"
#include "plugin/DeviceSettings.h"
#include "plugin/HeaderComponent.h"
#include "plugin/HostGuard.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginMeterLabel.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SettingsComponent.h"
#include "plugin/TextFieldKeyboard.h"

// The rates are frequencies in hertz, whatever the names say.
StartupOptionInt32 sRefreshRateMSLow("RefreshRateMSLow", 15);
StartupOptionInt32 sRefreshRateMSStandard("RefreshRateMSStandard", 30);
StartupOptionInt32 sRefreshRateMSHigh("RefreshRateMSHigh", 60);
StartupOptionBool sDisplayLevels("DisplayLevels", false);
StartupOptionBool sBallisticsTuning("BallisticsTuning", false);

namespace
{
// A resize grip of three diagonal strokes over a soft shadow.
const char kResizerSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="17" viewBox="0 0 16 17">
<path d="M15 3 L3 15 M15 8 L8 15 M15 12 L12 15" stroke="black" stroke-opacity="0.5" stroke-width="2" transform="translate(0.5 1)"/>
<path d="M15 3 L3 15 M15 8 L8 15 M15 12 L12 15" stroke="#b4b4b4" stroke-width="1.2"/>
</svg>)svg";

int64_t steadyNowMs()
{
    return qvr::steadyMilliseconds();
}

bool deviceBool(const DeviceSettings& settings, const char* key)
{
    return settings.getUserSettings().getBoolValue(key, false);
}

int deviceInt(const DeviceSettings& settings, const char* key, int defaultValue)
{
    return settings.getUserSettings().getIntValue(key, defaultValue);
}

// Both the server instance and its settings must exist for as long as an editor does: the pointer
// is used without a check, in the destructor too.
DeviceSettings& deviceSettings()
{
    return *MeterDataServer::getInstance()->deviceSettings_;
}

// Identifier of the first built-in gradient equal to the tree; 0 when none is.
int gradientIdOf(const juce::ValueTree& colour)
{
    for (const auto& definition : QVRColours::gradientDefinitions_)
        if (compare(std::get<2>(definition), colour))
            return static_cast<int>(std::get<0>(definition));
    return 0;
}

// Raises a clear request through a boolean host parameter, as a transport start does,
// while the host has not processed a block (the frames carry the request otherwise).
bool raiseClearParameter(QVRMeterAudioProcessor& processor, const char* id)
{
    // The cast gives null for an unknown ID as well as for a parameter that is not boolean; the
    // caller then sets no request and no deadline.
    auto* parameter = dynamic_cast<juce::AudioParameterBool*>(processor.getParameters().getParameter(id));
    if (parameter == nullptr)
        return false;
    // A parameter that is already up is not notified again, but the result is still true, so a
    // second click renews the request and its deadline.
    if (static_cast<juce::AudioProcessorParameter*>(parameter)->getValue() < 0.5f)
        parameter->setValueNotifyingHost(1.0f);
    return true;
}
} // namespace

QVRMeterAudioProcessorEditor::QVRMeterAudioProcessorEditor(QVRMeterAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), processor_(processor)
{
    addChildComponent(modalBackground);

    displayUserArea_ = work_area::ofPrimaryDisplay();

    resizerImage_ = juce::Drawable::createFromImageData(kResizerSvg, std::strlen(kResizerSvg));
    // The look and feel keeps a plain pointer to the drawable, which resizerImage_ owns. The
    // destructor therefore clears the pointer before it releases the image.
    lookAndFeel_.cornerResizerDrawable = resizerImage_.get();
    setLookAndFeel(&lookAndFeel_);

    auto& settings = processor_.getPluginSettings();
    deviceSettings().addChangeListener(this);
    settings.settings_.addListener(this);

    // The scaler comes first because the meter, both tick mark columns and the settings panel take
    // a reference to it; for the same reason it is released after them.
    scaler_ = std::make_unique<MeterDisplayScaler>(settings.settings_);
    meter_ = std::make_unique<LevelMeter>(processor_.getPluginID(), *scaler_, &processor_.getLevelSource(),
                                          settings.settings_);

    // Every new scale, whether from increments or from marks, is kept in the instance.
    const auto storeScale = [this] { processor_.getPluginSettings().setMeterScaling(scaler_->getDbMarks()); };
    // The handler uses scaler_ and this editor, so the subscriptions are kept and cleared at the
    // start of the destructor, while both still exist.
    add(scaler_->getMarksChangedEvent().add(storeScale));
    add(scaler_->getMarksChangedLateEvent().add(storeScale));

    meter_->gradientIndexProvider = [this](int) { return gradientIndex_; };
    meter_->channelPositionProvider = [this](int channel)
    {
        return QVRLevelMeterChannelMapper(static_cast<AudioChannelSetFormat>(processor_.getChannelFormat()),
                                          channel, true);
    };
    meter_->channelNameProvider = [this](int channel) { return channelLabel(channel); };
    meter_->meterNameProvider = [this] { return processor_.getTrackName(); };

    leftTickMarks_ = std::make_unique<MeterTickMarks>(*scaler_);
    rightTickMarks_ = std::make_unique<MeterTickMarks>(*scaler_);
    for (auto* label : rightTickMarks_->getTickLabels())
        label->setJustificationType(juce::Justification::centredLeft);
    for (auto* label : leftTickMarks_->getTickLabels())
        label->setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(*leftTickMarks_);
    addAndMakeVisible(*rightTickMarks_);
    meter_->clipIndicatorClicked = [this](LevelMeter&, int, juce::ModifierKeys modifiers)
    { clipIndicatorClicked(modifiers); };

    // A size never stored reads 0 here (the property defaults do not apply to the tree).
    int width = static_cast<int>(settings.settings_.getProperty(Ids::windowWidth));
    const int height = limitedHeight(static_cast<int>(settings.settings_.getProperty(Ids::windowHeight)));
    const int numChannels = processor_.getTotalNumOutputChannels();
    // Each channel needs 50 pixels. With 8 channels a stored width below 400, or one never stored,
    // becomes 440; with 2 channels the bound is 100 and the result 140. Without output channels a
    // width of 0 passes here and the default width takes over in setSize.
    if (width < 50 * numChannels)
    {
        width = 50 * numChannels + 40;
        settings.settings_.setProperty(Ids::windowWidth, width, nullptr);
    }

    addAndMakeVisible(*meter_);
    // Held by a plain pointer and deleted in the destructor, ahead of the scaler it refers to.
    settingsPanel_ = new SettingsComponent(processor_, *this, settings, *scaler_);
    settingsPanel_->setBounds(0, 0, kSettingsWidth, kSettingsHeight);
    addChildComponent(settingsPanel_);
    header_ = std::make_unique<HeaderComponent>(processor_, *this);
    addAndMakeVisible(*header_);
    trackLabel_ = std::make_unique<PluginMeterLabel>(this, &processor_);
    addChildComponent(*trackLabel_);
    trackLabel_->setVisible(deviceBool(deviceSettings(), DeviceSettings::sShowMeterLabelKey));
    trackLabel_->getNameLabel().setText(processor_.getTrackName(), juce::dontSendNotification);

    // The first height, like a stored one, leaves a host room for its own toolbars and frame
    // on a short screen: a host may not let the window be made smaller once it shows.
    setSize(width >= kMinSize ? width : kDefaultWidth,
            height >= kMinSize ? height : limitedHeight(kDefaultHeight));

    setResizable(true, true);
    updateSizeLimits();
    // Passes the size just set through the new limits once; the four false flags say that no edge
    // is being dragged.
    if (auto* constrainer = getConstrainer())
        constrainer->setBoundsForComponent(this, getBounds(), false, false, false, false);

    // False keeps the scale stored in the instance; true would replace it with the marks of the
    // device-wide increment setting.
    updateUIToSettings(false);
    // Set last, when the parts that followChannelCount uses exist, and taken back in the
    // destructor because it captures this editor.
    processor_.setPreparedCallback([this] { followChannelCount(); });
    addMouseListener(&tooltips_, true);
    keyboard_ = std::make_unique<TextFieldKeyboard>(*this);
}

void QVRMeterAudioProcessorEditor::TooltipWhileHovered::mouseEnter(const juce::MouseEvent&)
{
    // The window exists only while the mouse is over the editor. With no parent component it opens
    // on the desktop, so a tip can reach past the editor's edge, after 700 ms of rest.
    if (window_ == nullptr)
        window_ = std::make_unique<juce::TooltipWindow>(nullptr, 700);
}

void QVRMeterAudioProcessorEditor::TooltipWhileHovered::mouseExit(const juce::MouseEvent&)
{
    // Leaving one child for another is no exit from the window.
    if (!owner_.isMouseOver(true))
        window_.reset();
}

void QVRMeterAudioProcessorEditor::followChannelCount()
{
    const auto channels = processor_.getLevelSource().getNumChannels();
    // A prepare that leaves the channel count alone costs no new layout. Otherwise the whole
    // update runs, with false so that the instance's own scale stays.
    if (meter_->meterBars.size() != channels)
        host_guard::run("QVRMeterAudioProcessorEditor::followChannelCount",
                        [this] { updateUIToSettings(false); });
}

QVRMeterAudioProcessorEditor::~QVRMeterAudioProcessorEditor()
{
    panelFit_.stop();
    // The host's window gets the keyboard back before the fields go.
    keyboard_.reset();
    processor_.setPreparedCallback(nullptr);
    removeMouseListener(&tooltips_);
    // From here on the order matters: first whatever could still call into this editor, then the
    // panel, then the tick marks and the meter, and the scaler they refer to after them.
    clearSubscriptions();
    processor_.getPluginSettings().settings_.removeListener(this);
    deviceSettings().removeChangeListener(this);
    // Closes an open pop-up; the rename panel stores its text as it goes.
    modalBackground.setVisible(false);
    delete settingsPanel_;
    settingsPanel_ = nullptr;
    // The look and feel is a member of this editor, so the components must let go of it before it
    // is destroyed.
    meter_->setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
    rightTickMarks_.reset();
    leftTickMarks_.reset();
    lookAndFeel_.cornerResizerDrawable = nullptr;
    resizerImage_.reset();
    meter_.reset();
    trackLabel_.reset();
    header_.reset();
    scaler_.reset();
    networkMenu_.reset();
}

int QVRMeterAudioProcessorEditor::limitedHeight(int storedHeight) const
{
    if (displayUserArea_.isEmpty())
        return storedHeight;
    // A display with a work area 1080 high allows 864; a stored 900 is cut to that, a stored 700
    // stays. With no known display the height passes unchanged.
    const double limit = 0.8 * displayUserArea_.getHeight();
    return storedHeight <= limit ? storedHeight : static_cast<int>(limit);
}

juce::String QVRMeterAudioProcessorEditor::channelLabel(int channel)
{
    const auto format = static_cast<AudioChannelSetFormat>(processor_.getChannelFormat());
    if (!sDisplayLevels.value)
        return juce::String(getChannelLabel(format, channel));
    const float level = processor_.getLevelSource().getLevel(channel, meter_->getOptions().meterType);
    return juce::String(level, 2) + " - " + juce::String(level, 2);
}

juce::BorderSize<int> QVRMeterAudioProcessorEditor::frameAround() const
{
    // Stays zero inside a host, where no JUCE ResizableWindow is above the editor; maximumSize
    // then allows the full work area. The native frame is added only where the peer knows it.
    juce::BorderSize<int> frame;
    if (auto* window = findParentComponentOfClass<juce::ResizableWindow>())
    {
        frame = window->getContentComponentBorder();
        if (auto* peer = window->getPeer())
            if (const auto native = peer->getFrameSizeIfPresent())
                frame = frame.addedTo(*native);
    }
    return frame;
}

std::optional<work_area::OuterWindow> QVRMeterAudioProcessorEditor::hostWindow() const
{
    // A window of JUCE's own is measured by the window itself (frameAround).
    auto* peer = getPeer();
    if (peer == nullptr || findParentComponentOfClass<juce::ResizableWindow>() != nullptr)
        return std::nullopt;
    return work_area::outermostWindow(*peer);
}

juce::Rectangle<int> QVRMeterAudioProcessorEditor::workArea() const
{
    // The display the window is on, as the desktop tells it now (a panel may have come up).
    if (isShowing())
        if (const auto area = work_area::around(getTopLevelComponent()->getScreenBounds()); !area.isEmpty())
            return area;
    if (const auto area = work_area::ofPrimaryDisplay(); !area.isEmpty())
        return area;
    // The last resort is the area measured when the editor was made; it may be empty, which
    // callers have to expect.
    return displayUserArea_;
}

juce::Point<int> QVRMeterAudioProcessorEditor::maximumSize() const
{
    const auto area = workArea();
    if (area.isEmpty())
        return {kNoDisplayMaxSize, kNoDisplayMaxSize};
    const auto frame = frameAround();
    // The frame comes off the work area: 1920 x 1040 with a frame of 16 by 39 leaves 1904 x 1001.
    // The lower bound keeps the maximum from falling below the minimum that updateSizeLimits sets
    // with it.
    return {std::max(area.getWidth() - frame.getLeftAndRight(), kMinSize),
            std::max(area.getHeight() - frame.getTopAndBottom(), kMinSize)};
}

void QVRMeterAudioProcessorEditor::updateSizeLimits()
{
    const auto maximum = maximumSize();
    const auto* constrainer = getConstrainer();
    // The parent callbacks come often and mostly with nothing new. Since setting the limits can
    // resize the editor, unchanged limits end here.
    if (constrainer != nullptr && constrainer->getMaximumWidth() == maximum.x &&
        constrainer->getMaximumHeight() == maximum.y)
        return;
    // Also shrinks an editor that is larger than the new limits.
    setResizeLimits(kMinSize, kMinSize, maximum.x, maximum.y);
}

// The standalone's window makes its frame (title bar, resizable border) around the editor
// after the editor is made, and changes it later: the limits follow.
void QVRMeterAudioProcessorEditor::parentHierarchyChanged()
{
    updateSizeLimits();
}

void QVRMeterAudioProcessorEditor::parentSizeChanged()
{
    updateSizeLimits();
}

void QVRMeterAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(QVRColours::sBackgroundColour);
}

void QVRMeterAudioProcessorEditor::resized()
{
    modalBackground.setBounds(0, 0, getWidth(), getHeight());
    updateFlexBoxes();
}

// Finds the widest scale column, from 50 down to 31 pixels, that still leaves each channel at
// least 10 whole pixels after the gaps of 5 between channel groups. For 8 channels in a window of
// 160, 145 remain after three gaps: a column of 33 leaves 79 / 8, cut to 9, so the result is 32,
// which leaves 81 / 8, cut to 10.
int QVRMeterAudioProcessorEditor::scaleColumnWidth(int windowWidth, int numChannels)
{
    // Also keeps the division below from running with a count of zero.
    if (numChannels <= 0)
        return 50;
    const int groups = numChannels == 6 ? 2 : numChannels == 8 ? 3 : numChannels == 10 ? 4 : 0;
    const int w = windowWidth - 5 * groups;
    for (int d = 50; d > 30; --d)
        if (static_cast<int>(static_cast<float>(w - 2 * d) / static_cast<float>(numChannels)) > 9)
            return d;
    // The floor holds even where the channels then get less than 10 pixels: 8 channels at a width
    // of 120 are left with 5 each.
    return 30;
}

void QVRMeterAudioProcessorEditor::updateFlexBoxes()
{
    // A resize before the parts exist has nothing to lay out. The constructor makes all the
    // children before its first setSize, which leads here.
    if (header_ == nullptr || meter_ == nullptr)
        return;
    const int W = getWidth();
    const int H = getHeight();
    const auto& settings = deviceSettings();
    const bool showLabel = deviceBool(settings, DeviceSettings::sShowMeterLabelKey);
    const bool labelOnBottom = deviceBool(settings, DeviceSettings::sShowMeterLabelOnBottomKey);

    header_->setBounds(0, 0, W, kHeaderHeight);
    settingsPanel_->setBounds(settingsPanelArea());

    // The meter keeps 10 pixels of distance to either column. At W = 440 and d = 50 it runs from
    // 60 to 380, and the right column starts at 390.
    const int d = scaleColumnWidth(W, processor_.getTotalNumOutputChannels());
    const int rightX = W - d;
    const int meterX = d + 10;
    const int meterW = W - 2 * (d + 10);

    // In each of the three layouts the columns share the meter's top and height, which
    // updateMeterTickMarks depends on. At H = 400 the meter spans 30 to 370 with the label below
    // it, 60 to 400 with the label above it, and 30 to 400 without a label.
    if (showLabel && labelOnBottom)
    {
        leftTickMarks_->setBounds(0, 30, d, H - 60);
        rightTickMarks_->setBounds(rightX, 30, d, H - 60);
        meter_->setBounds(meterX, 30, meterW, H - 60);
        trackLabel_->setBounds(meter_->getX(), meter_->getBottom(), meter_->getWidth(), kLabelHeight);
    }
    else if (showLabel)
    {
        leftTickMarks_->setBounds(0, 60, d, H - 60);
        rightTickMarks_->setBounds(rightX, 60, d, H - 60);
        meter_->setBounds(meterX, 60, meterW, H - 60);
        trackLabel_->setBounds(meter_->getX(), 30, meter_->getWidth(), kLabelHeight);
    }
    else
    {
        leftTickMarks_->setBounds(0, 30, d, H - 30);
        rightTickMarks_->setBounds(rightX, 30, d, H - 30);
        meter_->setBounds(meterX, 30, meterW, H - 30);
    }

    // Has to follow the meter's setBounds, because the tick marks are aligned to the bar area that
    // results from it.
    updateMeterTickMarks();

    // setProperty sends a change only for a value that differs.
    auto& tree = processor_.getPluginSettings().settings_;
    // This is the size the next editor opens with, and the one updateUIToSettings reads back.
    tree.setProperty(Ids::windowWidth, W, nullptr);
    tree.setProperty(Ids::windowHeight, H, nullptr);
}

void QVRMeterAudioProcessorEditor::updateMeterTickMarks()
{
    // The instance's tree is the source of the scale here, so a change of marks must have been
    // stored there before this runs.
    scaler_->setDbMarks(MeterSettingDefaults::fromValueTree(
        processor_.getPluginSettings().settings_.getChildWithName(Ids::meterScaling)));

    const auto bars = meter_->getBarArea();
    // The vertical position is taken over without conversion: the column has the same top as the
    // meter, so the bars lie at the same height in both. Horizontally the area is a fixed 50,
    // whatever the column's real width.
    leftTickMarks_->scaleArea_ = {0.0f, bars.getY(), 50.0f, bars.getHeight()};
    leftTickMarks_->resized();
    rightTickMarks_->scaleArea_ = {0.0f, bars.getY(), 50.0f, bars.getHeight()};
    rightTickMarks_->resized();

    leftTickMarks_->updateTickMarks();
    rightTickMarks_->updateTickMarks();
    // Text is aligned towards the meter from both sides. Labels that already have the right
    // alignment are left alone, and the resized() calls after the loops place the labels once
    // more.
    for (auto* label : rightTickMarks_->getTickLabels())
        if (label->getJustificationType() != juce::Justification::centredLeft)
            label->setJustificationType(juce::Justification::centredLeft);
    for (auto* label : leftTickMarks_->getTickLabels())
        if (label->getJustificationType() != juce::Justification::centredRight)
            label->setJustificationType(juce::Justification::centredRight);
    rightTickMarks_->resized();
    leftTickMarks_->resized();
}

LevelMeter::Options QVRMeterAudioProcessorEditor::meterOptions() const
{
    const auto& settings = deviceSettings();
    LevelMeter::Options options;
    const bool segmented = deviceBool(settings, DeviceSettings::sUseSegmentedMetersKey);
    options.useSegmentedMeters = segmented;
    // One setting drives both options, so the peak is drawn in the same style as the bar.
    options.peakAsSegment = segmented;
    options.segmentSizeDb = static_cast<float>(
        deviceInt(settings, DeviceSettings::sSegmentSizeKey, DeviceSettings::kDefaultSegmentSize));
    options.showSignalPresentIndicator = deviceBool(settings, DeviceSettings::sShowSignalPresentKey);
    options.showValueDisplay = deviceBool(settings, DeviceSettings::sShowMeterValueDisplayKey);
    options.valueDisplaysOnBottom = deviceBool(settings, DeviceSettings::sMeterValueDisplaysOnBottomKey);
    options.showChannelLabels = deviceBool(settings, DeviceSettings::sShowChannelLabelsKey);
    options.channelLabelsOnBottom = deviceBool(settings, DeviceSettings::sChannelLabelOnBottomKey);
    const int refreshRate =
        deviceInt(settings, DeviceSettings::sRefreshRateKey, DeviceSettings::kDefaultRefreshRate);
    // 1 selects the low rate and 3 the high one; 2 and any other stored number fall to the
    // standard rate.
    options.refreshRateHz = refreshRate == 1   ? sRefreshRateMSLow.value
                            : refreshRate == 3 ? sRefreshRateMSHigh.value
                                               : sRefreshRateMSStandard.value;
    const int ballistics =
        deviceInt(settings, DeviceSettings::sBallisticsTypeKey, DeviceSettings::kDefaultBallisticsType);
    // The step through uint32_t keeps a negative setting from being sign-extended: -1 becomes
    // 0xFFFFFFFF, with the upper 32 bits clear.
    options.meterType = static_cast<unsigned long long>(static_cast<uint32_t>(ballistics));
    return options;
}

// Brings the whole window in line with the settings. The constructor and followChannelCount pass
// false to keep the instance's scale, the change callbacks pass true to take over the increment
// setting as well.
void QVRMeterAudioProcessorEditor::updateUIToSettings(bool applyMarkIncrements)
{
    auto& settings = deviceSettings();
    auto& pluginSettings = processor_.getPluginSettings();

    if (applyMarkIncrements)
    {
        const int increments =
            deviceInt(settings, DeviceSettings::sMarkIncrementsKey, DeviceSettings::kDefaultMarkIncrements);
        // The handlers added in the constructor put the new marks into the instance's tree, from
        // which updateMeterTickMarks takes them further down.
        scaler_->setDbMarks(static_cast<MarkIncrements>(increments));
        pluginSettings.markIncrements_ = increments;
    }

    trackLabel_->setVisible(deviceBool(settings, DeviceSettings::sShowMeterLabelKey));
    trackLabel_->setOnBottom(deviceBool(settings, DeviceSettings::sShowMeterLabelOnBottomKey));
    trackLabel_->getNameLabel().setText(processor_.getTrackName(), juce::dontSendNotification);

    const auto options = meterOptions();
    // The processor and the meter are given the same type, so that the levels measured are the
    // ones displayed.
    processor_.setMeterBallistics(options.meterType);

    juce::ValueTree colour;
    pluginSettings.getPluginColor(colour);
    // Must be set before setOptions, since the meter asks for the index through
    // gradientIndexProvider. A colour that matches no built-in gradient gives 0.
    gradientIndex_ = gradientIdOf(colour);
    // Lays the meter out in its new colours too.
    meter_->setOptions(options);
    MeterDataServer::getInstance()->sendPluginColor(processor_.getPluginID());

    updateMeterTickMarks();

    // The stored size is the window's own once it is open: it is kept within the window's
    // limits, not cut again to the share of the display the first size is allowed.
    const auto maximum = maximumSize();
    const int width =
        std::min(static_cast<int>(pluginSettings.settings_.getProperty(Ids::windowWidth)), maximum.x);
    int height =
        std::min(static_cast<int>(pluginSettings.settings_.getProperty(Ids::windowHeight)), maximum.y);
    // Applies only with no known display; with one, a small height is left to the resize limits.
    if (displayUserArea_.isEmpty() && height < kMinSize)
        height = kDefaultHeight;
    // A size that was never stored reads 0 and must not collapse the window.
    if (width > 0 && height > 0)
        setBounds(getX(), getY(), width, height);

    // setBounds lays out only when the size really changes, while a changed label setting needs a
    // new layout at the same size too.
    updateFlexBoxes();
}

void QVRMeterAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &deviceSettings())
        host_guard::run("QVRMeterAudioProcessorEditor::changeListenerCallback",
                        [this] { updateUIToSettings(true); });
}

void QVRMeterAudioProcessorEditor::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree&)
{
    // Only an addition directly below a meterColor node counts. Other additions to the tree, which
    // this listener hears as well, must not set off a full update.
    if (parent.hasType(Ids::meterColor))
        host_guard::run("QVRMeterAudioProcessorEditor::valueTreeChildAdded",
                        [this] { updateUIToSettings(true); });
}

void QVRMeterAudioProcessorEditor::clipIndicatorClicked(juce::ModifierKeys modifiers)
{
    auto& source = processor_.getLevelSource();
    const bool idle = !processor_.hasProcessed();
    // Peak and clip requests share one deadline, taken once, so both lapse together.
    const int64_t deadline = steadyNowMs() + QVRMeterAudioProcessor::kClearRequestMs;

    source.clearAllPeaks();
    // Once blocks are being processed, clearing the source is enough and no parameter is touched.
    // Before that, the request is set only if the parameter could be raised.
    if (idle && raiseClearParameter(processor_, QVRMeterAudioProcessor::sClearPeakID))
    {
        processor_.setClearPeakRequest(true);
        processor_.setClearPeakDeadline(deadline);
    }

    source.clearAllClips();
    if (idle && raiseClearParameter(processor_, QVRMeterAudioProcessor::sClearClipID))
    {
        processor_.setClearClipRequest(true);
        processor_.setClearClipDeadline(deadline);
    }

    // With Alt held the message carries a default-constructed ID instead of this instance's; the
    // local peaks and clips are cleared in both cases.
    const PluginID id = modifiers.isAltDown() ? PluginID() : processor_.getPluginID();
    MeterDataServer::getInstance()->sendClearMeterClipIndicator(id);
}

void QVRMeterAudioProcessorEditor::mouseDown(const juce::MouseEvent& e)
{
    host_guard::run("QVRMeterAudioProcessorEditor::mouseDown",
                    [&]
                    {
                        traceServerState();
                        // JUCE's command modifier is Cmd on macOS and Ctrl elsewhere. A plain
                        // click only writes the trace.
                        if (e.mods.isCommandDown())
                            showNetworkPopupMenu(e.getPosition());
                    });
}

void QVRMeterAudioProcessorEditor::traceServerState()
{
    MeterDataServer::getInstance()->traceState();
}

void QVRMeterAudioProcessorEditor::showNetworkPopupMenu(juce::Point<int>)
{
    networkMenu_ = std::make_unique<juce::PopupMenu>();
    auto& server = *MeterDataServer::getInstance();
    const auto current = server.ipAddress_;

    juce::Array<juce::IPAddress> found;
    // False leaves out IPv6. The loop below drops the wildcard address and repeated entries, so
    // each item is one address the server can move to.
    juce::IPAddress::findAllAddresses(found, false);
    juce::Array<juce::IPAddress> addresses;
    for (const auto& address : found)
        if (address != juce::IPAddress::any())
            addresses.addIfNotAlreadyThere(address);
    // Item IDs start at 1 because JUCE reports 0 for a dismissed menu. With two addresses, a
    // result of 2 picks addresses[1].
    for (int i = 0; i < addresses.size(); ++i)
        networkMenu_->addItem(i + 1, addresses[i].toString(), true, addresses[i] == current);

    // The callback keeps its own copy of the list: a choice still counts after the window closed.
    networkMenu_->showMenuAsync(juce::PopupMenu::Options(),
                                [addresses](int result)
                                {
                                    if (result <= 0 || result > addresses.size())
                                        return;
                                    MeterDataServer::getInstance()->moveToAddress(addresses[result - 1]);
                                });
}

juce::Rectangle<int> QVRMeterAudioProcessorEditor::settingsPanelArea() const
{
    const auto whole = getLocalBounds();
    // Measured only while the panel shows: the meter's layouts need no round trips.
    auto* peer = getPeer();
    if (settingsPanel_ == nullptr || !settingsPanel_->isVisible() || peer == nullptr ||
        findParentComponentOfClass<juce::ResizableWindow>() != nullptr)
        return whole;
    const auto shown = work_area::visiblePart(*peer);
    if (!shown)
        return whole;
    // In the editor's coordinates: a plug-in wrapper may hold the editor inside its own
    // component on the peer.
    const auto origin = peer->getComponent().getLocalPoint(this, juce::Point<int>());
    // The visible part is in the peer's coordinates and is shifted by the editor's origin. With
    // the editor of 390 x 600 at (10, 30) and 400 x 500 visible from (0, 0), the panel gets 390 x
    // 470.
    const auto area = whole.getIntersection(*shown - origin);
    // A sliver below half the minimum size in either direction would be of no use, so the panel
    // then covers the whole editor.
    return area.getWidth() >= kMinSize / 2 && area.getHeight() >= kMinSize / 2 ? area : whole;
}

void QVRMeterAudioProcessorEditor::fitSettingsPanel()
{
    host_guard::run("QVRMeterAudioProcessorEditor::fitSettingsPanel",
                    [this]
                    {
                        const auto area = settingsPanelArea();
                        if (settingsPanel_->isVisible() && settingsPanel_->getBounds() != area)
                            settingsPanel_->setBounds(area);
                    });
}

void QVRMeterAudioProcessorEditor::showSettings()
{
    settingsPanel_->toFront(false);
    // Must come before settingsPanelArea is asked, which returns the full bounds for a hidden
    // panel.
    settingsPanel_->setVisible(true);
    panelFit_.follow();
    if (getWidth() >= kSettingsWidth && getHeight() >= kSettingsHeight)
    {
        // Zero means there is nothing to restore: hideSettings then leaves the size alone.
        sizeBeforeSettingsWidth = 0;
        sizeBeforeSettingsHeight = 0;
        settingsPanel_->setBounds(settingsPanelArea());
        return;
    }
    sizeBeforeSettingsWidth = getWidth();
    sizeBeforeSettingsHeight = getHeight();
    // Through the wrapper's own resize path (it follows the editor's size); never past the
    // screen's work area, where the panel scrolls what does not fit.
    updateSizeLimits();
    const auto maximum = maximumSize();
    int width = std::min(kSettingsWidth, maximum.x);
    int height = std::min(kSettingsHeight, maximum.y);
    // A host's window grows from where it is: it grows no further than the work area's edge,
    // so that its frame and "OK" stay on the screen (the panel scrolls the rest). The
    // standalone's window moves itself into the work area instead.
    if (const auto host = hostWindow())
    {
        const auto area = workArea();
        // With the work area ending at 1920, the window at 1500 and 16 pixels around the editor,
        // 404 remain: a wanted 600 becomes 404. An editor that is already wider keeps its width,
        // so opening the panel never shrinks it.
        width = std::max(getWidth(), std::min(width, area.getRight() - host->bounds.getX() -
                                                         host->around.getLeftAndRight()));
        height = std::max(getHeight(), std::min(height, area.getBottom() - host->bounds.getY() -
                                                            host->around.getTopAndBottom()));
    }
    settingsPanel_->setBounds(0, 0, kSettingsWidth, kSettingsHeight);
    setBounds(getX(), getY(), width, height);
    // The panel was just given its full size. If the editor's size did not change, no layout has
    // run since, and this call fits the panel to what is visible.
    fitSettingsPanel();
}

void QVRMeterAudioProcessorEditor::hideSettings()
{
    panelFit_.stop();
    settingsPanel_->setVisible(false);
    if (sizeBeforeSettingsWidth == 0 || sizeBeforeSettingsHeight == 0)
        return;
    const int width = sizeBeforeSettingsWidth;
    const int height = sizeBeforeSettingsHeight;
    // Cleared before the resize, so that a further call finds nothing to restore and cannot apply
    // an old size twice.
    sizeBeforeSettingsWidth = 0;
    sizeBeforeSettingsHeight = 0;
    // A host that cannot make its window smaller sizes the editor to it again; the window
    // then keeps the larger size, laid out for the meter.
    setBounds(getX(), getY(), width, height);
}
