// The plug-in window in a real top-level window under Xvfb: layout and size rules, the clip
// lamps, the header, the track label's pop-ups and the settings panel, driven through the
// window's peer with the message loop pumped; PNG snapshots go into the build tree for a
// person to look at. Tests that need the meter-data server to listen run only inside the
// private test network (scripts/netns-run.sh), where a bridge built on qvr::Client
// connects to it over loopback.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/MeterSettingDefaults.h"
#include "display/QVRColours.h"
#include "foundation/Client.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"
#include "plugin/DeviceSettings.h"
#include "plugin/HeaderComponent.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginMeterLabel.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SettingsComponent.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "testing/TestBridge.h"
#include "testing/TestSupport.h"

namespace
{

using plugin_test::deviceSettings;
using plugin_test::ScopedDeviceSetting;

using namespace std::chrono_literals;
using testing_support::pumpFor;

// The shipped plug-in runs mono or stereo; the window also serves wider tracks, so the
// tests use an instance that accepts any layout with as many inputs as outputs.
class WideProcessor : public QVRMeterAudioProcessor
{
public:
    // Accepts a layout when the main output is enabled and the main input has exactly the same
    // channel set, so mono, 5.1 and 64 discrete channels all pass while a disabled output or a
    // mono-to-stereo layout is refused.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        const auto out = layouts.getMainOutputChannelSet();
        return !out.isDisabled() && layouts.getMainInputChannelSet() == out;
    }
};

// Sets the same channel set on input and output before preparing, because the channel count has to
// be settled by the time prepareToPlay runs. A refused layout is reported with EXPECT rather than
// ASSERT, since ASSERT can only be used in a function that returns void.
std::unique_ptr<WideProcessor> makeProcessor(const juce::AudioChannelSet& set)
{
    auto processor = std::make_unique<WideProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    EXPECT_TRUE(processor->setBusesLayout(layout));
    // Calling prepareToPlay directly does not fill in the sample rate and block size that JUCE's
    // base class reports; a host sets them first with this call, so the helper does the same with
    // matching values.
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

// Only 2 and 6 channels get a set that names its speakers. Every other count becomes discrete
// channels, so 8 gives eight unnamed channels and not a 7.1 format, which matters for tests that
// look at channel labels.
juce::AudioChannelSet channelSet(int channels)
{
    if (channels == 2)
        return juce::AudioChannelSet::stereo();
    if (channels == 6)
        return juce::AudioChannelSet::create5point1();
    return juce::AudioChannelSet::discreteChannels(channels);
}

// Channel 0 clips (a sine at 1.25, +1.9 dB), channel 1 sits at -6 dB, channel 2 is silent
// and every further channel is 3 dB below the one before.
void feedKnownSignal(QVRMeterAudioProcessor& processor, int blocks = 4)
{
    const int n = processor.getTotalNumInputChannels();
    juce::AudioBuffer<float> buffer(n, 512);
    juce::MidiBuffer midi;
    // The buffer is filled again for every block because processBlock gets it as writable memory,
    // so its contents cannot be relied on afterwards.
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < n; ++ch)
        {
            // Channel 2 falls through all the branches and keeps 0, which is silence. Channel 3
            // gets 0.5 x 10^(-3/20) = 0.354, or -9 dB, and channel 5 is at -15 dB; in a 64-channel
            // instance the last channel comes to about -189 dB.
            float amplitude = 0.0f;
            if (ch == 0)
                amplitude = 1.25f;
            else if (ch == 1)
                amplitude = 0.5f;
            else if (ch >= 3)
                amplitude = 0.5f * std::pow(10.0f, -3.0f * static_cast<float>(ch - 2) / 20.0f);
            auto* samples = buffer.getWritePointer(ch);
            // The phase advances by pi/16 a sample, so a period is 32 samples and a block of 512
            // holds exactly 16 of them: consecutive blocks join without a jump. Sample 8 of each
            // period falls on the crest, so the sample peak equals the amplitude itself.
            for (int i = 0; i < 512; ++i)
                samples[i] =
                    amplitude * std::sin(static_cast<float>(i) * 0.0625f * juce::MathConstants<float>::pi);
        }
        processor.processBlock(buffer, midi);
        plugin_test::drain(processor.getQueue());
    }
}

// The folder sits beside the test executable, wherever that was started from. Creating it when it
// exists already changes nothing, so each snapshot can call this.
juce::File snapshotDir()
{
    auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                   .getParentDirectory()
                   .getChildFile("editor-snapshots");
    dir.createDirectory();
    return dir;
}

// Returns void so that it can use ASSERT. A failed write ends only this helper and marks the test
// as failed; the calling test runs on from its next line.
void writePng(const juce::Image& image, const juce::String& name)
{
    const auto file = snapshotDir().getChildFile(name);
    // juce::FileOutputStream appends to a file that exists. Without the delete, the picture of an
    // earlier run would stay at the front of the file and a viewer would go on showing it.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    std::cout << "snapshot: " << file.getFullPathName() << std::endl;
}

// Searches the definitions by the id in the tuple's first element and returns the tree in its
// third. An id that is not listed gives an invalid tree, which has no content to match a real
// gradient.
juce::ValueTree builtInGradient(unsigned int id)
{
    for (const auto& definition : QVRColours::gradientDefinitions_)
        if (std::get<0>(definition) == id)
            return std::get<2>(definition);
    return {};
}

// getPluginColor hands its result back through a reference argument; this wrapper makes it usable
// inside an expression.
juce::ValueTree colourOf(QVRMeterAudioProcessor& processor)
{
    juce::ValueTree colour;
    processor.getPluginSettings().getPluginColor(colour);
    return colour;
}

// Display settings the way the presets leave them: label above, read-outs above, channel
// labels below, signal-present lamps.
struct ShownSettings
{
    // The overrides last as long as this object, so a test creates it before opening the window:
    // the editor is then built with these settings and needs no change message to pick them up.
    ScopedDeviceSetting showLabel{DeviceSettings::sShowMeterLabelKey, true};
    ScopedDeviceSetting labelOnBottom{DeviceSettings::sShowMeterLabelOnBottomKey, false};
    ScopedDeviceSetting values{DeviceSettings::sShowMeterValueDisplayKey, true};
    ScopedDeviceSetting valuesOnBottom{DeviceSettings::sMeterValueDisplaysOnBottomKey, false};
    ScopedDeviceSetting signal{DeviceSettings::sShowSignalPresentKey, true};
    ScopedDeviceSetting channelLabels{DeviceSettings::sShowChannelLabelsKey, true};
    ScopedDeviceSetting channelLabelsOnBottom{DeviceSettings::sChannelLabelOnBottomKey, true};
};

class PluginEditorGuiTest : public ::testing::Test
{
protected:
    // The editor goes before the processor it refers to, as JUCE requires of every editor. Tests
    // that loop over cases also call this at the end of a pass; the later call by the framework
    // then finds both pointers empty and does nothing.
    void TearDown() override
    {
        closeWindow();
        processor.reset();
    }

    // Makes a prepared processor and shows its window. A test that must change the instance's
    // stored settings before the editor reads them makes the processor itself and calls openWindow
    // afterwards.
    void open(int channels)
    {
        processor = makeProcessor(channelSet(channels));
        openWindow();
    }

    void openWindow()
    {
        // createEditor passes ownership to the caller. The cast is unchecked and relies on the
        // processor making this editor type. A failed ASSERT below returns from this helper only,
        // not from the test that called it.
        editor.reset(static_cast<QVRMeterAudioProcessorEditor*>(processor->createEditor()));
        ASSERT_NE(editor, nullptr);
        // Opacity has to be set before the component goes on the desktop, because JUCE chooses
        // between a normal and a semi-transparent native window from it at that moment.
        editor->setOpaque(true);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setTopLeftPosition(10, 10);
        editor->setVisible(true);
        ASSERT_NE(editor->getPeer(), nullptr);
        pumpFor(30ms);
    }

    // Leaves the processor alive, so that a test can check what closing stored in it or open a
    // second window on the same instance.
    void closeWindow() { editor.reset(); }

    // Sends a left press and release through the native peer, so the event takes JUCE's normal
    // route to whichever component is topmost at that point. The position is in the editor's
    // coordinates. The pump at the end lets the messages posted by the click run before the caller
    // checks anything.
    void click(juce::Point<int> at, juce::ModifierKeys extra = {})
    {
        auto* peer = editor->getPeer();
        // Mouse events take their keyboard modifiers from what the keyboard last reported.
        const auto keyboard = juce::ModifierKeys::currentModifiers;
        // The static is shared by the whole process, so its old value is kept above and put back
        // after the release; otherwise a command or alt click would leave its modifier held for
        // the clicks that follow.
        juce::ModifierKeys::currentModifiers = extra;
        const auto time = juce::Time::currentTimeMillis();
        // The peer's component is the editor itself, or a window around it.
        const auto position = peer->getComponent().getLocalPoint(editor.get(), at).toFloat();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position,
                               extra.withFlags(juce::ModifierKeys::leftButtonModifier),
                               juce::MouseInputSource::defaultPressure, 0.0f, time);
        // The same position with no button held is what the peer reads as the release. The time is
        // one millisecond after the press, so the pair counts as a short click and not as a drag
        // or a long press.
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, extra,
                               juce::MouseInputSource::defaultPressure, 0.0f, time + 1);
        juce::ModifierKeys::currentModifiers = keyboard;
        pumpFor(20ms);
    }

    // Aims at the middle of the component, translated into editor coordinates. The component must
    // be showing and uncovered there, since the click lands on whatever lies on top, for example a
    // modal background.
    void clickOn(juce::Component& component, juce::ModifierKeys extra = {})
    {
        click(editor->getLocalPoint(&component, component.getLocalBounds().getCentre()), extra);
    }

    // For a part that is drawn inside a component rather than being one itself: its bounds are
    // relative to its owner, so the translation starts from the owner's coordinates.
    void clickOn(const LevelMeter::Part& part, juce::ModifierKeys extra = {})
    {
        click(editor->getLocalPoint(part.owner, part.getBounds().getCentre()), extra);
    }

    // Declared before the editor, so that even without TearDown the members' reverse destruction
    // order would delete the editor first.
    std::unique_ptr<WideProcessor> processor;
    std::unique_ptr<QVRMeterAudioProcessorEditor> editor;
};

