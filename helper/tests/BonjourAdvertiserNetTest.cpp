#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <net/if.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/QVRBonjourBrowser.h"
#include "helper/BonjourAdvertiser.h"
#include "testing/AvahiPrograms.h"
#include "testing/TestSupport.h"

using dnssd_test::outputOf;
using Endpoints = std::set<BonjourDeviceData::Endpoint>;

namespace
{
constexpr uint32_t kLocalOnly = 0xFFFFFFFFu;

std::map<std::string, std::string> txtFor(const std::string& name, const std::string& id)
{
    return {{"DeviceName", name}, {"DeviceID", id}, {"Availability", "true"}, {"DeviceType", "Sprig Meter"}};
}

// The daemon's view through a client no one here wrote: one line per resolved instance.
// Bounded: avahi-browse can wait for ever on a resolve that gets no answer.
std::string avahiBrowse(const std::string& type)
{
    return outputOf("timeout -k 1 5 avahi-browse -rpt " + type + " 2>/dev/null");
}

Endpoints ipv4(const Endpoints& endpoints)
{
    Endpoints out;
    for (const auto& e : endpoints)
        if (e.first.find(':') == std::string::npos)
            out.insert(e);
    return out;
}

class AdvertiserInTestNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    }

    static bool tableHas(QVRBonjourBrowser& browser, const std::string& id, const Endpoints& endpoints)
    {
        return testing_support::waitUntil(
            [&]
            {
                const auto devices = browser.getAvailableDevices();
                const auto it = devices.find(DeviceID::fromString(id));
                return it != devices.end() && ipv4(it->second.endpoints) == endpoints;
            });
    }
};

TEST_F(AdvertiserInTestNetwork, RegistrationAndTxtUpdateAreSeenByAvahiBrowse)
{
    if (!dnssd_test::haveProgram("avahi-browse"))
        GTEST_SKIP() << "avahi-browse (avahi-utils) is not installed";
    dnssd::BonjourAdvertiser advertiser;
    const std::string id = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
    const auto result =
        advertiser.registerService("_TesselMeter._tcp", "TesselMeter", "", 0, 47001, txtFor("Studio", id));
    ASSERT_TRUE(result.isSuccess()) << result.text;
    EXPECT_TRUE(advertiser.isRegistered());
    // Its own records (by its DeviceID): one on each interface, each with the whole TXT record.
    const auto own = [&] { return dnssd_test::browseResolvedIPv4Of("_TesselMeter._tcp", id); };
    const auto ownOn = [&](const std::string& interface, const std::string& address, const std::string& port,
                           const std::string& name)
    {
        for (const auto& record : own())
            if (record.interface == interface && record.address == address && record.port == port &&
                record.name == "TesselMeter" && record.hasTxt("DeviceName=" + name) &&
                record.hasTxt("Availability=true") && record.hasTxt("DeviceType=Sprig Meter"))
                return true;
        return false;
    };
    const auto listing = [] { return dnssd_test::describe(dnssd_test::browseResolved("_TesselMeter._tcp")); };
    EXPECT_TRUE(testing_support::waitUntil(
        [&] {
            return ownOn("lo", "127.0.0.1", "47001", "Studio") && ownOn("v0", "10.77.0.1", "47001", "Studio");
        }))
        << listing();

    const auto update = advertiser.updateTxtRecord(txtFor("Renamed", id));
    ASSERT_TRUE(update.isSuccess()) << update.text;
    EXPECT_TRUE(testing_support::waitUntil([&] { return ownOn("lo", "127.0.0.1", "47001", "Renamed"); }))
        << listing();

    // A second registration replaces the first: one instance, on the new port.
    const auto second =
        advertiser.registerService("_TesselMeter._tcp", "TesselMeter", "", 0, 47002, txtFor("Studio", id));
    ASSERT_TRUE(second.isSuccess()) << second.code << " " << second.text;
    EXPECT_TRUE(testing_support::waitUntil(
        [&]
        {
            const auto records = own();
            bool onNewPort = false;
            for (const auto& record : records)
            {
                if (record.port != "47002")
                    return false;
                onNewPort = true;
            }
            return onNewPort;
        }))
        << listing();
}

