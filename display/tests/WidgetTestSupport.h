#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "display/LevelMeter.h"
#include "display/MeterDisplayScaler.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "metering/LevelMeterSource.h"

namespace widget_test
{
// Counts the repaint requests of one component, with no window needed: JUCE asks a
// component's cached image to invalidate before it passes a repaint on.
class RepaintSpy : public juce::CachedComponentImage
{
public:
    // The component owns the spy; the returned counter outlives both.
    static std::shared_ptr<int> attach(juce::Component& component)
    {
        auto counter = std::make_shared<int>(0);
        component.setCachedComponentImage(new RepaintSpy(component, counter));
        *counter = 0;
        return counter;
    }

    void paint(juce::Graphics& g) override { component_.paintEntireComponent(g, false); }
    bool invalidateAll() override
    {
        ++*count_;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++*count_;
        return true;
    }
    void releaseResources() override {}

private:
    RepaintSpy(juce::Component& component, std::shared_ptr<int> count)
        : component_(component), count_(std::move(count))
    {
    }
    juce::Component& component_;
    std::shared_ptr<int> count_;
};

// A level source that meters several plug-ins as one (a linked plug-in).
class LinkedSource : public LevelMeterSource
{
public:
    explicit LinkedSource(int plugins) : plugins_(plugins) {}
    int getNumPlugins() const override { return plugins_; }

private:
    int plugins_;
};

// A meter over a real level source, inside a configuration tree like the bridge's:
// root > device > plugin.
struct MeterRig
{
    explicit MeterRig(int channels, AudioChannelSetFormat format = kFormat_Unknown,
                      std::unique_ptr<LevelMeterSource> src = nullptr)
        : source(src != nullptr ? std::move(src) : std::make_unique<LevelMeterSource>())
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
        source->setChannelFormat(format);
        source->setNumChannels(static_cast<unsigned int>(channels));
        root.appendChild(device, nullptr);
        device.appendChild(node, nullptr);
        node.setProperty(Ids::pluginID, juce::String(id.toString()), nullptr);
        meter = std::make_unique<LevelMeter>(id, scaler, source.get(), node);
        // Like the bridge's strips: the meter also hears the whole configuration.
        root.addListener(meter.get());
        meter->stopTimer(); // the tests tick by hand
    }

    ~MeterRig() { root.removeListener(meter.get()); }

    void setLevel(int ch, float level, float peak, bool clip = false)
    {
        source->channels[ch].values(MeterTypes::kInstant).level.store(level);
        source->channels[ch].values(MeterTypes::kInstant).peak.store(peak);
        source->channels[ch].values(MeterTypes::kInstant).clip.store(clip);
    }

    PluginID id = PluginID::fromString("00112233445566778899AABBCCDDEEFF");
    MeterDisplayScaler scaler;
    std::unique_ptr<LevelMeterSource> source;
    juce::ValueTree root{"configuration"};
    juce::ValueTree device{Ids::device};
    juce::ValueTree node{Ids::plugin};
    std::unique_ptr<LevelMeter> meter;
};

// Changes some of a meter's options and hands them back whole, as the meter's users do.
template <typename Change> void changeOptions(LevelMeter& meter, Change&& change)
{
    auto options = meter.getOptions();
    change(options);
    meter.setOptions(options);
}

// Paints a component and its children into a fresh image over an opaque ground.
inline juce::Image render(juce::Component& component, juce::Colour ground = juce::Colours::black)
{
    juce::Image image(juce::Image::ARGB, std::max(component.getWidth(), 1),
                      std::max(component.getHeight(), 1), true);
    juce::Graphics g(image);
    g.fillAll(ground);
    component.paintEntireComponent(g, false);
    return image;
}

// A part of a meter as the meter shows it: drawn afresh into the meter's image (a test may
// have set what it shows directly) and cut out at the part's bounds.
inline juce::Image render(LevelMeter::Part& part, juce::Colour ground = juce::Colours::black)
{
    part.repaint();
    return render(*part.owner, ground).getClippedImage(part.getBounds()).createCopy();
}

inline bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance &&
           std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

#define EXPECT_COLOUR_NEAR(actual, expected)                                                                 \
    EXPECT_TRUE(widget_test::near((actual), (expected)))                                                     \
        << "actual " << (actual).toDisplayString(true) << " expected " << (expected).toDisplayString(true)
} // namespace widget_test