//==============================================================================
// Layout

struct LayoutCase
{
    int channels;
    int width;
    int height;
    bool showLabel;
    bool labelOnBottom;
    // All four are in the editor's coordinates. The label's rectangle is compared only in cases
    // that show the label and is left empty in the other one.
    juce::Rectangle<int> left, right, meter, label;
};

// In the first case the header and the label take 30 pixels each, so the content starts at 60 and
// is 500 - 60 = 440 high. Each scale column is 50 wide with a gap of 10 beside it, which leaves
// 450 - 2 x 60 = 330 for the meter. Moving the label below shifts the same 440 pixels up by 30.
TEST_F(PluginEditorGuiTest, layoutPlacesScaleColumnsMeterAndLabelForTheWidthAndChannels)
{
    // The bar widths named in these cases are counted without the gaps: at 400 pixels, two columns
    // of 40 leave 320, which is 32 bars of 10, while 41 would leave 318 and fail. At 500 pixels
    // with 64 channels even columns of 31 leave 438, far below 640, so the width ends at the lower
    // limit of 30.
    const LayoutCase cases[] = {
        // Label above: everything under the header and the label.
        {2,
         450,
         500,
         true,
         false,
         {0, 60, 50, 440},
         {400, 60, 50, 440},
         {60, 60, 330, 440},
         {60, 30, 330, 30}},
        // Label below the meter.
        {2,
         450,
         500,
         true,
         true,
         {0, 30, 50, 440},
         {400, 30, 50, 440},
         {60, 30, 330, 440},
         {60, 470, 330, 30}},
        // No label: the meter starts under the header and keeps the label's old bounds.
        {2, 450, 500, false, false, {0, 30, 50, 470}, {400, 30, 50, 470}, {60, 30, 330, 470}, {}},
        // 32 channels: 40 leaves exactly 10 pixels a bar.
        {32,
         400,
         400,
         true,
         false,
         {0, 60, 40, 340},
         {360, 60, 40, 340},
         {50, 60, 300, 340},
         {50, 30, 300, 30}},
        // 8 channels: 15 pixels go to the channel groups, 50 still fits.
        {8,
         300,
         400,
         true,
         false,
         {0, 60, 50, 340},
         {250, 60, 50, 340},
         {60, 60, 180, 340},
         {60, 30, 180, 30}},
        // 64 channels at 500: nothing from 50 down to 31 fits, so 30.
        {64,
         500,
         400,
         true,
         false,
         {0, 60, 30, 340},
         {470, 60, 30, 340},
         {40, 60, 420, 340},
         {40, 30, 420, 30}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels " << c.width << "x" << c.height
                     << (c.showLabel ? (c.labelOnBottom ? " label below" : " label above") : " no label"));
        // Both settings are in place before the window opens and go back at the end of the pass,
        // so one case cannot influence the next.
        ScopedDeviceSetting showLabel(DeviceSettings::sShowMeterLabelKey, c.showLabel);
        ScopedDeviceSetting labelOnBottom(DeviceSettings::sShowMeterLabelOnBottomKey, c.labelOnBottom);
        open(c.channels);
        editor->setSize(c.width, c.height);
        pumpFor(20ms);

        EXPECT_EQ(editor->getLeftTickMarks().getBounds(), c.left);
        EXPECT_EQ(editor->getRightTickMarks().getBounds(), c.right);
        EXPECT_EQ(editor->getMeter().getBounds(), c.meter);
        EXPECT_EQ(editor->getTrackLabel().isVisible(), c.showLabel);
        if (c.showLabel)
        {
            EXPECT_EQ(editor->getTrackLabel().getBounds(), c.label);
        }
        EXPECT_EQ(editor->getHeader().getBounds(), juce::Rectangle<int>(0, 0, c.width, 30));
        // Every layout stores the size in the instance.
        const auto& tree = processor->getPluginSettings().settings_;
        EXPECT_EQ(static_cast<int>(tree[Ids::windowWidth]), c.width);
        EXPECT_EQ(static_cast<int>(tree[Ids::windowHeight]), c.height);
        // Closes the window while this pass's scoped settings still hold, so the old editor does
        // not see them change back and the next case starts with a new instance.
        TearDown();
    }
}

// The bars and the scale areas are laid out by different components, each in its own coordinates.
// Adding the column's and the meter's offsets brings both into the editor's, where they may differ
// by one pixel of rounding.
TEST_F(PluginEditorGuiTest, scaleColumnsLineUpWithTheMeterBars)
{
    ShownSettings shown;
    open(2);
    editor->setSize(450, 500);
    pumpFor(20ms);
    auto& meter = editor->getMeter();
    auto& bar = *meter.meterBars[0];
    // Both columns put 0 dB at the top of the bars and the scale's bottom at their foot.
    for (auto* column : {&editor->getLeftTickMarks(), &editor->getRightTickMarks()})
    {
        EXPECT_NEAR(column->scaleArea_.getY() + static_cast<float>(column->getY()),
                    static_cast<float>(meter.getY() + bar.getY()), 1.0f);
        EXPECT_NEAR(column->scaleArea_.getHeight(), static_cast<float>(bar.getHeight()), 1.0f);
        ASSERT_FALSE(column->getTickLabels().empty());
    }
    // Each column's text hugs the side that faces the meter: the right column lies to the right of
    // the bars, so its labels are set left, and the left column's are set right.
    EXPECT_EQ(editor->getRightTickMarks().getTickLabels()[0]->getJustificationType(),
              juce::Justification::centredLeft);
    EXPECT_EQ(editor->getLeftTickMarks().getTickLabels()[0]->getJustificationType(),
              juce::Justification::centredRight);
}

// With nothing under the bars (the settings a fresh install has) the bars reach the window's
// bottom edge, and the scale's last label still shows whole there.
TEST_F(PluginEditorGuiTest, lastScaleLabelShowsWholeAtTheWindowsBottomEdge)
{
    // Any one of these four items could take space above or below the bars, so all are switched
    // off to bring the bars down to the edge that the test is about.
    ScopedDeviceSetting showLabel(DeviceSettings::sShowMeterLabelKey, false);
    ScopedDeviceSetting values(DeviceSettings::sShowMeterValueDisplayKey, false);
    ScopedDeviceSetting signal(DeviceSettings::sShowSignalPresentKey, false);
    ScopedDeviceSetting channelLabels(DeviceSettings::sShowChannelLabelsKey, false);
    for (int height : {300, 550, 800})
    {
        SCOPED_TRACE(height);
        open(2);
        editor->setSize(450, height);
        // JUCE delivers a change message asynchronously, so the listeners have not run when this
        // returns; the pump below gives them time to apply the settings.
        deviceSettings().sendChangeMessage();
        pumpFor(50ms);
        auto& meter = editor->getMeter();
        // A precondition: if the bars ended higher up, the last label would have room below it and
        // the checks that follow would pass without showing anything.
        ASSERT_NEAR(meter.getY() + meter.getBarArea().getBottom(), static_cast<float>(height), 1.0f);
        for (auto* column : {&editor->getLeftTickMarks(), &editor->getRightTickMarks()})
        {
            ASSERT_FALSE(column->getTickLabels().empty());
            const auto* last = column->getTickLabels().back();
            ASSERT_EQ(last->getText(), "-Inf");
            ASSERT_TRUE(last->isVisible());
            // Its text is centred in it, as high as the font.
            const float textHeight =
                std::min(static_cast<float>(last->getHeight()), last->getFont().getHeight());
            // Half the label's height plus half the text's gives the lower edge of centred text.
            // For a label at 530 that is 20 high with a 14 pixel font this is 530 + (20 + 14) / 2
            // = 547. The text height is capped at the label's height because text cannot show
            // beyond its label.
            const float textBottom = static_cast<float>(last->getY()) +
                                     (static_cast<float>(last->getHeight()) + textHeight) / 2.0f;
            // Measures the text and not the label, whose empty margin may hang over the edge
            // without cutting a letter. The half pixel allows for rounding.
            EXPECT_LE(textBottom, static_cast<float>(column->getHeight()) + 0.5f);
            // Still beside the bars' foot, not somewhere up the scale.
            EXPECT_GE(textBottom, static_cast<float>(column->getHeight()) - textHeight - 2.0f);
        }
        if (height == 550)
            writePng(editor->createComponentSnapshot(editor->getLocalBounds()), "editor-scale-bottom.png");
        TearDown();
    }
}