// Two registrations of one name asked for at once: each asks from a thread and a daemon
// connection of its own, so either may reach the daemon first. One holds the name, the other
// is renamed "Twin (2)", and each reports the name the daemon shows for its own port.
TEST_F(AdvertiserInTestNetwork, NameTakenOnThisMachineIsRenamed)
{
    if (!dnssd_test::haveProgram("avahi-browse"))
        GTEST_SKIP() << "avahi-browse (avahi-utils) is not installed";
    dnssd::BonjourAdvertiser first;
    dnssd::BonjourAdvertiser second;
    ASSERT_TRUE(
        first.registerService("_TesselMeter._tcp", "Twin", "", 0, 47031, txtFor("A", "1")).isSuccess());
    const auto result = second.registerService("_TesselMeter._tcp", "Twin", "", 0, 47032, txtFor("B", "2"));
    ASSERT_TRUE(result.isSuccess()) << result.text;
    ASSERT_TRUE(testing_support::waitUntil(
        [&]
        {
            first.processReplies();
            second.processReplies();
            return !first.getRegisteredName().empty() && !second.getRegisteredName().empty();
        }));
    const std::set<std::string> names{first.getRegisteredName(), second.getRegisteredName()};
    EXPECT_EQ(names, (std::set<std::string>{"Twin", "Twin (2)"}));

    // The daemon's view, by DeviceID: avahi-browse escapes " (2)".
    const auto browsed = [](const std::string& name)
    { return name == "Twin" ? name : "Twin\\032\\0402\\041"; };
    const auto shown = [](const std::string& id, const std::string& name, const std::string& port)
    {
        for (const auto& record : dnssd_test::browseResolvedIPv4Of("_TesselMeter._tcp", id))
            if (record.name == name && record.port == port)
                return true;
        return false;
    };
    EXPECT_TRUE(testing_support::waitUntil(
        [&]
        {
            return shown("1", browsed(first.getRegisteredName()), "47031") &&
                   shown("2", browsed(second.getRegisteredName()), "47032");
        }))
        << first.getRegisteredName() << " / " << second.getRegisteredName() << "\n"
        << avahiBrowse("_TesselMeter._tcp");
}

// What the daemon answers after the first reply reaches the owner: the name it registered
// (after probing), the conflicts on the way. A conflict the daemon reports in a reply, as
// it does for a name it will not rename by itself, is answered by asking again under the
// next name; the old registration goes.
TEST_F(AdvertiserInTestNetwork, RepliesReportTheRegisteredNameAndAConflictReplyRenames)
{
    if (!dnssd_test::haveProgram("avahi-browse"))
        GTEST_SKIP() << "avahi-browse (avahi-utils) is not installed";
    struct Recording : dnssd::BonjourAdvertiser
    {
        void onAdvertiserRegisteredAsync(const std::string& name) override { registered.push_back(name); }
        void onAdvertiserNameConflictAsync(const std::string& taken, const std::string& next) override
        {
            conflicts.push_back(taken + " -> " + next);
        }
        void onAdvertiserErrorAsync(const dnssd::Result& result) override { errors.push_back(result.text); }
        std::vector<std::string> registered, conflicts, errors;
    };
    Recording twin;
    Recording advertiser;
    const auto pump = [](Recording& a, size_t count)
    {
        return testing_support::waitUntil(
            [&]
            {
                a.processReplies();
                return a.registered.size() >= count;
            });
    };
    // The twin holds "Solo" before the advertiser asks for it: two clients asking at once race
    // in the daemon, and either may win.
    ASSERT_TRUE(
        twin.registerService("_TesselMeter._tcp", "Solo", "", 0, 47041, txtFor("T", "1")).isSuccess());
    ASSERT_TRUE(pump(twin, 1));
    ASSERT_TRUE(
        advertiser.registerService("_TesselMeter._tcp", "Solo", "", 0, 47042, txtFor("A", "2")).isSuccess());
    ASSERT_TRUE(pump(advertiser, 1));
    EXPECT_EQ(twin.registered, std::vector<std::string>{"Solo"});
    EXPECT_EQ(advertiser.conflicts, std::vector<std::string>{"Solo -> Solo (2)"});
    EXPECT_EQ(advertiser.registered, std::vector<std::string>{"Solo (2)"});
    EXPECT_EQ(advertiser.getRegisteredName(), "Solo (2)");

    // The daemon reports a conflict on "Solo (2)": the next name is asked for.
    dnssd::registerServiceCallBack(nullptr, 0, kDNSServiceErr_NameConflict, "Solo (2)", "_TesselMeter._tcp.",
                                   "local.", &advertiser);
    EXPECT_EQ(advertiser.conflicts.back(), "Solo (2) -> Solo (3)");
    ASSERT_TRUE(pump(advertiser, 2));
    EXPECT_EQ(advertiser.registered.back(), "Solo (3)");
    EXPECT_TRUE(advertiser.errors.empty());
    EXPECT_TRUE(testing_support::waitUntil(
        [&]
        {
            const auto text = avahiBrowse("_TesselMeter._tcp");
            return text.find(";Solo\\032\\0403\\041;") != std::string::npos &&
                   text.find(";Solo\\032\\0402\\041;") == std::string::npos;
        }))
        << avahiBrowse("_TesselMeter._tcp");

    // Any other error in a reply withdraws the registration.
    dnssd::registerServiceCallBack(nullptr, 0, kDNSServiceErr_Unknown, "Solo (3)", "_TesselMeter._tcp.",
                                   "local.", &advertiser);
    EXPECT_EQ(advertiser.errors.size(), 1u);
    EXPECT_FALSE(advertiser.isRegistered());
}

