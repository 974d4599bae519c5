#pragma once

// Rigs for the strips' tests: a configuration over a real settings file, the view's scale,
// a window that is the drag container and pop-up holder the views will be, snapshots and
// real mouse clicks through the X server (under Xvfb).

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/MeterDisplayScaler.h"
#include "display/ModalBackgroundHolder.h"
#include "display/QVRColours.h"
#include "metering/MeterTypes.h"
#include "testing/PrivateDisplay.h"
#include "testing/Snapshot.h"
#include "testing/TestSupport.h"
#include "testing/XDriver.h"

namespace view_test
{
using model_test::ModelRig;

struct ViewRig : ModelRig
{
    ViewRig()
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
    }

    // A plug-in of a system (made when missing) with its channel format.
    Plugin* plugin(int device, int plugin, const std::string& name,
                   AudioChannelSetFormat format = kFormat_Stereo)
    {
        if (config.getDevice(deviceId(device)) == nullptr)
            config.addDevice(deviceId(device), "System " + std::to_string(device));
        auto* p = addPlugin(device, plugin, name);
        p->setAudioChannelSetFormat(format);
        return p;
    }

    // As one received meter message: level and peak of every channel, meter type 2 (the
    // default "BallisticsType").
    static void feed(Plugin& plugin, std::initializer_list<float> levels)
    {
        int ch = 0;
        for (float level : levels)
        {
            plugin.getLevelSource()->setLevels(0.02f, ch, level, level, MeterTypes::kSamplePeak);
            ++ch;
        }
    }

    MeterDisplayScaler scaler;
};

// The top-level component a view is: drag container and holder of the pop-ups' background.
class TestWindow : public juce::Component, public juce::DragAndDropContainer, public ModalBackgroundHolder
{
public:
    explicit TestWindow(int w, int h)
    {
        addChildComponent(modalBackground);
        setSize(w, h);
    }
    ~TestWindow() override
    {
        if (isOnDesktop())
            removeFromDesktop();
    }

    void show()
    {
        setOpaque(true);
        addToDesktop(0);
        setTopLeftPosition(0, 0);
        setVisible(true);
        toFront(true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(QVRColours::sBackgroundColour); }
    void resized() override { modalBackground.setBounds(getLocalBounds()); }
};

// Through the shared snapshot writer ("widget-snapshots" beside the test binary).
inline void writePng(const juce::Image& image, const juce::String& name)
{
    ASSERT_TRUE(testing_support::writeSnapshot(image, name));
}

using namespace std::chrono_literals;
using testing_support::pumpFor;

// Real clicks, keys and drags at the strips' places on the screen (no window manager).
inline const testing_support::XDriver xdriver{{}, testing_support::XDriver::Focus::direct};

inline bool haveDisplay()
{
    return testing_support::hasDisplay();
}
} // namespace view_test
