/*
 * Drives a window of six meters the way a running application would and checks what they show, how
 * often they paint and how they answer the mouse. Each test first feeds one block of known sines
 * into every strip's source, then runs the message loop until the meters' timers have taken those
 * levels over. Only then are texts, lamps, pixels or paint counts compared, because the meters
 * change nothing until the loop runs. Clicks enter at the window's peer, so hit testing and the
 * stacking of the components are part of what is tested.
 */
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/GradientSelector.h"
#include "display/LevelMeter.h"
#include "display/MeterLabel.h"
#include "display/MeterTickMarks.h"
#include "display/ModalBackgroundHolder.h"
#include "display/ModalIconComponent.h"
#include "display/ModalPopupComponent.h"
#include "display/QVRColours.h"
#include "display/QVRLookAndFeel.h"
#include "display/QVRToggleButton.h"
#include "display/tests/WidgetTestSupport.h"
#include "foundation/Ids.h"
#include "metering/MeterTypes.h"
#include "metering/QVRLevelMeterChannelMapper.h"
#include "testing/TestSupport.h"

// Meters in a real top-level window (run under Xvfb): levels arrive through the message
// loop's timers, the window's peer paints them, mouse events come through the peer, and
// snapshots of the window are written as PNG files for a person to look at.

namespace
{
const char kIconSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<path d="M4 20 L10 4 L14 4 L20 20 Z" fill="white"/></svg>)";

// Counts how often the window's peer really paints a component.
class PaintCounter : public juce::CachedComponentImage
{
public:
    // The component takes ownership of the raw PaintCounter pointer, so the count lives in a
    // shared_ptr that the caller can go on reading whatever happens to the component.
    static std::shared_ptr<int> attach(juce::Component& component)
    {
        auto count = std::make_shared<int>(0);
        component.setCachedComponentImage(new PaintCounter(component, count));
        *count = 0;
        return count;
    }
    // JUCE calls this in place of the component's normal painting, so it has to pass the paint on;
    // otherwise the component and its children would vanish from the window.
    void paint(juce::Graphics& g) override
    {
        ++*count_;
        component_.paintEntireComponent(g, false);
    }
    // Returning true lets a repaint request travel on to the parent and the peer. With false JUCE
    // would take it as dealt with here, and the count would stay at 0 however often the meter
    // asked to be drawn.
    bool invalidateAll() override { return true; }
    bool invalidate(const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override {}

private:
    PaintCounter(juce::Component& c, std::shared_ptr<int> count) : component_(c), count_(std::move(count)) {}
    juce::Component& component_;
    std::shared_ptr<int> count_;
};

// One metered plug-in: its source, its node in the configuration and its meter.
struct Strip
{
    Strip(MeterDisplayScaler& scaler, juce::ValueTree& device, int channels, AudioChannelSetFormat format,
          const juce::String& name)
    {
        // The repaint test stores a level straight into the kInstant values, so the source has to
        // run on that type for the meter to see it.
        source.setBallisticsType(MeterTypes::kInstant);
        source.setChannelFormat(format);
        source.setNumChannels(static_cast<unsigned int>(channels));
        node.setProperty(Ids::pluginID, juce::String(id.toString()), nullptr);
        device.appendChild(node, nullptr);
        meter = std::make_unique<LevelMeter>(id, scaler, &source, node);
        widget_test::changeOptions(*meter, [](auto& o) { o.showSignalPresentIndicator = true; });
        // The format is captured by value because the meter keeps the provider long after this
        // constructor's parameters are gone.
        meter->channelPositionProvider = [format](int i)
        { return QVRLevelMeterChannelMapper(format, i, true); };
        label = std::make_unique<MeterLabel>(name);
    }

