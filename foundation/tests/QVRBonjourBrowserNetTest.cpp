/*
 * Runs the browsers against a real Avahi daemon inside the private test network. A child
 * avahi-publish process advertises a service, the daemon passes it on, and the tests poll the
 * browser's table or its recorded events until the expected state appears, because replies arrive
 * at their own pace. Browsing starts before publishing, so a service is seen to arrive and, in two
 * tests, to go once its publisher is stopped. The last test runs in a process of its own with no
 * reachable daemon.
 */
#include <gtest/gtest.h>

#include <net/if.h>

#include <cstdlib>

#include "foundation/QVRBonjourBrowser.h"
#include "foundation/tests/DnsSdTestSupport.h"
#include "testing/AvahiPrograms.h"
#include "testing/TestSupport.h"

using namespace dnssd_test;
using Endpoints = std::set<BonjourDeviceData::Endpoint>;

namespace
{
// The IPv4 endpoints: the daemon also answers AAAA queries with the veth's link-local address.
Endpoints ipv4(const Endpoints& endpoints)
{
    // A colon occurs in every textual IPv6 address and in no IPv4 one, so its absence picks out
    // the IPv4 endpoints.
    Endpoints out;
    for (const auto& e : endpoints)
        if (e.first.find(':') == std::string::npos)
            out.insert(e);
    return out;
}
} // namespace

namespace
{
constexpr uint16_t kPort = 45678;
// The value dns_sd gives its local-only interface index; it is not the index of a real interface.
constexpr uint32_t kLocalOnly = 0xFFFFFFFFu;

class DiscoveryInTestNetwork : public ::testing::Test
{
protected:
    // Static because gtest builds a new fixture object for each test, and a plain member would
    // start at 0 every time. The first object gets the suffix 1000, the next 1001, which with the
    // 28 fixed digits makes an id of 32.
    static inline int counter_ = 0;

    // A skip raised here also keeps the test body from running, so the bodies can rely on the
    // network and on avahi-publish.
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!haveProgram("avahi-publish"))
            GTEST_SKIP() << "avahi-publish (avahi-utils) is not installed";
    }

    // avahi-publish keeps a service registered only while it runs, so stopping the returned
    // program withdraws the service. Each TXT entry is passed as an argument of its own after the
    // port.
    static std::unique_ptr<ChildProgram> publish(const std::string& name, const std::string& type,
                                                 uint16_t port, const std::vector<std::string>& txt)
    {
        std::vector<std::string> args{"avahi-publish", "-s", name, type, std::to_string(port)};
        args.insert(args.end(), txt.begin(), txt.end());
        return std::make_unique<ChildProgram>(args);
    }

    // Each test has its own id, so that no record of an earlier test's service can match.
    const std::string kId = "00112233445566778899AABBCCDD" + std::to_string(1000 + counter_++);

    ::testing::AssertionResult waitForDevice(QVRBonjourBrowser& browser,
                                             const std::function<bool(const BonjourDeviceData&)>& ok)
    {
        // Each poll takes a new copy of the table. The caller's condition is part of the wait
        // because a device can be listed before all its endpoints have arrived.
        if (testing_support::waitUntil(
                [&]
                {
                    const auto devices = browser.getAvailableDevices();
                    const auto it = devices.find(DeviceID::fromString(kId));
                    return it != devices.end() && ok(it->second);
                }))
            return ::testing::AssertionSuccess();
        // The table is read again after the time ran out, so the message can show a later state
        // than the last poll saw.
        std::string table;
        for (const auto& [id, record] : browser.getAvailableDevices())
        {
            table += id.toString() + " " + record.name + ":";
            for (const auto& [address, port] : record.endpoints)
                table += " " + address + "/" + std::to_string(port);
            table += "; ";
        }
        return ::testing::AssertionFailure() << "table: " << table;
    }
};

TEST_F(DiscoveryInTestNetwork, PublishedServiceEntersAndLeavesTheTable)
{
    QVRBonjourBrowser browser;
    // Index 0 asks for every interface, which is why two IPv4 endpoints are expected below.
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    auto publisher =
        publish("Studio", "_TesselMeter._tcp", kPort,
                {"DeviceName=Studio", "DeviceID=" + kId, "Availability=true", "DeviceType=Tessel Meter Pro"});
    ASSERT_TRUE(publisher->started());

    // Seen on loopback (local-only, so 127.0.0.1) and on the veth end with its address.
    const Endpoints both{{"10.77.0.1", kPort}, {"127.0.0.1", kPort}};
    ASSERT_TRUE(
        waitForDevice(browser, [&](const BonjourDeviceData& d) { return ipv4(d.endpoints) == both; }));
    const auto record = browser.getAvailableDevices().at(DeviceID::fromString(kId));
    EXPECT_EQ(record.name, "Studio");
    EXPECT_EQ(record.deviceType, 3);
    EXPECT_TRUE(record.available);

    // The table empties only when the service is gone from both interfaces, as one remaining
    // endpoint would keep the record.
    publisher->stop();
    EXPECT_TRUE(testing_support::waitUntil([&] { return browser.getAvailableDevices().empty(); }));
}