struct SizeCase
{
    const char* what;
    int channels;
    // A void value stands for a property that was not stored at all, which is different from a
    // stored 0.
    juce::var storedWidth;
    juce::var storedHeight;
    int expectedWidth;
    int expectedHeight; // -1: 80 % of the display's usable height
    int expectedStoredWidth;
};

// Covers the fallback sizes, a stored width raised to what the channels need, a stored size taken
// as it is and a stored height cut to the display. In the third case 300 x 400 with 8 channels
// opens at 440 x 400: only the dimension that breaks a rule is changed.
TEST_F(PluginEditorGuiTest, openingSizeFollowsTheStoredSizeWithinTheRules)
{
    const SizeCase cases[] = {
        {"never stored, 2 channels", 2, {}, {}, 450, 550, 450},
        {"never stored, 8 channels", 8, {}, {}, 440, 550, 440},
        {"too narrow for 8 channels", 8, 300, 400, 440, 400, 440},
        {"stored size kept", 2, 600, 420, 600, 420, 600},
        {"taller than the display", 2, 500, 5000, 500, -1, 500},
    };
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    // The product is truncated, so a usable height of 1080 gives 864. It is taken from the running
    // display because the size of the test screen is not fixed here.
    const int tallest = static_cast<int>(0.8 * display->userArea.getHeight());

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The processor is made separately from its window so that the stored size can be put into
        // its tree first; an editor reads the size as it opens.
        processor = makeProcessor(channelSet(c.channels));
        auto& tree = processor->getPluginSettings().settings_;
        if (!c.storedWidth.isVoid())
            tree.setProperty(Ids::windowWidth, c.storedWidth, nullptr);
        if (!c.storedHeight.isVoid())
            tree.setProperty(Ids::windowHeight, c.storedHeight, nullptr);
        openWindow();
        EXPECT_EQ(editor->getWidth(), c.expectedWidth);
        EXPECT_EQ(editor->getHeight(), c.expectedHeight < 0 ? tallest : c.expectedHeight);
        // The corrected width is written back: in the 8-channel case the stored 300 has become
        // 440, so the next window would start from a valid size.
        EXPECT_EQ(static_cast<int>(tree[Ids::windowWidth]), c.expectedStoredWidth);
        // The limits: at least 200 x 200, at most the display.
        auto* constrainer = editor->getConstrainer();
        ASSERT_NE(constrainer, nullptr);
        EXPECT_EQ(constrainer->getMinimumWidth(), 200);
        EXPECT_EQ(constrainer->getMinimumHeight(), 200);
        // The lower bound of 200 keeps the maximum from falling below the minimum on a display
        // with less usable height than that.
        EXPECT_EQ(constrainer->getMaximumHeight(), std::max(display->userArea.getHeight(), 200));
        TearDown();
    }
}

struct RateCase
{
    juce::var refreshRate; // void: not set
    int expectedHz;
};

TEST_F(PluginEditorGuiTest, deviceSettingsReachTheMeterAndTheInstance)
{
    // Codes 1, 2 and 3 mean 15, 30 and 60 Hz; a missing code, 0 and 7 fall back to 30. The missing
    // value comes after 15 Hz and 0 after 60 Hz, so in both cases the fallback has to appear as an
    // actual change of the rate.
    const RateCase rates[] = {{1, 15}, {{}, 30}, {2, 30}, {3, 60}, {0, 30}, {7, 30}};
    ScopedDeviceSetting ballistics(DeviceSettings::sBallisticsTypeKey, 32);
    ScopedDeviceSetting segments(DeviceSettings::sSegmentSizeKey, 3);
    ScopedDeviceSetting segmented(DeviceSettings::sUseSegmentedMetersKey, true);
    open(2);
    auto& meter = editor->getMeter();
    // The device setting has two receivers that must agree: the meter, which chooses the value it
    // draws by this type, and the processor, which reports the type as its own.
    EXPECT_EQ(meter.getOptions().meterType, 32u);
    EXPECT_EQ(processor->getBallisticsType(), 32u);
    EXPECT_FLOAT_EQ(meter.getOptions().segmentSizeDb, 3.0f);
    EXPECT_TRUE(meter.getOptions().useSegmentedMeters);
    EXPECT_TRUE(meter.getOptions().peakAsSegment);

    for (const auto& rate : rates)
    {
        SCOPED_TRACE(rate.refreshRate.toString());
        // Storing a void value is not the same as having no entry, so the unset case removes the
        // key from the file.
        if (rate.refreshRate.isVoid())
            deviceSettings().getUserSettings().removeValue(DeviceSettings::sRefreshRateKey);
        else
            deviceSettings().storeValue(DeviceSettings::sRefreshRateKey, rate.refreshRate);
        deviceSettings().sendChangeMessage();
        ASSERT_TRUE(
            testing_support::pumpUntil([&] { return meter.getOptions().refreshRateHz == rate.expectedHz; }));
        // The interval is a whole number of milliseconds from integer division: 66 for 15 Hz, 33
        // for 30 Hz and 16 for 60 Hz.
        EXPECT_EQ(meter.getTimerInterval(), 1000 / rate.expectedHz);
    }
    // This key is written without a scoped override, so it is removed by hand to keep the last
    // rate out of later tests.
    deviceSettings().getUserSettings().removeValue(DeviceSettings::sRefreshRateKey);

    // A changed device setting re-applies everything in the open window.
    deviceSettings().setBallisticsType(8);
    // Unlike the refresh rates above, no change message is sent by the test here: the open window
    // has to follow from the setter alone.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return meter.getOptions().meterType == 8u; }));
    EXPECT_EQ(processor->getBallisticsType(), 8u);
}

TEST_F(PluginEditorGuiTest, displayLevelsOptionLabelsChannelsWithTheirLevels)
{
    ShownSettings shown;
    open(2);
    auto& meter = editor->getMeter();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return meter.labels[1]->text == "R"; }));
    // The option is a global that outlives this window. The outcome is kept in a variable so that
    // the option can be switched off again before the result is judged. No audio has been
    // processed, which is why both figures of the expected text are the -100 floor.
    sDisplayLevels.value = true;
    const bool shownLevels =
        testing_support::pumpUntil([&] { return meter.labels[1]->text == "-100.00 - -100.00"; });
    sDisplayLevels.value = false;
    EXPECT_TRUE(shownLevels) << meter.labels[1]->text;
}

// A channel label names the format's channel or nothing: an instance whose layout is none of
// the formats (one channel or three that name no speaker) labels no channel with its number.
TEST_F(PluginEditorGuiTest, channelLabelsNameTheFormatsChannelsOrNothing)
{
    ShownSettings shown;
    struct Case
    {
        const char* what;
        // A function instead of a finished processor, so each case's instance is made only when
        // its turn comes.
        std::function<std::unique_ptr<WideProcessor>()> make;
        std::vector<juce::String> labels;
    };
    const Case cases[] = {
        {"one discrete channel",
         [] { return makeProcessor(juce::AudioChannelSet::discreteChannels(1)); },
         {""}},
        {"three discrete channels",
         [] { return makeProcessor(juce::AudioChannelSet::discreteChannels(3)); },
         {"", "", ""}},
        {"stereo", [] { return makeProcessor(juce::AudioChannelSet::stereo()); }, {"L", "R"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Assigning the new processor destroys the old one, so the window that refers to the old
        // one has to be closed first.
        closeWindow();
        processor = c.make();
        openWindow();
        auto& meter = editor->getMeter();
        // The labels are built while messages are pumped. The count must match before the loop
        // below indexes both vectors, and the ASSERT stops the test if it does not.
        ASSERT_TRUE(testing_support::pumpUntil([&] { return meter.labels.size() == c.labels.size(); }))
            << meter.labels.size() << " labels";
        for (size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ(meter.labels[i]->text, c.labels[i]) << "label " << i;
    }
}

// A host may open the window before it has prepared the plug-in. The window then starts with no
// bars and has to notice the channel count by itself: the test neither resizes it nor sends a
// change message after preparing.
TEST_F(PluginEditorGuiTest, meterFollowsAChannelCountPreparedAfterTheWindowOpened)
{
    ShownSettings shown;
    processor = std::make_unique<WideProcessor>(); // not prepared: no channels metered yet
    openWindow();
    EXPECT_TRUE(editor->getMeter().meterBars.empty());

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::create5point1());
    layout.outputBuses.add(juce::AudioChannelSet::create5point1());
    ASSERT_TRUE(processor->setBusesLayout(layout));
    processor->prepareToPlay(48000.0, 512);
    // The failure text gives both the bars and the channels metered, which tells a window that did
    // not follow from a processor that was not prepared for six channels.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return editor->getMeter().meterBars.size() == 6; }))
        << editor->getMeter().meterBars.size() << " bars, " << processor->getLevelSource().getNumChannels()
        << " channels metered";
    EXPECT_EQ(editor->getMeter().labels[5]->isVisible(), true);
    // A bar that was created but not laid out would have no width, so this checks that the new
    // channels were also given their place.
    EXPECT_GT(editor->getMeter().meterBars[5]->getWidth(), 10);
}

//==============================================================================
// Header

TEST_F(PluginEditorGuiTest, headerKeepsTheLogoAndPutsTheSettingsButtonAtTheRightEdge)
{
    // The button is 30 pixels square and follows the right edge: 450 - 30 = 420 and 700 - 30 =
    // 670. The logo keeps its place at both widths; it is 42 high at y = -6, so it overlaps the 30
    // pixel header by 6 above and 6 below and stays centred on it.
    open(2);
    editor->setSize(450, 500);
    pumpFor(20ms);
    auto& header = editor->getHeader();
    EXPECT_EQ(header.getSettingsButton().getBounds(), juce::Rectangle<int>(420, 0, 30, 30));
    EXPECT_EQ(header.getLogoButton().getBounds(), juce::Rectangle<int>(4, -6, 150, 42));
    editor->setSize(700, 500);
    pumpFor(20ms);
    EXPECT_EQ(header.getSettingsButton().getBounds(), juce::Rectangle<int>(670, 0, 30, 30));
    EXPECT_EQ(header.getLogoButton().getBounds(), juce::Rectangle<int>(4, -6, 150, 42));

    // The logo hands the maker's address to its opener (replaced here: no browser in tests).
    juce::StringArray opened;
    header.openAddress = [&](const juce::URL& url) { opened.add(url.toString(false)); };
    // This point is inside the logo, which spans x from 4 to 154, and at half the header's height.
    click({60, 15});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], juce::String(HeaderComponent::sMakerAddress));
}

