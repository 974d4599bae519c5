/*
 * Checks that starting discovery passes the service type and interface on to the browser, reports
 * whether browsing began, and sends wake-up datagrams only when the process-wide switch is on. A
 * recording browser stands in for the real one and returns a preset result, while a scoped guard
 * sets the switch for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/DiscoveryStart.h"
#include "testing/TestSupport.h"

namespace
{
class RecordingBrowser : public IQVRBonjourBrowser
{
public:
    explicit RecordingBrowser(bool succeeds) : succeeds_(succeeds) {}
    bool browse(const std::string& type, unsigned int interfaceIndex) override
    {
        browsed.push_back({type, interfaceIndex});
        return succeeds_;
    }
    std::map<DeviceID, BonjourDeviceData> getAvailableDevices() override { return {}; }

    std::vector<std::pair<std::string, unsigned int>> browsed;

private:
    bool succeeds_;
};

// Restores the process's switch when the test ends.
struct WakeUpSwitch
{
    // The old value is saved before the body overwrites it, and the destructor puts it back even
    // when a failed assertion leaves the test early.
    explicit WakeUpSwitch(bool on) : before(qvr::discoveryWakesLocalNetwork.load())
    {
        qvr::discoveryWakesLocalNetwork = on;
    }
    ~WakeUpSwitch() { qvr::discoveryWakesLocalNetwork = before; }
    bool before;
};
} // namespace

TEST(DiscoveryStartTest, BrowsesForTheTypeOnTheInterfaceAndReportsTheOutcome)
{
    const WakeUpSwitch off(false);
    for (const bool succeeds : {true, false})
    {
        RecordingBrowser browser(succeeds);
        const auto started = qvr::startDiscovery(&browser, "_tessel._tcp", 7, "DiscoveryStartTest");
        EXPECT_EQ(started.browsing, succeeds);
        EXPECT_FALSE(started.datagramsSent.has_value());
        ASSERT_EQ(browser.browsed.size(), 1u);
        EXPECT_EQ(browser.browsed[0].first, "_tessel._tcp");
        EXPECT_EQ(browser.browsed[0].second, 7u);
    }
    // Without a browser the call must still return, reporting that nothing is being browsed.
    EXPECT_FALSE(qvr::startDiscovery(nullptr, "_tessel._tcp", 0, "DiscoveryStartTest").browsing);
}

// The wake-up goes out before the browse when it is on; it reaches real interfaces, so only
// inside the private test network.
TEST(DiscoveryStartTest, WakesTheLocalNetworkWhenSwitchedOn)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "sends datagrams: needs the private test network (scripts/netns-run.sh)";
    const WakeUpSwitch on(true);
    RecordingBrowser browser(true);
    const auto started = qvr::startDiscovery(&browser, "_tessel._tcp", 0, "DiscoveryStartTest");
    // Must hold before the value is read below, as an empty optional has none.
    ASSERT_TRUE(started.datagramsSent.has_value());
    // Zero is accepted, since the number sent is not fixed by the test; a present value is what
    // sets this case apart from the switched-off one.
    EXPECT_GE(*started.datagramsSent, 0);
    EXPECT_TRUE(started.browsing);
}
