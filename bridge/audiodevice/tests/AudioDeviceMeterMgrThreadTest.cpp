/*
 * Runs the churn body shared with the JACK tests.
 */
#include <gtest/gtest.h>

#include "bridge/audiodevice/tests/ManagerStressBodies.h"

TEST(AudioDeviceMeterMgrThreads, SourcesAndSetUpsChangeWhileJackRuns)
{
    testing_support::managerChurnOnJack();
}
