/*
 * Runs the shared JACK churn body as its own test.
 */
#include <gtest/gtest.h>

#include "bridge/audiodevice/tests/JackStressBodies.h"

TEST(AudioDeviceSourceThreads, SourcesComeAndGoWhileJackRuns)
{
    testing_support::sourceChurnOnJack();
}