    // Channel 0 clips (a sine at 1.25, +1.9 dB), channel 1 sits at -6 dB, channel 2 is
    // silent, and every further channel is 6 dB below the one before.
    void feedKnownSignal()
    {
        const int n = static_cast<int>(source.getNumChannels());
        std::vector<float> block(512);
        for (int ch = 0; ch < n; ++ch)
        {
            float amplitude = 0.0f;
            if (ch == 0)
                amplitude = 1.25f;
            else if (ch == 1)
                amplitude = 0.5f;
            else if (ch >= 3)
                amplitude = std::pow(10.0f, -6.0f * static_cast<float>(ch - 1) / 20.0f);
            // The phase advances by pi / 16 per sample, so a period is 32 samples and the block
            // holds 16 whole ones. Sample 8 falls on sin(pi / 2) = 1, so the peak is the amplitude
            // itself: 1.25 gives 20 * log10(1.25) = 1.94 dB, and channel 3 gets 10^(-12 / 20) =
            // 0.25, or -12 dB.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] =
                    amplitude * std::sin(static_cast<float>(i) * 0.0625f * juce::MathConstants<float>::pi);
            source.process(block.data(), ch, static_cast<int>(block.size()), false, true);
        }
    }

    PluginID id = PluginID::createRandom();
    LevelMeterSource source;
    juce::ValueTree node{Ids::plugin};
    // Declared after the source and the node, so it is destroyed before them; it was given the
    // source's address.
    std::unique_ptr<LevelMeter> meter;
    std::unique_ptr<MeterLabel> label;
};

class MeterWindowContent : public juce::Component, public ModalBackgroundHolder
{
public:
    MeterWindowContent()
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
        root.appendChild(device, nullptr);

        struct Spec
        {
            int channels;
            AudioChannelSetFormat format;
            const char* name;
        };
        const Spec specs[] = {
            {1, kFormat_Mono, "Mono"},         {2, kFormat_Stereo, "Stereo"},
            {6, kFormat_5_1, "5.1"},           {8, kFormat_7_1, "7.1"},
            {8, kFormat_7_1, "7.1 collapsed"}, {16, kFormat_Unknown, "16 channels"},
        };
        for (const auto& spec : specs)
        {
            // Strips are held by pointer so that a source keeps its address when the vector grows,
            // since the strip's meter already points to it.
            strips.push_back(std::make_unique<Strip>(scaler, device, spec.channels, spec.format, spec.name));
            auto& strip = *strips.back();
            // A listener on root also hears changes in the trees below it, so a property set on a
            // strip's node reaches the meters through device and root.
            root.addListener(strip.meter.get());
            addAndMakeVisible(*strip.meter);
            addAndMakeVisible(*strip.label);
        }
        // Set once the listeners are in place, so the collapse arrives as a property change. The
        // strip still has eight channels but shows a single column, which settled() and the first
        // test treat as a special case.
        strips[4]->node.setProperty(Ids::pluginCollapsed, true, nullptr);

        addAndMakeVisible(tickMarks);
        addAndMakeVisible(toggleOn);
        addAndMakeVisible(toggleOff);
        addAndMakeVisible(button);
        // Like a strip header: the pop-up places itself by the header's position.
        addAndMakeVisible(iconHeader);
        iconHeader.addAndMakeVisible(icon);
        toggleOn.setToggleState(true, juce::dontSendNotification);
        popup.createContent = [] { return std::make_unique<GradientSelector>(); };
        // Needs the content to exist already, as it dereferences popup.content. The selector is
        // moved down by 8 px and the panel made 8 px higher to match, so nothing is cut off at the
        // bottom.
        popup.onEnter = [this]
        {
            popup.content->setTopLeftPosition(0, 8);
            popup.content->select(0);
            popup.setSize(popup.content->getWidth(), popup.content->getHeight() + 8);
        };
        popup.setSize(292, 446);
        // Added hidden, and last so that it lies above its siblings. Once the pop-up shows it, it
        // covers the whole window and takes the clicks that miss the panel.
        addChildComponent(modalBackground);
        setLookAndFeel(&lookAndFeel);
        tickMarks.updateTickMarks();
        // Comes last because it triggers resized(), which indexes all six strips.
        setSize(1240, 960);
    }

    ~MeterWindowContent() override
    {
        // The strips are destroyed before root, which would otherwise be left holding pointers to
        // meters that no longer exist.
        for (auto& strip : strips)
            root.removeListener(strip->meter.get());
        // The lookAndFeel member is destroyed before the Component base, so the component must let
        // go of it here.
        setLookAndFeel(nullptr);
    }

    void paint(juce::Graphics& g) override { g.fillAll(QVRColours::sBackgroundColour); }