TEST_F(PluginEditorGuiTest, commandClickOnTheBackgroundOffersTheMachinesIPv4Addresses)
{
    open(2);
    editor->setSize(450, 500);
    pumpFor(20ms);
    const juce::Point<int> background(55, 300); // between the left scale and the meter
    // The left column ends at 50 and the meter starts at 60, so x = 55 is in the gap. The check
    // matters because a click on any child component would not reach the editor's own mouse
    // handling.
    ASSERT_EQ(editor->getComponentAt(background), editor.get());

    click(background);
    EXPECT_EQ(editor->getNetworkMenu(), nullptr); // a plain click only traces

    // JUCE's command modifier is the Ctrl key on Linux and Windows and the Command key on a Mac,
    // so the test needs no distinction by platform.
    click(background, juce::ModifierKeys(juce::ModifierKeys::commandModifier));
    auto* menu = editor->getNetworkMenu();
    ASSERT_NE(menu, nullptr);
    juce::StringArray items;
    int ticked = 0;
    for (juce::PopupMenu::MenuItemIterator it(*menu); it.next();)
    {
        items.add(it.getItem().text);
        // Ticks are counted and not just looked for, so two ticked addresses would fail as well as
        // none where one is due.
        ticked += it.getItem().isTicked ? 1 : 0;
        EXPECT_TRUE(it.getItem().isEnabled);
    }
    EXPECT_TRUE(items.contains("127.0.0.1"));
    EXPECT_FALSE(items.contains("0.0.0.0"));
    for (const auto& item : items)
        EXPECT_FALSE(item.contains(":")) << item; // no IPv6
    // The server listens on the any-address here, which the menu never offers.
    EXPECT_EQ(ticked, MeterDataServer::getInstance()->ipAddress_ == juce::IPAddress::any() ? 0 : 1);
    // The menu is still open and belongs to this window; it is dismissed and given time to go
    // before TearDown deletes the editor.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor(50ms);
}

// A bridge's request for another meter type changes nothing of what the instance's window
// shows: its meter keeps the instance's own type and reads that type's values.
TEST_F(PluginEditorGuiTest, aBridgesMeterTypeLeavesTheWindowOnTheInstancesOwnType)
{
    open(2);
    const uint64_t own = processor->getBallisticsType();
    // If the instance's own type were RMS already, the bridge's request could not be told apart
    // from it and the test would show nothing.
    ASSERT_NE(own, MeterTypes::kRMS);
    processor->setBridgeMeterTypes(MeterTypes::kRMS);
    // 50 blocks of 512 samples at 48 kHz are about 0.53 seconds, long enough for an averaging type
    // to settle on the steady sine.
    feedKnownSignal(*processor, 50);
    auto& meter = editor->getMeter();
    auto& source = processor->getLevelSource();
    EXPECT_EQ(meter.getOptions().meterType, own);
    // Channel 1: a -6 dBFS sine, whose RMS is -9.01 dB.
    EXPECT_NEAR(source.getLevel(1, own), -6.0f, 0.05f);
    // An amplitude of 0.5 is -6.02 dB and a sine's RMS is 3.01 dB lower, about -9.03, which is
    // within the tolerance. Both types are measured side by side in the source, so the request
    // adds a value without replacing the instance's own.
    EXPECT_NEAR(source.getLevel(1, MeterTypes::kRMS), -9.01f, 0.05f);
    // The bar takes its level on the meter's timer, so it needs a moment to reach the source's
    // value. The two types are 3 dB apart, so a bar reading the wrong one could not come within
    // 0.01.
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return std::abs(meter.meterBars[1]->shownLevelDb - source.getLevel(1, own)) < 0.01f; }))
        << meter.meterBars[1]->shownLevelDb;
}

//==============================================================================
// Clip lamps

TEST_F(PluginEditorGuiTest, clipLampClickResetsEveryPeakAndClipOfTheInstance)
{
    open(64);
    editor->setSize(1200, 600);
    feedKnownSignal(*processor);
    auto& source = processor->getLevelSource();
    // Shows that the signal itself raises a clip on channel 0, before the values are overwritten
    // by hand below.
    ASSERT_TRUE(source.getClip(0, processor->getBallisticsType()));
    // Peaks and clips of every one of the 64 records, the unused ones included, in every
    // family of meter types.
    for (auto& channel : source.channels)
        for (auto& values : channel.groups)
        {
            // The values are atomics shared with the audio side, hence the explicit store. Neither
            // -3 nor a set clip is the cleared state, so a record that the reset misses stands out
            // in the checks after the click.
            values.peak.store(-3.0f);
            values.clip.store(true);
        }
    // Channel 5 is fed only -15 dB, so its lamp can light only from the stored flag. Waiting for
    // it makes sure that the meter has taken over the values before the click.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return editor->getMeter().clipIndicators[5]->clipped; }));

    // One lamp of one channel is clicked, yet all the records are expected to be cleared.
    clickOn(*editor->getMeter().clipIndicators[5]);
    for (int ch = 0; ch < LevelMeterSource::kMaxChannels; ++ch)
    {
        for (const auto& values : source.channels[ch].groups)
        {
            // The exact comparison works because a reset stores the constant -100 and no block
            // runs between the click and the checks to write anything newer.
            EXPECT_EQ(values.peak.load(), -100.0f) << ch;
            EXPECT_FALSE(values.clip.load()) << ch;
        }
    }
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !editor->getMeter().clipIndicators[0]->clipped; }));
}

TEST_F(PluginEditorGuiTest, clipLampClickBeforeAnyBlockRaisesTheClearParameters)
{
    // Without a processed block nothing on the audio side can act on the clear parameters, so the
    // test can see the raised requests themselves.
    processor = makeProcessor(juce::AudioChannelSet::stereo()); // prepared, no block processed
    openWindow();
    auto* clearClip = processor->getParameters().getParameter(QVRMeterAudioProcessor::sClearClipID);
    auto* clearPeak = processor->getParameters().getParameter(QVRMeterAudioProcessor::sClearPeakID);
    ASSERT_NE(clearClip, nullptr);
    ASSERT_NE(clearPeak, nullptr);
    ASSERT_LT(clearClip->getValue(), 0.5f);
    // Set by hand, since no audio has run that could have caused a clip.
    processor->getLevelSource().channels[1].values(processor->getBallisticsType()).clip.store(true);

    clickOn(*editor->getMeter().clipIndicators[1]);
    // The parameters act as switches with the threshold at 0.5. The click pumps for only 20 ms,
    // well inside the roughly 250 ms for which the requests stay raised, so they can still be seen
    // here.
    EXPECT_GE(clearClip->getValue(), 0.5f);
    EXPECT_GE(clearPeak->getValue(), 0.5f);
    // The flag is down although no block was processed, so the click clears the source directly
    // and does not depend on the audio thread answering the parameters.
    EXPECT_FALSE(processor->getLevelSource().channels[1].values(processor->getBallisticsType()).clip.load());
    // The instance's timer ends the requests about 250 ms later.
    EXPECT_TRUE(testing_support::pumpUntil(
        [&] { return clearClip->getValue() < 0.5f && clearPeak->getValue() < 0.5f; },
        std::chrono::milliseconds(2000)));
}

//==============================================================================
// Track label pop-ups

class TrackLabelGuiTest : public PluginEditorGuiTest
{
protected:
    void SetUp() override
    {
        open(2);
        editor->setSize(450, 500);
        pumpFor(20ms);
        ASSERT_TRUE(editor->getTrackLabel().isVisible());
        // The name that the rename tests start from: openRenamePanel expects it in the field, and
        // Escape has to leave it in place.
        processor->setTrackName("Vox");
    }

    PluginMeterLabel& label() { return editor->getTrackLabel(); }

    // Opens the panel and waits until the field has the focus, because key presses go to the
    // focused component and would miss the field before that. The returned reference points into
    // the popup's content, which is gone once the panel closes, so callers use it only while the
    // panel is open.
    juce::TextEditor& openRenamePanel()
    {
        clickOn(label().getRenameIcon());
        EXPECT_TRUE(editor->modalBackground.isVisible());
        auto& popup = label().getRenamePopup();
        EXPECT_NE(popup.content, nullptr);
        auto& field = popup.content->getTextField();
        EXPECT_EQ(field.getText(), "Vox");
        // The panel's timer gives the field the keyboard focus.
        EXPECT_TRUE(testing_support::pumpUntil([&] { return field.hasKeyboardFocus(true); }));
        return field;
    }