TEST_F(AdvertiserInTestNetwork, LocalOnlyAndInterfaceRegistrationsAreFoundWhereTheyLive)
{
    const uint32_t v0 = if_nametoindex("v0");
    ASSERT_NE(v0, 0u);
    const std::string helperId = "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF";
    const std::string vethId = "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF";

    QVRBonjourBrowser localOnly;
    QVRBonjourBrowser onVeth;
    QVRBonjourBrowser everywhere;
    ASSERT_TRUE(localOnly.browse("_TesselMeterHelper._tcp", kLocalOnly));
    ASSERT_TRUE(onVeth.browse("_TesselMeterHelper._tcp", v0));
    ASSERT_TRUE(everywhere.browse("_TesselMeterHelper._tcp", 0));

    dnssd::BonjourAdvertiser helper;
    dnssd::BonjourAdvertiser veth;
    ASSERT_TRUE(helper
                    .registerService("_TesselMeterHelper._tcp", "TesselMeterHelper", "", kLocalOnly, 47010,
                                     txtFor("Helper", helperId))
                    .isSuccess());
    ASSERT_TRUE(veth.registerService("_TesselMeterHelper._tcp", "Veth", "", v0, 47011, txtFor("Veth", vethId))
                    .isSuccess());

    EXPECT_TRUE(tableHas(localOnly, helperId, {{"127.0.0.1", 47010}}));
    EXPECT_TRUE(tableHas(onVeth, vethId, {{"10.77.0.1", 47011}}));
    EXPECT_TRUE(tableHas(everywhere, helperId, {{"127.0.0.1", 47010}}));
    EXPECT_TRUE(tableHas(everywhere, vethId, {{"10.77.0.1", 47011}}));
    // By now each browser has seen what its interface carries; nothing of the other one.
    EXPECT_EQ(localOnly.getAvailableDevices().count(DeviceID::fromString(vethId)), 0u);
    EXPECT_EQ(onVeth.getAvailableDevices().count(DeviceID::fromString(helperId)), 0u);

    helper.unregisterService();
    EXPECT_FALSE(helper.isRegistered());
    EXPECT_TRUE(testing_support::waitUntil([&] { return localOnly.getAvailableDevices().empty(); }));
    EXPECT_TRUE(testing_support::waitUntil(
        [&] { return everywhere.getAvailableDevices().count(DeviceID::fromString(helperId)) == 0; }));
    EXPECT_EQ(everywhere.getAvailableDevices().count(DeviceID::fromString(vethId)), 1u);
}

TEST_F(AdvertiserInTestNetwork, WithoutDaemonRegistrationIsReportedAndNothingWaits)
{
    // The bus library keeps the bus address of its first use: a fresh process points it at
    // a bus that does not exist, as when no daemon runs. The request is made without waiting
    // for the bus; the owner hears that the daemon cannot be reached from processReplies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessel-bus", 1);
            struct Recording : dnssd::BonjourAdvertiser
            {
                void onAdvertiserErrorAsync(const dnssd::Result& result) override
                {
                    errors.push_back(result);
                }
                std::vector<dnssd::Result> errors;
            } advertiser;
            const auto result = advertiser.registerService("_TesselMeter._tcp", "TesselMeter", "", 0, 47020,
                                                           txtFor("X", "0"));
            const bool reported = testing_support::waitUntil(
                [&]
                {
                    advertiser.processReplies();
                    return !advertiser.errors.empty();
                });
            std::fprintf(stderr, "registerService: %d; reported: %d %s\n", result.code,
                         reported ? advertiser.errors.front().code : 0,
                         reported ? advertiser.errors.front().text.c_str() : "");
            std::_Exit(result.isSuccess() && reported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "registerService: 0; reported: -65563 DNSServiceError: \\(kDNSServiceErr_ServiceNotRunning");
}

// Every process that registers or browses is a host's process too (the plug-in does both):
// nothing of Avahi's may reach the host's log. Avahi's dns_sd compatibility library writes
// "*** WARNING *** The program ... uses the Apple Bonjour compatibility layer of Avahi" (and a
// line per call it lacks) to standard error unless AVAHI_COMPAT_NOWARN is set, which a
// user's machine does not set: this fresh process drops it, should a test network set it.
TEST_F(AdvertiserInTestNetwork, RegisteringAndBrowsingWriteNothingToStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("AVAHI_COMPAT_NOWARN");
            const std::string id = "D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF";
            QVRBonjourBrowser browser;
            dnssd::BonjourAdvertiser advertiser;
            const bool found =
                browser.browse("_TesselMeterHelper._tcp", kLocalOnly) &&
                advertiser
                    .registerService("_TesselMeterHelper._tcp", "Quiet", "", kLocalOnly, 47050,
                                     txtFor("Quiet", id))
                    .isSuccess() &&
                testing_support::waitUntil(
                    [&]
                    {
                        advertiser.processReplies();
                        return browser.getAvailableDevices().count(DeviceID::fromString(id)) == 1;
                    });
            std::fprintf(stderr, "found: %d\n", int(found));
            std::_Exit(found ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("found: 1"), ::testing::Not(::testing::HasSubstr("WARNING")),
                         ::testing::Not(::testing::HasSubstr("Avahi"))));
}
} // namespace
