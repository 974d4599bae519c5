#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/QVRBonjourBrowser.h"
#include "foundation/tests/DnsSdTestSupport.h"
#include "testing/TestSupport.h"

using namespace dnssd_test;

namespace
{
std::string idText(int n)
{
    char text[33];
    std::snprintf(text, sizeof text, "%032X", n);
    return text;
}

// Replies arrive on the browsing thread while other threads copy the table and browse:
// the table's lock and the browser's lock must keep every reader consistent.
TEST(DiscoveredSystemsThreads, RepliesOnTheBrowsingThreadWhileOthersReadAndBrowse)
{
    auto state = std::make_shared<FakeDaemonState>();
    QVRBonjourBrowser browser{std::make_unique<FakeDaemonConnection>(state)};
    ReplyFeeder feed{browser};
    constexpr int kSystems = 40;
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));

    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            while (!done)
            {
                for (const auto& [id, record] : browser.getAvailableDevices())
                    EXPECT_FALSE(record.endpoints.empty()) << id.toString();
            }
        });
    std::thread browsing(
        [&]
        {
            for (int n = 0; n < 20; ++n)
                EXPECT_TRUE(browser.browseFor("_Type" + std::to_string(n) + "._tcp", 0).isSuccess());
        });

    for (int n = 0; n < kSystems; ++n)
    {
        state->post(
            [&feed, n]
            {
                const std::string name = "S" + std::to_string(n);
                feed.announce(name, 4);
                feed.resolve(name, 4, uint16_t(1000 + n),
                             txtBytes({"DeviceName=" + name, "DeviceID=" + idText(n), "Availability=true"}));
                feed.address(name, 4, "10.0.0." + std::to_string(n + 1));
                if (n % 2 == 0)
                    feed.withdraw(name, 4);
            });
    }
    ASSERT_TRUE(testing_support::waitUntil([&] { return state->repliesDone(); }));
    // Replies leave the queue together and then run one by one: the table has the right size
    // already while the last even system waits for its withdrawal and the last odd one for
    // its turn. Wait for exactly the odd ones.
    const auto onlyTheOddOnes = [&]
    {
        const auto devices = browser.getAvailableDevices();
        if (devices.size() != kSystems / 2)
            return false;
        for (int n = 1; n < kSystems; n += 2)
            if (devices.count(DeviceID::fromString(idText(n))) == 0)
                return false;
        return true;
    };
    ASSERT_TRUE(testing_support::waitUntil(onlyTheOddOnes));
    done = true;
    reader.join();
    browsing.join();

    const auto devices = browser.getAvailableDevices();
    for (int n = 1; n < kSystems; n += 2)
    {
        const BonjourDeviceData expected{
            "S" + std::to_string(n), 1, true, {{"10.0.0." + std::to_string(n + 1), uint16_t(1000 + n)}}};
        EXPECT_EQ(devices.at(DeviceID::fromString(idText(n))), expected);
    }
    EXPECT_EQ(state->liveCount(OperationKind::browse), 21);
}

// Destroying the table while replies still arrive must end the thread before the table goes.
TEST(DiscoveredSystemsThreads, DestructionWhileRepliesArrive)
{
    auto state = std::make_shared<FakeDaemonState>();
    for (int round = 0; round < 5; ++round)
    {
        auto browser = std::make_unique<QVRBonjourBrowser>(std::make_unique<FakeDaemonConnection>(state));
        auto* raw = browser.get();
        ASSERT_TRUE(browser->browse("_TesselMeter._tcp", 0));
        for (int n = 0; n < 20; ++n)
        {
            state->post(
                [raw, n]
                {
                    ReplyFeeder feed{*raw};
                    const std::string name = "S" + std::to_string(n);
                    feed.announce(name, 4);
                    feed.resolve(name, 4, 1000,
                                 txtBytes({"DeviceName=" + name, "DeviceID=" + idText(n), "Availability=1"}));
                    feed.address(name, 4, "10.0.0.1");
                });
        }
        browser.reset();
        // What the thread did not run stays queued for no one.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->replies.clear();
    }
}
} // namespace