    // Goes through the peer like a real key, so it reaches whatever has the keyboard focus and
    // passes through the same handling.
    void press(const juce::KeyPress& key)
    {
        editor->getPeer()->handleKeyPress(key);
        pumpFor(20ms);
    }

    // Both signs are required: the darkened background is hidden and the popup has released its
    // content. Either alone could be a panel that is only half closed.
    bool closed()
    {
        return !editor->modalBackground.isVisible() && label().getRenamePopup().content == nullptr;
    }

    // A fixture member is constructed before SetUp runs, so the window opened there already finds
    // the label switched on.
    ShownSettings shown;
};

TEST_F(TrackLabelGuiTest, renameIconsSitBesideTheNameNeverOverIt)
{
    EXPECT_EQ(label().getRenameIcon().getParentComponent(), &label());
    EXPECT_EQ(label().getColourIcon().getParentComponent(), &label());
    // The last width is meant to be too small for everything, so the rules are also tried where
    // the parts have to give way. The label is resized directly, without the editor's layout.
    for (int width : {330, 180, 100, 31})
    {
        SCOPED_TRACE(width);
        label().setSize(width, 30);
        const auto name = label().getNameLabel().getBounds();
        const auto rename = label().getRenameIcon().getBounds();
        const auto colour = label().getColourIcon().getBounds();
        EXPECT_FALSE(name.intersects(rename));
        EXPECT_FALSE(name.intersects(colour));
        EXPECT_FALSE(rename.intersects(colour));
        // Both icons at the right end, inside the label.
        EXPECT_EQ(colour.getRight(), width);
        // When the label is narrower than both icons together, the left one has to stick out, so
        // its position is checked only where both fit.
        if (width >= rename.getWidth() + colour.getWidth())
        {
            EXPECT_GE(rename.getX(), 0);
        }
    }
    // Wide enough: the name stays centred over the meter.
    label().setSize(330, 30);
    // Half of 330 is 165: the icons at the right do not push the name off centre, which means that
    // the space they take is also left free at the left.
    EXPECT_EQ(label().getNameLabel().getBounds().getCentreX(), 165);
    EXPECT_GE(label().getNameLabel().getWidth(), 200);
}

// A track name too long for the label is shortened and named whole by its tooltip; a name
// shown whole has none. Both typed in the rename panel.
TEST_F(TrackLabelGuiTest, aCutTrackNameIsNamedWholeByItsTooltip)
{
    // The literal is split after \x9c because a hex escape takes in every hex digit that follows,
    // and the letters b and e are hex digits. The second escape is followed by n, which ends it,
    // so no split is needed there.
    const auto longName = juce::String(juce::CharPointer_UTF8("\xc3\x9c"
                                                              "berl\xc3\xa4nge der Leadgitarre im Refrain"));
    auto& name = label().getNameLabel();
    // The long name comes first, so the second pass also shows that a tooltip set earlier is taken
    // away again.
    for (const auto& typed : {longName, juce::String("Vox")})
    {
        SCOPED_TRACE(typed);
        // openRenamePanel cannot be used here because it expects the field to hold "Vox", which is
        // no longer so in the second pass.
        clickOn(label().getRenameIcon());
        ASSERT_NE(label().getRenamePopup().content, nullptr);
        auto& field = label().getRenamePopup().content->getTextField();
        ASSERT_TRUE(testing_support::pumpUntil([&] { return field.hasKeyboardFocus(true); }));
        field.setText(typed, true);
        press(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return closed() && name.getText() == typed; }));
        if (typed == longName)
        {
            // U+2026 is the ellipsis that marks the cut. The label's text stays the full name;
            // only what is drawn is shortened.
            ASSERT_TRUE(name.getShownText().endsWith(juce::String::charToString(0x2026)))
                << name.getShownText() << " in " << name.getWidth() << " pixels";
            EXPECT_EQ(name.getTooltip(), longName);
        }
        else
        {
            EXPECT_EQ(name.getShownText(), "Vox");
            EXPECT_TRUE(name.getTooltip().isEmpty()) << name.getTooltip();
        }
    }
}

TEST_F(TrackLabelGuiTest, returnStoresTheTypedName)
{
    auto& field = openRenamePanel();
    field.setText("Kick In", true);
    press(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }));
    EXPECT_EQ(processor->getTrackName(), "Kick In");
    // The name is stored in the instance at once, while the label shows it only after the message
    // loop has run, hence the wait.
    EXPECT_TRUE(testing_support::pumpUntil([&] { return label().getNameLabel().getText() == "Kick In"; }));
}

TEST_F(TrackLabelGuiTest, escapeStoresNothing)
{
    auto& field = openRenamePanel();
    field.setText("Not this", true);
    press(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }));
    // Closing without storing leaves the name that SetUp gave the track.
    EXPECT_EQ(processor->getTrackName(), "Vox");
}

TEST_F(TrackLabelGuiTest, backgroundClickStoresTheTypedName)
{
    auto& field = openRenamePanel();
    field.setText("Snare", true);
    // The window is 450 x 500, so this point is at its lower left, over the scale column, which
    // the background covers while the panel is open.
    click({5, 490}); // on the darkened background, away from the panel
    ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }));
    EXPECT_EQ(processor->getTrackName(), "Snare");
    EXPECT_TRUE(testing_support::pumpUntil([&] { return label().getNameLabel().getText() == "Snare"; }));
}

TEST_F(TrackLabelGuiTest, movingTheFocusElsewhereStoresTheNameAndCloses)
{
    auto& field = openRenamePanel();
    field.setText("Bass DI", true);
    auto& elsewhere = editor->getSettingsPanel().getSystemTab().getNameEditor();
    // A component can take the keyboard focus only while it is showing, so the settings panel and
    // the tab with the name field are made visible first. This is done by calls and not by clicks,
    // because a click would land on the darkened background and close the panel for a different
    // reason.
    editor->getSettingsPanel().setVisible(true);
    editor->getSettingsPanel().getTabs().setCurrentTabIndex(1);
    elsewhere.grabKeyboardFocus();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return closed(); }));
    EXPECT_EQ(processor->getTrackName(), "Bass DI");
}

TEST_F(TrackLabelGuiTest, closingTheWindowWithThePanelOpenStoresTheTypedName)
{
    auto& field = openRenamePanel();
    field.setText("Overheads", true);
    // Deletes the editor with everything in it, the text field included, so only the processor may
    // be looked at after this line. The name must be stored during the destruction itself, as no
    // messages are pumped afterwards.
    closeWindow();
    EXPECT_EQ(processor->getTrackName(), "Overheads");
}

TEST_F(TrackLabelGuiTest, colourChooserRecoloursTheMeter)
{
    clickOn(label().getColourIcon());
    auto& popup = label().getColourPopup();
    ASSERT_NE(popup.content, nullptr);
    auto& chooser = *popup.content;
    EXPECT_EQ(popup.getWidth(), 292);
    EXPECT_EQ(popup.getHeight(), chooser.getHeight());
    // The instance starts with gradient 0, whose box is the selected one.
    EXPECT_TRUE(chooser.boxes[0]->selected);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    writePng(editor->createComponentSnapshot(editor->getLocalBounds()), "editor-colour-chooser.png");

    // The index of a box equals the id of its gradient. The choice is then checked in three places
    // that have to agree: the colour stored in the instance, the editor's index and the bar that
    // draws with it.
    clickOn(*chooser.boxes[4]); // "VU"
    EXPECT_TRUE(compare(colourOf(*processor), builtInGradient(4)));
    EXPECT_EQ(editor->getGradientIndex(), 4);
    EXPECT_EQ(editor->getMeter().meterBars[0]->gradientIndex, 4);

    // Choosing a colour leaves the chooser open, so that several can be tried; a click beside it
    // closes it.
    click({5, 490});
    EXPECT_EQ(popup.content, nullptr);
    EXPECT_FALSE(editor->modalBackground.isVisible());
}

//==============================================================================
// Settings panel

class SettingsPanelGuiTest : public PluginEditorGuiTest
{
protected:
    // The window is smaller than the settings panel needs in both directions, so opening the panel
    // makes it grow.
    void SetUp() override
    {
        open(2);
        editor->setSize(600, 500);
        pumpFor(20ms);
    }

    void openPanel()
    {
        clickOn(editor->getHeader().getSettingsButton());
        ASSERT_TRUE(editor->getSettingsPanel().isVisible());
    }

    SettingsComponent& panel() { return editor->getSettingsPanel(); }
    DeviceSettings& settings() { return deviceSettings(); }
    // The file behind the device settings. Reading it directly shows what was really stored and
    // not what a component currently displays.
    juce::PropertiesFile& file() { return settings().getUserSettings(); }
};

