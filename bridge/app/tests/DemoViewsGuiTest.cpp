/*
 * Shows the running demo in real meter views and checks that the picture changes with time. The
 * fixture starts the runner on a template before a test builds its view on that same template.
 * expectMovingPictures() then takes two snapshots while the message loop runs, writes both as PNG
 * files and counts the points that differ.
 */
#include <gtest/gtest.h>

#include "bridge/app/DemoRunner.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/UniversalMeterViewComponent.h"
#include "bridge/views/tests/ViewTestSupport.h"

using namespace std::chrono_literals;

namespace
{
// The demo as the engineer sees it: a template fed by the runner, shown by a real view in a
// window under the X server.
struct DemoViewFixture : ::testing::Test
{
    DemoViewFixture()
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
        runner.start(demo);
    }
    // Stops the runner while the template it feeds still exists.
    ~DemoViewFixture() override { runner.stop(); }

    // Two pictures a second apart: the demo's levels move, so they differ.
    void expectMovingPictures(juce::Component& view, const juce::String& name)
    {
        view_test::TestWindow window(1200, 700);
        window.addAndMakeVisible(view);
        view.setBounds(window.getLocalBounds());
        window.show();
        // The first wait gives the window time to appear and the meters time to receive levels.
        testing_support::pumpFor(1000ms);
        const auto first = window.createComponentSnapshot(window.getLocalBounds());
        testing_support::pumpFor(1000ms);
        const auto second = window.createComponentSnapshot(window.getLocalBounds());
        view_test::writePng(first, name + "-1.png");
        view_test::writePng(second, name + "-2.png");

        int changed = 0;
        // Looks at every second point both ways: a 1200 by 700 picture gives 600 * 350 = 210,000
        // points, of which more than 100 must differ.
        for (int y = 0; y < first.getHeight(); y += 2)
            for (int x = 0; x < first.getWidth(); x += 2)
                if (first.getPixelAt(x, y) != second.getPixelAt(x, y))
                    ++changed;
        EXPECT_GT(changed, 100) << "the meters moved between the two pictures";
        // The view belongs to the caller and outlives this window, so it is taken out before the
        // window goes.
        window.removeChildComponent(&view);
    }

    model_test::SettingsFile settingsFile;
    ConfigurationTemplate demo{nullptr, ".qvrtmp", settingsFile.settings};
    DemoRunner runner{settingsFile.settings};
    MeterDisplayScaler scaler;
};
} // namespace

TEST_F(DemoViewFixture, theSystemViewShowsTheDemoSystemsMoving)
{
    if (!view_test::haveDisplay())
        GTEST_SKIP() << "needs an X server";
    DeviceMeterViewComponent view(scaler, nullptr, demo);
    expectMovingPictures(view, "demo-system-view");
}

TEST_F(DemoViewFixture, theUniverseViewShowsTheDemoPluginsMoving)
{
    if (!view_test::haveDisplay())
        GTEST_SKIP() << "needs an X server";
    UniversalMeterViewComponent view(nullptr, demo, scaler);
    expectMovingPictures(view, "demo-universe-view");
}
