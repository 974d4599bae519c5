/*
 * Runs the browser against a fake daemon and checks two things: the events it reports, recorded as
 * lines of text, and the daemon operations it starts and leaves running. Most cases push replies
 * in through the feeder without starting the browsing thread, so results can be compared right
 * after each step. takeEvents() empties the record, which lets a case drop the events of its
 * set-up before the step it checks. The last cases call browseFor() to start the thread and then
 * wait for its effects or time its end.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/tests/DnsSdTestSupport.h"
#include "testing/TestSupport.h"

using namespace dnssd_test;
using Events = std::vector<std::string>;

namespace
{
class BonjourBrowserReplies : public ::testing::Test
{
protected:
    // Shared with the fake connection, which the browser takes over, so that a test can still
    // count and refuse operations. The order of the members matters: the browser is built from the
    // state and the feeder from the browser.
    std::shared_ptr<FakeDaemonState> state = std::make_shared<FakeDaemonState>();
    RecordingBrowser browser{std::make_unique<FakeDaemonConnection>(state)};
    ReplyFeeder feed{browser};
    const std::vector<unsigned char> txt = txtBytes({"DeviceName=Studio"});
};

TEST_F(BonjourBrowserReplies, WithdrawingOneOfTwoInterfacesKeepsTheService)
{
    feed.announce("Studio", 4);
    feed.announce("Studio", 5);
    ASSERT_TRUE(feed.resolve("Studio", 4, 50123, txt));
    feed.address("Studio", 4, "192.168.1.20");
    feed.address("Studio", 4, "192.168.1.21");
    feed.address("Studio", 5, "10.0.0.3");
    // Both announcements started a resolve, but only interface 4 got its reply, so there is one
    // look-up against two resolves.
    EXPECT_EQ(state->liveCount(OperationKind::resolve), 2);
    EXPECT_EQ(state->liveCount(OperationKind::lookup), 1);
    browser.takeEvents();

    feed.withdraw("Studio", 4);
    EXPECT_EQ(browser.takeEvents(),
              (Events{"address- Studio 192.168.1.20 4", "address- Studio 192.168.1.21 4"}));
    ASSERT_NE(browser.findService(fullnameOf("Studio")), nullptr);
    // Interface 4 took its own resolve and look-up with it; the resolve left is that of interface
    // 5.
    EXPECT_EQ(state->liveCount(OperationKind::resolve), 1);
    EXPECT_EQ(state->liveCount(OperationKind::lookup), 0);

    feed.withdraw("Studio", 5);
    EXPECT_EQ(browser.takeEvents(), (Events{"removed Studio"}));
    EXPECT_EQ(browser.findService(fullnameOf("Studio")), nullptr);
    EXPECT_EQ(state->liveCount(OperationKind::resolve), 0);
}

TEST_F(BonjourBrowserReplies, DuplicateAnnouncementStartsOneResolve)
{
    feed.announce("Studio", 4);
    feed.announce("Studio", 4);
    EXPECT_EQ(browser.takeEvents(), (Events{"discovered Studio"}));
    // The started count also includes operations that have ended, so it would show a second
    // resolve that replaced the first, where the live count would still be 1.
    EXPECT_EQ(state->startedCount(OperationKind::resolve), 1);
}

TEST_F(BonjourBrowserReplies, TxtChangeIsReportedAndTheRunningLookupGoesOn)
{
    feed.announce("Studio", 4);
    feed.resolve("Studio", 4, 50123, txtBytes({"DeviceName=Studio", "DeviceName=Other"}));
    feed.resolve("Studio", 4, 50124, txtBytes({"DeviceName=Booth", "Availability"}));
    // The first of two equal keys wins, so "Other" does not appear. A key without "=" is listed
    // with an empty value, and the map's order puts Availability before DeviceName although it was
    // sent after it.
    EXPECT_EQ(browser.takeEvents(),
              (Events{"discovered Studio", "resolved Studio 4 host-1.local.:50123 DeviceName=Studio",
                      "resolved Studio 4 host-1.local.:50124 Availability= DeviceName=Booth"}));
    // Two resolve replies have started two look-ups, of which one is live: they don't pile up on
    // an interface.
    EXPECT_EQ(state->startedCount(OperationKind::lookup), 2);
    EXPECT_EQ(state->liveCount(OperationKind::lookup), 1);
}

TEST_F(BonjourBrowserReplies, TimeoutEndsTheLookupSilentlyAndAllowsANewOne)
{
    feed.announce("Studio", 4);
    feed.resolve("Studio", 4, 50123, txt);
    browser.takeEvents();
    feed.timeout("Studio", 4);
    EXPECT_TRUE(browser.takeEvents().empty());
    EXPECT_EQ(state->liveCount(OperationKind::lookup), 0);
    // The same host, port and TXT record as before: a repeated reply is enough to start a look-up
    // when none is running.
    feed.resolve("Studio", 4, 50123, txt);
    EXPECT_EQ(state->liveCount(OperationKind::lookup), 1);
}

// A host's address changes (a DHCP renewal, another network): the look-up goes on and
// reports the new address added and the old one, once its record went, removed. A resolve
// that names another host drops the old host's addresses and looks the new one up.
TEST_F(BonjourBrowserReplies, AnAddressWhoseRecordWentIsRemovedAndANewHostIsLookedUpAfresh)
{
    feed.announce("Studio", 4);
    feed.resolve("Studio", 4, 50123, txt);
    feed.address("Studio", 4, "10.78.0.1");
    browser.takeEvents();

    feed.address("Studio", 4, "10.78.0.5");
    feed.addressGone("Studio", 4, "10.78.0.1");
    feed.addressGone("Studio", 4, "10.78.0.9"); // never known: nothing to report
    EXPECT_EQ(browser.takeEvents(), (Events{"address+ Studio 10.78.0.5 4", "address- Studio 10.78.0.1 4"}));
    EXPECT_EQ(browser.findService(fullnameOf("Studio"))->description_.addresses.at(4),
              (std::set<std::string>{"10.78.0.5"}));
    EXPECT_EQ(state->liveCount(OperationKind::lookup), 1);

    feed.resolve("Studio", 4, 50123, txt, "host-2.local.");
    EXPECT_EQ(browser.takeEvents(), (Events{"address- Studio 10.78.0.5 4",
                                            "resolved Studio 4 host-2.local.:50123 DeviceName=Studio"}));
    // The interface's entry stays, with an empty set; at(4) would throw if it had been dropped
    // along with the addresses.
    EXPECT_TRUE(browser.findService(fullnameOf("Studio"))->description_.addresses.at(4).empty());
    EXPECT_EQ(state->startedCount(OperationKind::lookup), 2);
    EXPECT_EQ(state->liveCount(OperationKind::lookup), 1);
}

TEST_F(BonjourBrowserReplies, AddressReplies)
{
    feed.announce("Studio", 4);
    feed.resolve("Studio", 4, 50123, txt);
    browser.takeEvents();

    feed.address("Studio", 4, "192.168.1.20");
    feed.address("Studio", 4, "192.168.1.20"); // known already: reported again
    feed.address("Studio", 4, "fe80::1");
    feed.address("Studio", 7, "10.1.1.1"); // an interface the service is not on

    sockaddr_un other{};
    other.sun_family = AF_UNIX;
    // An address that is neither IPv4 nor IPv6, given straight to the callback with the service as
    // its context. It is passed over without an event.
    dnssd::getAddrInfoCallBack(nullptr, 0, 4, 0, "host-1.local.", reinterpret_cast<const sockaddr*>(&other),
                               0, browser.findService(fullnameOf("Studio")));
    feed.address("Studio", 4, "1.2.3.4", kDNSServiceErr_NoSuchRecord);

    // Six replies give five events, as the AF_UNIX one leaves none. Errors the browser finds
    // itself have code 0, those of the daemon its own negative code.
    EXPECT_EQ(browser.takeEvents(),
              (Events{"address+ Studio 192.168.1.20 4", "address+ Studio 192.168.1.20 4",
                      "address+ Studio fe80::1 4", "error 0 Interface with id \"7\" not found",
                      "error -65554 DNSServiceError: (kDNSServiceErr_NoSuchRecord)"}));
    EXPECT_EQ(browser.findService(fullnameOf("Studio"))->description_.addresses.at(4),
              (std::set<std::string>{"192.168.1.20", "fe80::1"}));
}

TEST_F(BonjourBrowserReplies, StrayWithdrawalsAreReportedAndChangeNothing)
{
    feed.withdraw("Nobody", 4);
    feed.announce("Studio", 4);
    feed.withdraw("Studio", 9);
    EXPECT_EQ(browser.takeEvents(),
              (Events{"error 0 service with fullname \"" + fullnameOf("Nobody") + "\" not found",
                      "discovered Studio", "error 0 interface with index \"9\" not found"}));
    EXPECT_NE(browser.findService(fullnameOf("Studio")), nullptr);
    // The withdrawal for interface 9 must not stop the resolve running on interface 4.
    EXPECT_EQ(state->liveCount(OperationKind::resolve), 1);
}

TEST_F(BonjourBrowserReplies, FailedResolveIsRetriedByTheNextAnnouncement)
{
    state->refuseWith[OperationKind::resolve] = kDNSServiceErr_NoMemory;
    feed.announce("Studio", 4);
    EXPECT_EQ(browser.takeEvents(),
              (Events{"discovered Studio", "error -65539 DNSServiceError: (kDNSServiceErr_NoMemory)"}));
    // The interface is recorded even though its resolve was refused, so the next announcement
    // finds it known but without a running resolve, and must start one rather than pass it over as
    // a duplicate.
    EXPECT_EQ(browser.findService(fullnameOf("Studio"))->description_.addresses.count(4), 1u);

    state->refuseWith[OperationKind::resolve] = 0;
    feed.announce("Studio", 4);
    EXPECT_EQ(state->liveCount(OperationKind::resolve), 1);
}

TEST_F(BonjourBrowserReplies, ReplyErrorsAreReported)
{
    // The add flag is set, yet the error decides: the name that comes with it must not create a
    // service.
    dnssd::browseReply2(nullptr, kDNSServiceFlagsAdd, 4, kDNSServiceErr_Unknown, "Studio", kType, kDomain,
                        &browser);
    EXPECT_EQ(browser.takeEvents(), (Events{"error -65537 DNSServiceError: (kDNSServiceErr_Unknown)"}));
    EXPECT_EQ(browser.findService(fullnameOf("Studio")), nullptr);
}

TEST_F(BonjourBrowserReplies, SecondBrowseOfOneTypeIsRefused)
{
    EXPECT_TRUE(browser.browseFor("_TesselMeter._tcp", 0).isSuccess());
    // The type alone decides, whatever the interface: any (0), a single one (3) and local only
    // (0xFFFFFFFF) are all refused while the first browse runs.
    for (unsigned int index : {0u, 3u, 0xFFFFFFFFu})
    {
        const auto result = browser.browseFor("_TesselMeter._tcp", index);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.text, "already browsing for service \"_TesselMeter._tcp\"");
    }
    EXPECT_EQ(state->liveCount(OperationKind::browse), 1);
    // Types are compared whole: this one begins with the letters of the type already browsed and
    // is still accepted.
    EXPECT_TRUE(browser.browseFor("_TesselMeterHelper._tcp", 0xFFFFFFFFu).isSuccess());

    state->refuseWith[OperationKind::browse] = kDNSServiceErr_BadParam;
    EXPECT_EQ(browser.browseFor("_Other._tcp", 0).code, kDNSServiceErr_BadParam);
    // The two accepted browses; the one refused by the daemon leaves nothing running.
    EXPECT_EQ(state->liveCount(OperationKind::browse), 2);
}

TEST_F(BonjourBrowserReplies, RepliesRunOnTheBrowsingThread)
{
    ASSERT_TRUE(browser.browseFor("_TesselMeter._tcp", 0).isSuccess()); // starts the thread
    std::thread::id replyThread;
    state->post(
        [&]
        {
            replyThread = std::this_thread::get_id();
            feed.announce("Studio", 4);
        });
    // The posted function writes to locals of this test from the browsing thread, so they are read
    // only after it has run.
    ASSERT_TRUE(testing_support::waitUntil([&] { return state->repliesDone(); }));
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return browser.findService(fullnameOf("Studio")) != nullptr; }));
    EXPECT_NE(replyThread, std::this_thread::get_id());
}

TEST(BonjourBrowserLifetime, WithoutDaemonBrowsingFailsAndTheThreadEnds)
{
    RecordingBrowser browser{std::unique_ptr<dnssd::DaemonConnection>()};
    const auto result = browser.browseFor("_TesselMeter._tcp", 0);
    // Without a connection the caller gets the same code and text as for a daemon that is not
    // running.
    EXPECT_EQ(result.code, -65563);
    EXPECT_EQ(result.text,
              "DNSServiceError: (kDNSServiceErr_ServiceNotRunning (background daemon not running))");
    std::vector<std::string> events;
    ASSERT_TRUE(testing_support::waitUntil(
        [&]
        {
            // Each call empties the browser's record, so what it returns is gathered here;
            // otherwise a successful poll would lose the events to be compared below.
            auto more = browser.takeEvents();
            events.insert(events.end(), more.begin(), more.end());
            return !events.empty();
        }));
    EXPECT_EQ(events, (Events{"error 0 Invalid file descriptor"}));
}

TEST(BonjourBrowserLifetime, DestructionEndsWithinOneWait)
{
    auto state = std::make_shared<FakeDaemonState>();
    // Keeps the thread in its wait for the full time-out, the slowest case for the destructor,
    // which has to let that wait run out.
    state->waitWholeTimeout = true;
    auto browser = std::make_unique<RecordingBrowser>(std::make_unique<FakeDaemonConnection>(state));
    ASSERT_TRUE(browser->browseFor("_TesselMeter._tcp", 0).isSuccess());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // inside its first wait
    const auto start = std::chrono::steady_clock::now();
    browser.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}
} // namespace