TEST_F(SettingsPanelGuiTest, openingThePanelChangesNothing)
{
    // These values differ from what the preset with the nearest settings would write, so a panel
    // that applied its own state on opening would leave a trace in the file.
    ScopedDeviceSetting ballistics(DeviceSettings::sBallisticsTypeKey, 4); // shown as "Instant"
    ScopedDeviceSetting increments(DeviceSettings::sMarkIncrementsKey, 3);
    ScopedDeviceSetting peakHold(DeviceSettings::sPeakHoldKey, 1);
    settings().sendChangeMessage();
    pumpFor(50ms);
    processor->getPluginSettings().setPluginColor(builtInGradient(10));
    // A scale that is no preset's: a panel that re-applied a preset would overwrite it, and the
    // comparison below would find the difference.
    const std::vector<TickMarkData> custom = {{0.0f, "top", 0.0f}, {-50.0f, "", 0.5f}, {-100.0f, "", 1.0f}};
    processor->getPluginSettings().setMeterScaling(custom);
    // A ValueTree is a reference to shared data. Without the deep copy the "before" value would
    // change along with the live one and the comparison could not fail.
    const auto colourBefore = colourOf(*processor).createCopy();
    const auto scalingBefore =
        processor->getPluginSettings().settings_.getChildWithName(Ids::meterScaling).createCopy();
    const auto fileBefore = file().getAllProperties();

    openPanel();
    // Long enough for notifications that the panel's lists might post while being filled; these
    // would arrive only after the call that opened it.
    pumpFor(200ms);
    EXPECT_EQ(panel().getMeteringTab().getPresetList().getText(), "Instant");
    EXPECT_EQ(file().getIntValue(DeviceSettings::sBallisticsTypeKey), 4);
    EXPECT_EQ(file().getAllProperties(), fileBefore);
    // Compares the contents. The equality operator of ValueTree would ask whether both refer to
    // the same object, which a copy does not.
    EXPECT_TRUE(colourOf(*processor).isEquivalentTo(colourBefore));
    EXPECT_TRUE(processor->getPluginSettings()
                    .settings_.getChildWithName(Ids::meterScaling)
                    .isEquivalentTo(scalingBefore));

    // Hiding and showing again re-reads the settings and applies nothing either.
    panel().setVisible(false);
    panel().setVisible(true);
    pumpFor(200ms);
    EXPECT_EQ(file().getAllProperties(), fileBefore);
    EXPECT_TRUE(colourOf(*processor).isEquivalentTo(colourBefore));
}

TEST_F(SettingsPanelGuiTest, choosingK14StoresThePresetAndGivesK12ColoursWithK14Marks)
{
    // Each of these settings starts at a value other than the one the preset is expected to store,
    // so no check below can pass just because a setting was left alone.
    ScopedDeviceSetting ballistics(DeviceSettings::sBallisticsTypeKey, 2);
    ScopedDeviceSetting increments(DeviceSettings::sMarkIncrementsKey, 3);
    ScopedDeviceSetting peakHold(DeviceSettings::sPeakHoldKey, 1);
    ScopedDeviceSetting clipHold(DeviceSettings::sClipIndicatorKey, 1);
    ScopedDeviceSetting segmented(DeviceSettings::sUseSegmentedMetersKey, true);
    ScopedDeviceSetting showLabel(DeviceSettings::sShowMeterLabelKey, false);
    ScopedDeviceSetting labelOnBottom(DeviceSettings::sShowMeterLabelOnBottomKey, true);
    ScopedDeviceSetting values(DeviceSettings::sShowMeterValueDisplayKey, false);
    ScopedDeviceSetting valuesOnBottom(DeviceSettings::sMeterValueDisplaysOnBottomKey, true);
    ScopedDeviceSetting signal(DeviceSettings::sShowSignalPresentKey, false);
    ScopedDeviceSetting channelLabels(DeviceSettings::sShowChannelLabelsKey, false);
    ScopedDeviceSetting channelLabelsOnBottom(DeviceSettings::sChannelLabelOnBottomKey, false);
    openPanel();
    auto& presets = panel().getMeteringTab().getPresetList();
    EXPECT_EQ(presets.getText(), "Sample Peak");

    presets.setSelectedId(MeteringTab::kPreset_K14); // as a choice in the list: reported after this message
    // The list reports its choice asynchronously, so the stored type is awaited first; the short
    // pump after it lets the resulting change message reach the window.
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return file().getIntValue(DeviceSettings::sBallisticsTypeKey) == 64; }));
    pumpFor(50ms);

    EXPECT_EQ(file().getIntValue(DeviceSettings::sMarkIncrementsKey), 10);
    EXPECT_EQ(file().getIntValue(DeviceSettings::sPeakHoldKey), 2);
    EXPECT_EQ(file().getIntValue(DeviceSettings::sClipIndicatorKey), 2);
    const std::pair<const char*, bool> flags[] = {
        {DeviceSettings::sUseSegmentedMetersKey, false},
        {DeviceSettings::sShowMeterLabelKey, true},
        {DeviceSettings::sShowMeterLabelOnBottomKey, false},
        {DeviceSettings::sShowMeterValueDisplayKey, true},
        {DeviceSettings::sMeterValueDisplaysOnBottomKey, false},
        {DeviceSettings::sShowSignalPresentKey, true},
        {DeviceSettings::sShowChannelLabelsKey, true},
        {DeviceSettings::sChannelLabelOnBottomKey, true},
    };
    // The fallback passed to getBoolValue is the opposite of what is expected, so a key that was
    // not written at all fails too.
    for (const auto& [key, value] : flags)
        EXPECT_EQ(file().getBoolValue(key, !value), value) << key;

    // This instance: the K-12 gradient, the K-14 scale, the K-14 meter type.
    EXPECT_TRUE(compare(colourOf(*processor), builtInGradient(7)));
    EXPECT_EQ(editor->getGradientIndex(), 7);
    // 0x40 is 64, the meter type that the preset stores.
    const auto& k14 = MeterSettingDefaults::getDbMarks(static_cast<unsigned long long>(0x40));
    EXPECT_EQ(MeterSettingDefaults::fromValueTree(
                  processor->getPluginSettings().settings_.getChildWithName(Ids::meterScaling)),
              k14);
    EXPECT_EQ(editor->getScaler().getDbMarks(), k14);
    // The column was built anew for the scale: one label for each mark.
    EXPECT_EQ(editor->getRightTickMarks().getTickLabels().size(), k14.size());
    EXPECT_EQ(processor->getBallisticsType(), 64u);
    EXPECT_EQ(editor->getMeter().getOptions().meterType, 64u);
    EXPECT_TRUE(editor->getTrackLabel().isVisible());

    writePng(editor->createComponentSnapshot(editor->getLocalBounds()), "editor-settings-panel.png");
}

// The panel opens whole: a window smaller than 735 x 792 grows to that size through the
// editor's own bounds, which every wrapper follows, and "OK" gives the old size back; a
// window that large already keeps its size.
TEST_F(SettingsPanelGuiTest, okRemembersTheTabAndGivesTheWindowItsSizeBack)
{
    ScopedDeviceSetting tab(DeviceSettings::sPreferencesTabIndexKey, 0);
    std::vector<juce::Point<int>> hostSizes;
    struct ResizeFollower : juce::ComponentListener
    {
        std::vector<juce::Point<int>>& sizes;
        explicit ResizeFollower(std::vector<juce::Point<int>>& s) : sizes(s) {}
        // JUCE calls this for moves as well, so only real size changes are recorded. The list then
        // holds each size in the order in which a host would be asked for it.
        void componentMovedOrResized(juce::Component& c, bool, bool wasResized) override
        {
            if (wasResized)
                sizes.push_back({c.getWidth(), c.getHeight()});
        }
    } follower(hostSizes);
    editor->addComponentListener(&follower); // as a host's wrapper follows its editor

    openPanel();
    EXPECT_EQ(editor->getWidth(), 735);
    EXPECT_EQ(editor->getHeight(), 792);
    // The old size is kept here while the panel is open; a zero point means that there is nothing
    // to give back.
    EXPECT_EQ(editor->getSizeBeforeSettings(), juce::Point<int>(600, 500));
    EXPECT_EQ(panel().getBounds(), juce::Rectangle<int>(0, 0, 735, 792));
    EXPECT_TRUE(panel().getOKButton().isShowing());
    EXPECT_FALSE(panel().getViewport().getHorizontalScrollBar().isVisible())
        << "the panel is cut at the right";
    EXPECT_FALSE(panel().getViewport().getVerticalScrollBar().isVisible())
        << "the panel is cut at the bottom";
    EXPECT_EQ(panel().getTabs().getCurrentTabIndex(), 0);
    writePng(editor->createComponentSnapshot(editor->getLocalBounds()), "editor-settings-from-600x500.png");

    panel().getTabs().setCurrentTabIndex(1);
    pumpFor(20ms);
    EXPECT_EQ(panel().getSystemTab().getVersionLabel().getText(), "3.0.5.0");
    clickOn(panel().getOKButton());
    pumpFor(50ms); // the settings' change message
    EXPECT_FALSE(panel().isVisible());
    EXPECT_EQ(file().getIntValue(DeviceSettings::sPreferencesTabIndexKey), 1);
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getHeight(), 500);
    EXPECT_EQ(editor->getSizeBeforeSettings(), juce::Point<int>());
    // Exactly two steps, up and back. An extra entry would mean an intermediate size, which a host
    // would show as a flicker or might refuse.
    const std::vector<juce::Point<int>> asked = {{735, 792}, {600, 500}};
    EXPECT_EQ(hostSizes, asked) << "the sizes the host was asked for";
    // The listener is a local object and the editor lives on until TearDown, so it has to be
    // unregistered before the function ends.
    editor->removeComponentListener(&follower);
    const auto& tree = processor->getPluginSettings().settings_;
    EXPECT_EQ(static_cast<int>(tree.getProperty(Ids::windowWidth)), 600);
    EXPECT_EQ(static_cast<int>(tree.getProperty(Ids::windowHeight)), 500);

    // A new window opens the panel on "System"; one of 800 x 800 is covered as it is.
    closeWindow();
    openWindow();
    editor->setSize(800, 800);
    // The new editor reads the stored tab as it is built, before its panel has been opened.
    EXPECT_EQ(panel().getTabs().getCurrentTabIndex(), 1);
    openPanel();
    EXPECT_EQ(panel().getBounds(), juce::Rectangle<int>(0, 0, 800, 800));
    // 800 x 800 already exceeds 735 x 792 in both directions, so nothing grew and no size was put
    // aside.
    EXPECT_EQ(editor->getSizeBeforeSettings(), juce::Point<int>());
    clickOn(panel().getOKButton());
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 800);
}

