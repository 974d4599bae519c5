// The helper client's three threads together: the message thread starts and stops it at
// every stage of a connection (checking, connecting, registering, answering), the network
// thread runs the connection and its callbacks, and the helper keeps sending probes and
// track lists. ThreadSanitizer checks the hand-offs; the test checks that every start
// reaches the helper again and that nothing hangs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "plugin/HelperClient.h"
#include "plugin/tests/FakeHelper.h"
#include "testing/TestSupport.h"

using helper_test::FakeHelper;
using helper_test::FakeSession;
using helper_test::track;
using testing_support::pumpUntil;

namespace
{
TEST(HelperClientThreadTest, StartsAndStopsWhileTheHelperTalks)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    const bool launch = sAutomaticallyLaunchHelper.value;
    sAutomaticallyLaunchHelper.value = false;
    // The plug-in test programs keep the helper client off the network unless asked.
    HelperClient::setNetworkEnabled(true);

    FakeSession session;
    session.tracks = {track("Kick", "FFCC3333"), track("Bass", "FF3333CC")};
    FakeHelper fake(DeviceID::createRandom(), session);
    ASSERT_TRUE(fake.start());

    HelperClient client;
    const auto id = PluginID::createRandom();
    client.addPlugin(nullptr, id, "Track");
    ASSERT_TRUE(pumpUntil([&] { return client.isConnected(); }));

    std::atomic<bool> talking{true};
    std::thread helperThread(
        [&]
        {
            uint32_t counter = 0;
            while (talking)
            {
                fake.sendLatencyProbe(counter++, 0);
                if (counter % 8 == 0)
                    fake.sendTracks(
                        {track("Kick", "FFCC3333"), track("Bass " + std::to_string(counter), "FF3333CC")});
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 1100);
    int registrations = fake.registrations();
    for (int cycle = 0; cycle < 6; ++cycle)
    {
        client.removePlugin(id);
        EXPECT_FALSE(client.isStarted());
        client.addPlugin(nullptr, id, "Track");
        // Stop again at a random moment of the check, the connect or the registration.
        pumpUntil([] { return false; }, std::chrono::milliseconds(pause(random)));
    }
    ASSERT_TRUE(pumpUntil([&] { return client.isConnected(); }, std::chrono::milliseconds(3000)));
    ASSERT_TRUE(pumpUntil([&] { return fake.registrations() > registrations; }));
    // Probes are answered on the message thread's next command tick: on a busy machine the
    // last connection may not have answered one yet, so wait while the helper still talks.
    EXPECT_TRUE(pumpUntil([&] { return fake.latencyAnswers() > 0; }));
    talking = false;
    helperThread.join();
    EXPECT_EQ(client.getTracks().front().name, "Kick");
    client.removePlugin(id);
    EXPECT_FALSE(client.isConnected());
    sAutomaticallyLaunchHelper.value = launch;
    HelperClient::setNetworkEnabled(false);
}
} // namespace