TEST_F(DiscoveryInTestNetwork, BrowsingOneInterfaceSeesOnlyThatInterface)
{
    const uint32_t v0 = if_nametoindex("v0");
    // if_nametoindex() returns 0 for an unknown name, and browsing with 0 would cover all
    // interfaces instead of one.
    ASSERT_NE(v0, 0u);
    QVRBonjourBrowser onVeth;
    QVRBonjourBrowser localOnly;
    ASSERT_TRUE(onVeth.browse("_TesselMeter._tcp", v0));
    ASSERT_TRUE(localOnly.browse("_TesselMeter._tcp", kLocalOnly));
    auto publisher = publish("Booth", "_TesselMeter._tcp", kPort,
                             {"DeviceName=Booth", "DeviceID=" + kId, "Availability=false"});

    ASSERT_TRUE(waitForDevice(onVeth,
                              [](const BonjourDeviceData& d) {
                                  return ipv4(d.endpoints) == Endpoints{{"10.77.0.1", kPort}};
                              }));
    // The endpoints are compared unfiltered here: an IPv6 address, or the veth's, in the
    // local-only table would fail the wait.
    ASSERT_TRUE(waitForDevice(localOnly,
                              [](const BonjourDeviceData& d) {
                                  return d.endpoints == Endpoints{{"127.0.0.1", kPort}};
                              }));
    const auto record = onVeth.getAvailableDevices().at(DeviceID::fromString(kId));
    EXPECT_FALSE(record.available);
    EXPECT_EQ(record.deviceType, 1); // no DeviceType: the first edition
}

TEST_F(DiscoveryInTestNetwork, BrowserReportsAnnounceResolveAddressAndRemoval)
{
    RecordingBrowser browser;
    ASSERT_TRUE(browser.browseFor("_TesselMeterHelper._tcp", kLocalOnly).isSuccess());
    auto publisher = publish("Helper", "_TesselMeterHelper._tcp", 5001, {"DeviceName=Helper"});
    std::vector<std::string> events;
    const auto collectUntil = [&](const std::string& line)
    {
        return testing_support::waitUntil(
            [&]
            {
                // Events are gathered across polls and calls, so lines that arrived while waiting
                // for another one are still there for the checks below.
                auto more = browser.takeEvents();
                events.insert(events.end(), more.begin(), more.end());
                return std::find(events.begin(), events.end(), line) != events.end();
            });
    };
    // The index appears in the events as an unsigned decimal number, 4294967295.
    const std::string index = std::to_string(kLocalOnly);
    ASSERT_TRUE(collectUntil("address+ Helper 127.0.0.1 " + index));
    EXPECT_EQ(events.front(), "discovered Helper");
    // rfind() with position 0 tests for a prefix. What stands between the index and ":5001" is
    // left open, since it depends on the machine.
    EXPECT_NE(std::find_if(events.begin(), events.end(),
                           [&](const std::string& e)
                           {
                               return e.rfind("resolved Helper " + index + " ", 0) == 0 &&
                                      e.find(":5001 DeviceName=Helper") != std::string::npos;
                           }),
              events.end());
    publisher->stop();
    ASSERT_TRUE(collectUntil("removed Helper"));
}

TEST_F(DiscoveryInTestNetwork, WithoutDaemonBrowsingReportsAnErrorAndNothingHangs)
{
    // The bus library keeps the bus address of its first use, so this runs in a fresh
    // process that points the library at a bus that does not exist, as when no daemon runs.
    // The browse is asked for without waiting for the bus; the browsing thread reports that
    // the daemon cannot be reached.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the program again and runs this test from its beginning, SetUp()
    // included, up to this statement. The variable is set before the browser exists, so the first
    // use of the bus sees it. The inner scope destroys the browser before _Exit(), which runs no
    // destructors, so a browsing thread that could not be ended would show up here. The request
    // itself succeeds with code 0, and the error has to follow as the only event.
    EXPECT_EXIT(
        {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessel-bus", 1);
            bool ok = false;
            {
                RecordingBrowser browser;
                const auto result = browser.browseFor("_TesselMeter._tcp", 0);
                const std::string error = "error -65563 DNSServiceError: (kDNSServiceErr_ServiceNotRunning "
                                          "(background daemon not running))";
                ok = result.isSuccess() &&
                     testing_support::waitUntil(
                         [&] { return browser.takeEvents() == std::vector<std::string>{error}; });
                std::fprintf(stderr, "browseFor: %d, reported: %d\n", result.code, int(ok));
            }
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "browseFor: 0, reported: 1");
}
} // namespace