// A window taller than the share of the display a first size may take keeps its size through
// the panel: "OK" and the settings' change message it sends leave it as it was (before, the
// change message cut it to 80 % of the display's height).
TEST_F(SettingsPanelGuiTest, okLeavesATallWindowItsSize)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    // Taller than the 80 % allowed for a first size but still on the display: with a usable height
    // of 1080 this is 1040 against 864. The ASSERT below holds for any usable height above 200.
    const int tall = display->userArea.getHeight() - 40;
    ASSERT_GT(tall, static_cast<int>(0.8 * display->userArea.getHeight()));
    editor->setSize(900, tall);
    openPanel();
    EXPECT_EQ(editor->getSizeBeforeSettings(), juce::Point<int>());
    clickOn(panel().getOKButton());
    pumpFor(50ms); // the settings' change message
    EXPECT_FALSE(panel().isVisible());
    EXPECT_EQ(editor->getWidth(), 900);
    EXPECT_EQ(editor->getHeight(), tall);
}

// A host that cannot make its window smaller sizes the editor back to its window after
// "OK": the window keeps the panel's size, laid out for the meter.
TEST_F(SettingsPanelGuiTest, aHostThatCannotShrinkKeepsTheLargerSizeForTheMeter)
{
    struct NoShrinkHost : juce::ComponentListener
    {
        juce::Point<int> largest;
        void componentMovedOrResized(juce::Component& c, bool, bool wasResized) override
        {
            if (!wasResized)
                return;
            largest = {std::max(largest.x, c.getWidth()), std::max(largest.y, c.getHeight())};
            // The size is given back in a later message and not from inside the resize callback,
            // where it would start a second resize before the first had finished. The size is
            // captured by value, while the editor is captured by reference and must outlive the
            // message.
            if (c.getWidth() < largest.x || c.getHeight() < largest.y)
                juce::MessageManager::callAsync([&c, size = largest] { c.setSize(size.x, size.y); });
        }
    } host;
    // Starts from the present 600 x 500. The panel raises this to 735 x 792, "OK" asks for 600 x
    // 500, and the posted message returns the editor to 735 x 792.
    host.largest = {editor->getWidth(), editor->getHeight()};
    editor->addComponentListener(&host);
    openPanel();
    clickOn(panel().getOKButton());
    // Leaves time for the posted resize to run before the listener is removed and the sizes are
    // checked.
    pumpFor(100ms);
    editor->removeComponentListener(&host);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_EQ(editor->getWidth(), 735);
    EXPECT_EQ(editor->getHeight(), 792);
    EXPECT_EQ(editor->getMeter().getBottom(), 792);
    EXPECT_EQ(editor->getRightTickMarks().getRight(), 735);
    EXPECT_EQ(editor->getSizeBeforeSettings(), juce::Point<int>());
}

// In a window of JUCE's own (the standalone's) the editor's largest size is the work area
// less the window's title bar and border, so the window never passes the work area; a panel
// opened on a smaller screen grows the window only as far.
TEST_F(SettingsPanelGuiTest, inAWindowOfItsOwnTheEditorStaysWithinTheWorkArea)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    const auto area = display->userArea;
    // The fixture has put the editor on the desktop as a window of its own; it is taken off before
    // it becomes the content of another window.
    editor->removeFromDesktop();
    juce::DocumentWindow window("Sprig Meter", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setResizable(true, false);
    // The fixture keeps ownership of the editor, so the window must not delete it. The second
    // argument makes the window follow the size of its content.
    window.setContentNonOwned(editor.get(), true);
    window.setTopLeftPosition(area.getX(), area.getY());
    window.setVisible(true);
    pumpFor(50ms);
    const auto frame = window.getContentComponentBorder();
    // Without a title bar or border the editor's limit and the work area would be the same, and
    // the test could not tell one from the other.
    ASSERT_GT(frame.getTopAndBottom(), 0);

    // Asks for twice the work area so that the limit has to step in. With a frame 30 pixels high
    // on an area of 1080, the editor may reach 1050 and the window then fills the area exactly.
    editor->setBoundsConstrained({0, 0, area.getWidth() * 2, area.getHeight() * 2});
    pumpFor(20ms);
    EXPECT_EQ(window.getWidth(), area.getWidth());
    EXPECT_EQ(window.getHeight(), area.getHeight());

    editor->setBoundsConstrained({0, 0, 400, 300});
    pumpFor(20ms);
    openPanel();
    // The smaller of the panel's size and the room inside the frame, so the expectation holds on
    // small and large test screens alike.
    EXPECT_EQ(editor->getWidth(), std::min(735, area.getWidth() - frame.getLeftAndRight()));
    EXPECT_EQ(editor->getHeight(), std::min(792, area.getHeight() - frame.getTopAndBottom()));
    EXPECT_LE(window.getHeight(), area.getHeight());
    clickOn(panel().getOKButton());
    EXPECT_EQ(editor->getWidth(), 400);
    EXPECT_EQ(editor->getHeight(), 300);
    // Takes the editor out while the window still exists; the window is a local object and goes at
    // the end of this function, whereas the editor is deleted later in TearDown.
    window.clearContentComponent();
}

TEST_F(SettingsPanelGuiTest, anOutOfRangeTabIndexOpensMetering)
{
    ScopedDeviceSetting tab(DeviceSettings::sPreferencesTabIndexKey, 7);
    // The window from SetUp was built before the setting changed, so a new one is needed to read
    // it.
    closeWindow();
    openWindow();
    EXPECT_EQ(panel().getTabs().getCurrentTabIndex(), 0);
}

TEST_F(SettingsPanelGuiTest, systemTabListsTheAddressesAndReturnRenamesTheSystem)
{
    ScopedDeviceSetting address(DeviceSettings::sIPAddressKey, "10.1.2.3"); // not this machine's
    ScopedDeviceSetting name(DeviceSettings::sDeviceNameKey, "Studio A");
    openPanel();
    panel().getTabs().setCurrentTabIndex(1);
    pumpFor(20ms);
    auto& list = panel().getSystemTab().getInterfaceList();
    // The any-address and loopback are there even on a machine with no network, so the loop over
    // the entries between them may run zero times.
    ASSERT_GE(list.getNumItems(), 2);
    EXPECT_EQ(list.getItemText(0), "Any/All");
    EXPECT_EQ(list.getItemText(list.getNumItems() - 1), "Local - 127.0.0.1");
    for (int i = 1; i < list.getNumItems() - 1; ++i)
        EXPECT_NE(list.getItemText(i), "127.0.0.1");
    EXPECT_EQ(list.getText(), "Any/All");

    auto& server = *MeterDataServer::getInstance();
    // The server is shared by the whole process, so its name is kept and put back at the end.
    const auto oldName = server.deviceName_;
    auto& field = panel().getSystemTab().getNameEditor();
    EXPECT_EQ(field.getText(), juce::String(oldName));
    field.setText("Stage Left", true);
    field.grabKeyboardFocus();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return field.hasKeyboardFocus(true); }));
    editor->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return server.deviceName_ == "Stage Left"; }));
    // Return changes the running server only; the file still has the name from the start of the
    // test.
    EXPECT_EQ(file().getValue(DeviceSettings::sDeviceNameKey), "Studio A"); // only "OK" stores it

    clickOn(panel().getOKButton());
    EXPECT_EQ(file().getValue(DeviceSettings::sDeviceNameKey), "Stage Left");
    EXPECT_EQ(file().getValue(DeviceSettings::sIPAddressKey), "0.0.0.0");
    server.setDeviceName(oldName);
}

