#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "testing/PrivateDisplay.h"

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
} // namespace

int main(int argc, char** argv)
{
    testing_support::useOnlyAPrivateDisplay();
    juce::JUCEApplicationBase::createInstance = &noApplication;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
    return RUN_ALL_TESTS();
}
