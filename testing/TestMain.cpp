#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

#include "testing/PrivateDisplay.h"
#include "testing/TestSupport.h"
#include "testing/XDesktop.h"

namespace
{
// JUCE installs the X error handler that tolerates a bare Xvfb (no window manager, so
// no WM_PROTOCOLS atom) only when it believes it runs a standalone application. A test
// binary has no application object, so it names a factory that makes none.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce_.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

// The X server of a program that asked for one of its own (PrivateDisplay.h): bare, as
// xvfb-run gives it, and of the size the test runs give theirs. When it cannot start, the
// program has no display and its window tests skip: they never fall back to the shared one.
class OwnDisplay
{
public:
    OwnDisplay() : desktop_(folder_.get(), 1280, 1024, {}, testing_support::XDesktop::WindowManager::none)
    {
        if (desktop_.ready())
            return;
        std::cerr << "test main: no X server of its own (" << desktop_.problem()
                  << "); running without a display" << std::endl;
        ::setenv("DISPLAY", testing_support::kNoDisplay, 1);
    }

private:
    testing_support::TempDirectory folder_;
    testing_support::XDesktop desktop_;
};
} // namespace

int main(int argc, char** argv)
{
    testing_support::useOnlyAPrivateDisplay();
    juce::JUCEApplicationBase::createInstance = &noApplication;
    ::testing::InitGoogleTest(&argc, argv);
    // Before JUCE opens the display; listing the tests needs none.
    std::unique_ptr<OwnDisplay> ownDisplay;
    if (testing_support::ownDisplayRequested() && testing_support::hasDisplay() &&
        !GTEST_FLAG_GET(list_tests))
        ownDisplay = std::make_unique<OwnDisplay>();
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
    const int result = RUN_ALL_TESTS();
    // Gone after JUCE closed its connection to it (the environment's teardown).
    ownDisplay.reset();
    return result;
}