// The name field keeps what a bridge is sent of a system's name, 64 bytes of UTF-8, and says
// so beside it: keys typed past that and a pasted text stop at the last whole character that
// fits, and a longer name set otherwise is cut the same way when "OK" keeps it.
TEST_F(SettingsPanelGuiTest, theNameFieldTakesWhatABridgeIsSentAndSaysHowLongANameCanBe)
{
    ScopedDeviceSetting name(DeviceSettings::sDeviceNameKey, "Studio A");
    const auto repeated = [](const juce::String& piece, int times)
    {
        juce::String text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const juce::String e = juce::String::charToString(0xE9); // two bytes of UTF-8
    openPanel();
    panel().getTabs().setCurrentTabIndex(1);
    pumpFor(20ms);
    auto& tab = panel().getSystemTab();
    auto& field = tab.getNameEditor();
    auto& hint = tab.getNameHint();
    EXPECT_TRUE(hint.isShowing());
    EXPECT_TRUE(hint.getText().contains("64 bytes")) << hint.getText();
    EXPECT_FALSE(hint.getBounds().intersects(field.getBounds()));
    writePng(editor->createComponentSnapshot(editor->getLocalBounds()), "editor-settings-system-name.png");
    // The hint in the panel of the smallest and of a large window, for a person to look at.
    const auto constraints = editor->getConstrainer();
    // The sizes come from the editor's own limits where it has a constrainer, with 200 as the
    // substitute.
    for (const auto& size : {juce::Point<int>(constraints != nullptr ? constraints->getMinimumWidth() : 200,
                                              constraints != nullptr ? constraints->getMinimumHeight() : 200),
                             juce::Point<int>(1400, 1000)})
    {
        editor->setSize(size.x, size.y);
        pumpFor(20ms);
        writePng(editor->createComponentSnapshot(editor->getLocalBounds()),
                 "editor-settings-system-name-" + juce::String(editor->getWidth()) + "x" +
                     juce::String(editor->getHeight()) + ".png");
    }
    // Back to the size at which the panel shows whole, so that the clicks and keys below reach
    // their targets.
    editor->setSize(735, 792);
    pumpFor(20ms);

    field.setText("", false);
    field.grabKeyboardFocus();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return field.hasKeyboardFocus(true); }));
    for (int i = 0; i < 300; ++i)
        editor->getPeer()->handleKeyPress(juce::KeyPress(0, {}, 0xE9));
    EXPECT_EQ(field.getText(), repeated(e, 32));
    field.selectAll();
    // The insertion replaces the selected text, so the full 64 bytes are free again. The "a" takes
    // one and 31 characters take 62, which makes 63; one more would make 65.
    field.insertTextAtCaret("a" + repeated(e, 300));
    EXPECT_EQ(field.getText(), "a" + repeated(e, 31));
    field.setCaretPosition(0);
    field.insertTextAtCaret(e); // one byte left, the character takes two
    EXPECT_EQ(field.getText(), "a" + repeated(e, 31));
    // One byte is left: the "b" fits and fills the field to 64, the "c" does not. The caret is at
    // the start, so the "b" lands before the "a".
    field.insertTextAtCaret("bc");
    EXPECT_EQ(field.getText(), "ba" + repeated(e, 31));

    auto& server = *MeterDataServer::getInstance();
    const auto oldName = server.deviceName_;
    field.setText(repeated("a", 300), false); // as a stored name from before is shown
    clickOn(panel().getOKButton());
    // The cut name has to be the same in all three places: the settings file, the running server
    // and the record that the server publishes.
    EXPECT_EQ(file().getValue(DeviceSettings::sDeviceNameKey), repeated("a", 64));
    EXPECT_EQ(server.deviceName_, repeated("a", 64).toStdString());
    EXPECT_EQ(server.makeTxtRecord()["DeviceName"], repeated("a", 64).toStdString());
    server.setDeviceName(oldName);
}

//==============================================================================
// Snapshots of three instances fed known signals

TEST_F(PluginEditorGuiTest, snapshotsOfStereoSurroundAnd64ChannelInstances)
{
    ShownSettings shown;
    struct Shot
    {
        int channels;
        int width;
        int height;
        const char* file;
    };
    const Shot shots[] = {{2, 450, 500, "editor-stereo.png"},
                          {6, 600, 500, "editor-5.1.png"},
                          {64, 1260, 600, "editor-64.png"}};
    for (const auto& shot : shots)
    {
        SCOPED_TRACE(shot.file);
        open(shot.channels);
        // Set after the window has opened, so the label needs the change message below to show it.
        processor->setTrackName(juce::String(shot.channels) + " channel track");
        editor->setSize(shot.width, shot.height);
        deviceSettings().sendChangeMessage(); // shows the new name in the label
        feedKnownSignal(*processor, 50);      // about half a second: the ballistics settle
        auto& meter = editor->getMeter();
        auto& source = processor->getLevelSource();
        EXPECT_NEAR(source.getLevel(1, meter.getOptions().meterType), -6.0f, 1.0f);
        ASSERT_TRUE(testing_support::pumpUntil(
            [&]
            {
                // Compares whole hundredths of a decibel, since the bar approaches the source's
                // level step by step on its timer. Waiting for this and the lit clip lamp gives a
                // picture of a settled meter.
                return meter.clipIndicators[0]->clipped &&
                       static_cast<int>(meter.meterBars[1]->shownLevelDb * 100) ==
                           static_cast<int>(source.getLevel(1, meter.getOptions().meterType) * 100);
            }));
        pumpFor(100ms);
        EXPECT_EQ(editor->getTrackLabel().getNameLabel().getText(),
                  juce::String(shot.channels) + " channel track");
        if (shot.channels > 2)
        {
            // Channel 2 is the silent one, and a stereo instance does not have it, hence the
            // condition around this check.
            EXPECT_EQ(meter.valueDisplays[2]->text, "-Inf");
        }
        EXPECT_FALSE(meter.clipIndicators[1]->clipped);
        writePng(editor->createComponentSnapshot(editor->getLocalBounds()), shot.file);
        TearDown();
    }
}

//==============================================================================
// With a listening server and a bridge (private test network only)

// The shared test bridge, connecting to the server's port as it is made.
class TestBridge : public testing_support::TestBridge
{
public:
    // The connection attempt starts here and finishes while messages are pumped, so a test waits
    // for isConnected before it relies on the bridge.
    explicit TestBridge(uint16_t port) { startConnect(port); }
};

class NetworkedEditorGuiTest : public PluginEditorGuiTest
{
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp before a window exists and the test body does not run, but
        // TearDown still does; it copes with the empty pointers.
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        // The binary keeps the server off the network; these instances need it listening.
        MeterDataServer::setNetworkEnabled(true);
        open(2);
        editor->setSize(450, 500);
        pumpFor(20ms);
        // The port stays 0 until the server listens, and the tests need the real number to connect
        // to.
        ASSERT_TRUE(testing_support::pumpUntil([] { return MeterDataServer::getInstance()->port_ != 0; }));
    }

    void TearDown() override
    {
        // The window and its instance go first, while the network is still enabled, and only then
        // is the server kept off it again for the tests that follow.
        PluginEditorGuiTest::TearDown();
        MeterDataServer::setNetworkEnabled(false);
    }
};

TEST_F(NetworkedEditorGuiTest, clipLampAndColourChoiceReachAConnectedBridge)
{
    ShownSettings shown;
    deviceSettings().sendChangeMessage();
    auto& server = *MeterDataServer::getInstance();
    TestBridge bridge(server.port_);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return bridge.isConnected(); }));
    // isConnected speaks for the bridge's end only. A command sent before the server has taken the
    // connection in would not reach this bridge, and the wait for it below would fail.
    pumpFor(100ms); // the server accepts

    clickOn(*editor->getMeter().clipIndicators[0]);
    auto own = bridge.next<ClearMeterClipIndicator>();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->pluginID_, processor->getPluginID());

    // With alt held the command carries a null id in place of the instance's own, which addresses
    // every instance and not just this one.
    clickOn(*editor->getMeter().clipIndicators[1], juce::ModifierKeys(juce::ModifierKeys::altModifier));
    auto all = bridge.next<ClearMeterClipIndicator>();
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->pluginID_.isNull());

    clickOn(editor->getTrackLabel().getColourIcon());
    ASSERT_NE(editor->getTrackLabel().getColourPopup().content, nullptr);
    // The bridge is told which instance changed, and the stored colour is checked too, so the
    // choice must have both effects.
    clickOn(*editor->getTrackLabel().getColourPopup().content->boxes[8]); // "K-14"
    auto colour = bridge.next<UpdatePluginColor>();
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->pluginID_, processor->getPluginID());
    EXPECT_TRUE(compare(colourOf(*processor), builtInGradient(8)));
}

TEST_F(NetworkedEditorGuiTest, okMovesTheServerToLoopbackOnlyWhenTheAddressChanges)
{
    ScopedDeviceSetting address(DeviceSettings::sIPAddressKey, "0.0.0.0");
    auto& server = *MeterDataServer::getInstance();
    // Stopping and starting brings the listener up on the any-address whatever an earlier test
    // left behind, so the port noted next belongs to a known state.
    server.setIPAddress(juce::IPAddress::any());
    server.stop();
    server.start();
    const auto firstPort = server.port_;
    ASSERT_NE(firstPort, 0);

    clickOn(editor->getHeader().getSettingsButton());
    auto& panel = editor->getSettingsPanel();
    auto& list = panel.getSystemTab().getInterfaceList();
    // Loopback is the last entry of the list, whatever addresses the machine has in between.
    list.setSelectedItemIndex(list.getNumItems() - 1);
    ASSERT_EQ(list.getText(), "Local - 127.0.0.1");
    clickOn(panel.getOKButton());
    EXPECT_EQ(deviceSettings().getUserSettings().getValue(DeviceSettings::sIPAddressKey), "127.0.0.1");
    EXPECT_EQ(server.ipAddress_, juce::IPAddress::local());
    EXPECT_TRUE(server.isListening());
    const auto loopbackPort = server.port_;
    EXPECT_NE(loopbackPort, 0);
    EXPECT_NE(loopbackPort, firstPort); // listening anew
    TestBridge bridge(loopbackPort);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return bridge.isConnected(); }));

    // The same address again: stored, no restart.
    clickOn(editor->getHeader().getSettingsButton());
    ASSERT_EQ(list.getText(), "Local - 127.0.0.1");
    clickOn(panel.getOKButton());
    // An unchanged port shows that the server kept running: the restart above had given it a
    // different one. A restart would also cut off connected bridges for nothing.
    EXPECT_EQ(server.port_, loopbackPort);

    // The server outlives this test, so it is put back on the any-address for whatever runs next.
    server.setIPAddress(juce::IPAddress::any());
    server.stop();
    server.start();
}
} // namespace
