#include <iostream>
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/tests/ModelTestSupport.h"
#include "display/LevelMeter.h"
#include "display/MeterDisplayScaler.h"
#include "display/QVRColours.h"
#include "metering/MeterTypes.h"
#include "testing/Snapshot.h"

// The road from the model to the screen before any view exists: a plug-in of a
// configuration, its received-level source fed by setLevels as the client manager feeds
// it, and the display's own meter widget in a real window (under Xvfb) drawing those levels.

using model_test::ModelRig;

namespace
{
class MeterWindow : public juce::Component
{
public:
    explicit MeterWindow(Plugin& plugin)
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
        meter =
            std::make_unique<LevelMeter>(plugin.getID(), scaler, plugin.getLevelSource(), plugin.getTree());
        auto options = meter->getOptions();
        options.meterType = MeterTypes::kSamplePeak;
        meter->setOptions(options);
        // As the views will label it: the plug-in's own channel names.
        meter->channelNameProvider = [&plugin](int channel) { return plugin.getChannelName(channel); };
        addAndMakeVisible(*meter);
        setSize(200, 440);
    }

    void paint(juce::Graphics& g) override { g.fillAll(QVRColours::sBackgroundColour); }
    void resized() override { meter->setBounds(20, 20, 160, 400); }

    // Where a level lies on a bar, in the window's pixels.
    juce::Point<int> pointOn(int channel, float db) const
    {
        const auto& bar = *meter->meterBars[static_cast<size_t>(channel)];
        const auto area = bar.getBounds() + meter->getPosition();
        return {area.getCentreX(),
                area.getY() + juce::roundToInt(scaler.dBToPct(db) * static_cast<float>(area.getHeight()))};
    }

    MeterDisplayScaler scaler;
    std::unique_ptr<LevelMeter> meter;
};

} // namespace

TEST(ReceivedLevelMeterGuiTest, aMeterDrawsTheLevelsThatSetLevelsReceived)
{
    ModelRig rig;
    rig.config.addDevice(ModelRig::deviceId(1), "Stage");
    Plugin* plugin = rig.addPlugin(1, 1, "Overheads");
    plugin->setAudioChannelSetFormat(kFormat_Stereo);

    MeterWindow window(*plugin);
    window.setOpaque(true);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setTopLeftPosition(10, 10);
    window.setVisible(true);
    ASSERT_NE(window.getPeer(), nullptr);
    window.meter->updateChannelLayout();
    ASSERT_EQ(window.meter->meterBars.size(), 2u);

    // As one meter message would arrive: left at -6 dB; right clipped, then at -40 dB.
    auto* source = plugin->getLevelSource();
    source->setLevels(0.02f, 0, -6.0f, -6.0f, MeterTypes::kSamplePeak);
    source->setLevels(0.02f, 1, 1.5f, 1.5f, MeterTypes::kSamplePeak);
    source->setLevels(0.02f, 1, -40.0f, -40.0f, MeterTypes::kSamplePeak);

    auto& meter = *window.meter;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            return meter.valueDisplays.size() == 2 && meter.valueDisplays[0]->text == "-6.00" &&
                   meter.valueDisplays[1]->text == "-40.00" && meter.clipIndicators[1]->clipped;
        }))
        << meter.valueDisplays[0]->text << " " << meter.valueDisplays[1]->text;
    EXPECT_FALSE(meter.clipIndicators[0]->clipped);
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return meter.labels.size() == 2 && meter.labels[1]->text.isNotEmpty(); }));
    EXPECT_EQ(meter.labels[0]->text, plugin->getChannelName(0));
    EXPECT_EQ(meter.labels[1]->text, plugin->getChannelName(1));
    EXPECT_NE(meter.labels[0]->text, meter.labels[1]->text);
    EXPECT_FLOAT_EQ(meter.meterBars[0]->shownLevelDb, -6.0f);
    EXPECT_FLOAT_EQ(meter.meterBars[1]->shownLevelDb, -40.0f);
    // Let the window's peer paint what the timer took.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);

    const auto snapshot = window.createComponentSnapshot(window.getLocalBounds());
    EXPECT_TRUE(testing_support::writeSnapshot(snapshot, "received-levels.png"));

    // Lit below each level, unlit above it.
    struct Probe
    {
        int channel;
        float below, above;
    };
    for (const auto& probe : {Probe{0, -12.0f, -2.0f}, Probe{1, -48.0f, -30.0f}})
    {
        SCOPED_TRACE(probe.channel);
        const auto lit = window.pointOn(probe.channel, probe.below);
        const auto unlit = window.pointOn(probe.channel, probe.above);
        const auto litColour = snapshot.getPixelAt(lit.x, lit.y);
        const auto unlitColour = snapshot.getPixelAt(unlit.x, unlit.y);
        EXPECT_GT(litColour.getBrightness(), unlitColour.getBrightness() + 0.3f)
            << litColour.toDisplayString(true) << " / " << unlitColour.toDisplayString(true);
    }
    // The right channel's clip lamp, in the window's own pixels.
    const auto lamp = meter.clipIndicators[1]->getBounds() + meter.getPosition();
    EXPECT_EQ(snapshot.getPixelAt(lamp.getCentreX(), lamp.getCentreY()), QVRColours::sClipColor);
    const auto quiet = meter.clipIndicators[0]->getBounds() + meter.getPosition();
    EXPECT_NE(snapshot.getPixelAt(quiet.getCentreX(), quiet.getCentreY()), QVRColours::sClipColor);
}