    void resized() override
    {
        // Top row: mono, stereo, 5.1, 7.1 and collapsed 7.1; bottom row: 16 channels.
        const int widths[] = {70, 130, 300, 400, 110};
        // The left edges come out at 60, 160, 320, 650 and 1080. The first test relies on the mono
        // meter standing at (60, 40) when it looks up the lamp's pixel.
        int x = 60;
        for (int i = 0; i < 5; ++i)
        {
            strips[static_cast<size_t>(i)]->label->setBounds(x, 10, widths[i], 24);
            strips[static_cast<size_t>(i)]->meter->setBounds(x, 40, widths[i], 400);
            x += widths[i] + 30;
        }
        strips[5]->label->setBounds(60, 460, 1000, 24);
        strips[5]->meter->setBounds(60, 490, 1000, 400);

        // The bars start under the 12 px clip row and are 316 px high.
        tickMarks.scaleArea_ = {0.0f, 11.0f, 50.0f, 318.0f};
        // Same top and height as the upper meters, so the two line up. The clip row is 3 % of 400
        // = 12 px and the bars get 400 - 12 - 12 - 60 = 316 px, from 12 to 328; the scale area
        // reaches one pixel further at both ends, from 11 to 329.
        tickMarks.setBounds(5, 40, 50, 400);
        toggleOn.setBounds(1090, 490, 140, 24);
        toggleOff.setBounds(1090, 520, 140, 24);
        button.setBounds(1090, 560, 120, 28);
        // Overlaps the label of the 16-channel strip, which spans 60 to 1060 across and 460 to 484
        // down. The header was added later and so lies on top, which lets it receive the click at
        // its centre (715, 463).
        iconHeader.setBounds(700, 448, 30, 30);
        icon.setBounds(0, 0, 30, 30);
        modalBackground.setBounds(getLocalBounds());
    }

    // The meters and the tick marks are constructed with this scaler, so it is declared before
    // them and outlives them.
    MeterDisplayScaler scaler;
    juce::ValueTree root{"configuration"};
    juce::ValueTree device{Ids::device};
    std::vector<std::unique_ptr<Strip>> strips;
    MeterTickMarks tickMarks{scaler};
    QVRLookAndFeel lookAndFeel;
    QVRToggleButton toggleOn{"Toggle on"};
    QVRToggleButton toggleOff{"Toggle off"};
    juce::TextButton button{"Button"};
    ModalPopupComponent<GradientSelector> popup;
    juce::Component iconHeader;
    // The size leaves out the string's terminating zero, so only the SVG text is handed over.
    // popup is declared earlier because its address is passed here.
    ModalIconComponent icon{kIconSvg, sizeof(kIconSvg) - 1, &popup};
};

class LevelMeterGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        content = std::make_unique<MeterWindowContent>();
        // Set before addToDesktop, which derives the window's transparency from it. It holds
        // because paint() fills the whole area.
        content->setOpaque(true);
        content->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        content->setTopLeftPosition(10, 10);
        content->setVisible(true);
        ASSERT_NE(content->getPeer(), nullptr);
    }

    void TearDown() override { content.reset(); }

    void feedAll()
    {
        for (auto& strip : content->strips)
            strip->feedKnownSignal();
    }

    // True once every bar on show has taken over its source's level. A collapsed strip has only
    // its first bar compared, with channel 0, the loudest of the known signal.
    bool settled() const
    {
        for (const auto& strip : content->strips)
        {
            const auto& meter = *strip->meter;
            const size_t n = strip->node[Ids::pluginCollapsed] ? 1 : meter.meterBars.size();
            for (size_t ch = 0; ch < n; ++ch)
            {
                const float expected = strip->node[Ids::pluginCollapsed]
                                           ? strip->source.getLevel(0, 1)
                                           : strip->source.getLevel(static_cast<int>(ch), 1);
                // Both levels are cut to hundredths of a dB, the precision of the read-outs:
                // -6.0206 becomes -602 on either side.
                if (static_cast<int>(meter.meterBars[ch]->shownLevelDb * 100) !=
                    static_cast<int>(expected * 100))
                    return false;
            }
        }
        return true;
    }

    static juce::File snapshotDir()
    {
        auto dir = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                       .getParentDirectory()
                       .getChildFile("widget-snapshots");
        dir.createDirectory();
        return dir;
    }

    static void writePng(const juce::Image& image, const juce::String& name)
    {
        const auto file = snapshotDir().getChildFile(name);
        // FileOutputStream starts writing at the end of an existing file, so without this a second
        // run would append its picture to the old one.
        file.deleteFile();
        juce::FileOutputStream out(file);
        // A failed ASSERT leaves only this function: the calling test is marked as failed but
        // carries on.
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        std::cout << "snapshot: " << file.getFullPathName() << std::endl;
    }

    // The content is itself the desktop window, so its own coordinates are also the peer's.
    void click(juce::Point<int> positionInContent, int clicks = 1)
    {
        auto* peer = content->getPeer();
        const auto at = positionInContent.toFloat();
        for (int i = 0; i < clicks; ++i)
        {
            const auto time = juce::Time::currentTimeMillis();
            // The peer tells press from release by the modifiers alone: the left button held here,
            // none in the next call. Both use the same position, so no drag comes of it.
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                                   juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                   juce::MouseInputSource::defaultPressure, 0.0f, time);
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                   juce::MouseInputSource::defaultPressure, 0.0f, time + 1);
        }
        // Gives whatever the click posted to the message loop time to run before the caller checks
        // its effect.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }

    std::unique_ptr<MeterWindowContent> content;
};
} // namespace

TEST_F(LevelMeterGuiTest, metersOfEveryWidthShowAKnownSignal)
{
    feedAll();
    ASSERT_TRUE(testing_support::pumpUntil([this] { return settled(); }));
    // Let the peer paint what the timers took.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);

    for (size_t s = 0; s < content->strips.size(); ++s)
    {
        SCOPED_TRACE(s);
        auto& meter = *content->strips[s]->meter;
        EXPECT_TRUE(meter.clipIndicators[0]->clipped);
        if (s == 4)
        {
            EXPECT_EQ(meter.labels[0]->text, "CR");
            EXPECT_TRUE(meter.valueDisplays[0]->text.startsWith("1.9")); // +1.94 dB, the float as text
            EXPECT_FALSE(meter.meterBars[1]->isVisible());
            continue;
        }
        EXPECT_EQ(meter.valueDisplays[0]->text, "1.94"); // the clipping sine peaks at 1.25
        // Mono and stereo stop here, so the -6 dB and silent channels are checked on the 5.1, 7.1
        // and 16-channel strips.
        if (meter.meterBars.size() < 3)
            continue;
        EXPECT_EQ(meter.valueDisplays[1]->text, "-6.02");
        EXPECT_EQ(meter.valueDisplays[2]->text, "-Inf");
        EXPECT_FALSE(meter.signalPresentIndicators[2]->signalPresent);
        EXPECT_FALSE(meter.clipIndicators[1]->clipped);
    }

    const auto snapshot = content->createComponentSnapshot(content->getLocalBounds());
    writePng(snapshot, "meters.png");
    // The clip lamp of the mono meter, in the window's own pixels.
    const auto lamp = content->strips[0]->meter->clipIndicators[0]->getBounds() + juce::Point<int>(60, 40);
    // The snapshot covers the content's local bounds at scale 1, so a position in the content is
    // also a pixel position.
    EXPECT_EQ(snapshot.getPixelAt(lamp.getCentreX(), lamp.getCentreY()), QVRColours::sClipColor);

    // The same signal on segmented bars with segment peaks, read-outs and labels on top,
    // and the track states behind the meters.
    const RISMState states[] = {kRISMState_Muted,  kRISMState_InputMonitoring,
                                kRISMState_Soloed, kRISMState_RecordEnabled,
                                kRISMState_None,   kRISMState_Muted};
    for (size_t s = 0; s < content->strips.size(); ++s)
    {
        auto& meter = *content->strips[s]->meter;
        const auto state = states[s];
        // Captured by value, as the meter keeps the provider after this loop and the states array
        // have ended.
        meter.rismStateProvider = [state] { return state; };
        widget_test::changeOptions(meter,
                                   [](auto& o)
                                   {
                                       o.useSegmentedMeters = true;
                                       o.peakAsSegment = true;
                                       o.segmentSizeDb = 3.0f;
                                       o.valueDisplaysOnBottom = false;
                                       o.channelLabelsOnBottom = false;
                                   });
        meter.repaint();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    // Nothing compares this picture with an expected one; the test fails here only if the file
    // can't be written.
    writePng(content->createComponentSnapshot(content->getLocalBounds()), "meters-segmented.png");
}

TEST_F(LevelMeterGuiTest, aStillMeterIsNotRepaintedByThePeer)
{
    feedAll();
    ASSERT_TRUE(testing_support::pumpUntil([this] { return settled(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);

    auto& meter = *content->strips[3]->meter;
    // Counts paints of the meter as a whole, including those asked for by a bar, lamp or text
    // inside it, because a child's repaint passes up through its parent.
    auto paints = PaintCounter::attach(meter);
    // Attaching repaints the meter once; let that pass.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    *paints = 0;

    juce::MessageManager::getInstance()->runDispatchLoopUntil(300); // about 9 ticks at 30 Hz
    EXPECT_EQ(*paints, 0);

    // A new level reaches the screen: the third bar is drawn again.
    content->strips[3]->source.channels[2].values(MeterTypes::kInstant).level.store(-20.0f);
    // The level was stored without going through process(), on a channel that had been silent. The
    // meter's own tick has to notice it and ask for the paint.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return *paints > 0; }));
    EXPECT_TRUE(meter.meterBars[2]->getAreaToDraw().isEmpty());
}

TEST_F(LevelMeterGuiTest, clickingAClipLampClearsTheClipsThroughThePeer)
{
    feedAll();
    ASSERT_TRUE(testing_support::pumpUntil([this] { return settled(); }));
    auto& strip = *content->strips[2];
    ASSERT_TRUE(strip.source.getClip(0, 1));
    // Lamp bounds are relative to the meter; the meter is a direct child of the content, so adding
    // its position gives content coordinates.
    const auto lamp = strip.meter->clipIndicators[0]->getBounds() + strip.meter->getPosition();
    click(lamp.getCentre());
    EXPECT_FALSE(strip.source.getClip(0, 1));
    // The source is cleared by the click itself, but the lamp catches up only when the meter next
    // reads the source, hence the wait.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !strip.meter->clipIndicators[0]->clipped; }));
}

TEST_F(LevelMeterGuiTest, gradientPopupOpensInTheWindowAndClosesOnTheBackground)
{
    feedAll();
    ASSERT_TRUE(testing_support::pumpUntil([this] { return settled(); }));
    // The icon fills its header from (0, 0), so the header's centre is also the icon's.
    const auto iconCentre = content->iconHeader.getBounds().getCentre();
    click(iconCentre);
    ASSERT_TRUE(content->modalBackground.isVisible());
    ASSERT_NE(content->popup.content, nullptr);
    EXPECT_EQ(content->popup.getParentComponent(), &content->modalBackground);

    // The panel is centred under the drawing; the selector is 292 wide.
    EXPECT_EQ(content->popup.getWidth(), 292);
    // The pop-up's parent covers the content from (0, 0), so its bounds can be compared with
    // content coordinates. The drawing's bounds are relative to the icon, which sits at the
    // header's origin.
    EXPECT_EQ(content->popup.getBounds().getCentreX(),
              content->iconHeader.getX() + content->icon.getIconBounds().getCentreX());
    EXPECT_EQ(content->popup.getY(), content->iconHeader.getY() + content->icon.getIconBounds().getBottom());

    // Clicks go to the panel's content: the first box selects.
    auto& box = *content->popup.content->boxes[3];
    // onEnter selected box 0, so clicking box 3 shows both that the new one is selected and that
    // the old one is released.
    click(content->getLocalPoint(&box, box.getLocalBounds().getCentre()));
    EXPECT_TRUE(box.selected);
    EXPECT_FALSE(content->popup.content->boxes[0]->selected);

    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    writePng(content->createComponentSnapshot(content->getLocalBounds()), "popup.png");

    // Closing destroys the content, so the box reference must not be used from here on.
    click({20, 940}); // on the darkened background, away from the panel
    EXPECT_FALSE(content->modalBackground.isVisible());
    EXPECT_EQ(content->popup.content, nullptr);
    EXPECT_EQ(content->popup.getParentComponent(), nullptr);
}
