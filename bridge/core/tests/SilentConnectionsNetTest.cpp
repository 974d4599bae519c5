// The client manager beside plug-in systems whose data stops coming: the levels of a system
// that stopped sending fall to the floor after a second in a plain configuration; a connection
// that stays up but carries nothing any more (a network dropping every packet with its links
// up) is dropped and made again; a system quiet by right (no instances, nothing to stream, or
// a peer that answers no latency probe) keeps its connection.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "testing/FakePluginSystem.h"
#include "testing/TestSupport.h"

using namespace mgr_test;
using testing_support::FakePluginSystem;

namespace
{
using Clock = std::chrono::steady_clock;

// A port on loopback that answers no connection attempt: its listener's queue is full (one
// connection that is never accepted), so the kernel drops every further SYN, as a network
// that drops everything would.
class UnansweringPort
{
public:
    // On a loopback address (in host byte order).
    explicit UnansweringPort(uint32_t loopbackAddress = INADDR_LOOPBACK)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(loopbackAddress);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~UnansweringPort()
    {
        ::close(filler_);
        ::close(listener_);
    }
    UnansweringPort(const UnansweringPort&) = delete;
    UnansweringPort& operator=(const UnansweringPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
};

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class SilentConnectionsNetTest : public ::testing::Test
{
protected:
    ~SilentConnectionsNetTest() override
    {
        mgr.setConfiguration(nullptr);
        mgr.stop();
    }

    std::unique_ptr<FakePluginSystem> startSystem(size_t instances, bool streams, bool answersProbes)
    {
        FakePluginSystem::Options options;
        options.name = "Studio A";
        options.answerLatencyChecks = answersProbes;
        auto system = std::make_unique<FakePluginSystem>(std::move(options));
        std::vector<FakePluginSystem::Instance> tracks(instances);
        for (size_t i = 0; i < tracks.size(); ++i)
            tracks[i].name = "Track " + std::to_string(i + 1);
        system->setInstances(tracks);
        system->setMeterLevel(-20.0f);
        if (streams)
            system->startMeterData(std::chrono::milliseconds(10));
        advertiseAt(*system, system->port());
        config.addDevice(system->id(), "");
        mgr.start();
        mgr.setConfiguration(&config);
        return system;
    }

    // The system as its machine serves it at a new address: the same id and instances, metering
    // at -12 dBFS.
    static std::unique_ptr<FakePluginSystem> movedTo(const FakePluginSystem& system,
                                                     const std::string& address)
    {
        FakePluginSystem::Options options;
        options.id = system.id();
        options.name = "Studio A";
        options.answerLatencyChecks = true;
        options.address = address;
        auto moved = std::make_unique<FakePluginSystem>(std::move(options));
        moved->setInstances(system.instances());
        moved->setMeterLevel(-12.0f);
        moved->startMeterData(std::chrono::milliseconds(10));
        return moved;
    }

    void advertiseAt(const FakePluginSystem& system, uint16_t port)
    {
        std::lock_guard<std::mutex> lock(table->mutex);
        table->devices[system.id()] = BonjourDeviceData{"Studio A", 4, true, {{system.address(), port}}};
    }

    // Every instance of the system shows the level at the bridge.
    bool shows(const FakePluginSystem& system, float dB)
    {
        const auto instances = system.instances();
        for (const auto& instance : instances)
        {
            auto* plugin = config.getPlugin(instance.id);
            if (plugin == nullptr || std::abs(plugin->getLevelSource()->getLevel(0, 2) - dB) > 0.01f)
                return false;
        }
        return !instances.empty();
    }

    bool connectedTo(const FakePluginSystem& system) const
    {
        const auto ids = mgr.getConnectedDevices();
        return std::find(ids.begin(), ids.end(), system.id()) != ids.end();
    }

    void pumpFor(std::chrono::milliseconds time)
    {
        pumpUntil(
            mgr, [] { return false; }, time);
    }

    model_test::SettingsFile settingsFile;
    std::shared_ptr<FakeBrowser::Table> table = std::make_shared<FakeBrowser::Table>();
    Configuration config{nullptr, ".qvrcfg", settingsFile.settings};
    BridgeClientMgr mgr{settingsFile.settings,
                        [table = table] { return std::make_unique<FakeBrowser>(table); }};
};

// A plain (not a template) configuration: levels that stop coming are at the floor a second
// after the last one, not before, and the next ones lift them again.
TEST_F(SilentConnectionsNetTest, levelsThatStopComingFallToTheFloorAfterASecondInAPlainConfiguration)
{
    auto system = startSystem(2, true, true);
    ASSERT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -20.0f); }, 10s));

    system->stopMeterData();
    const auto stopped = Clock::now();
    pumpFor(800ms);
    EXPECT_TRUE(shows(*system, -20.0f)) << "fell before a second had passed";
    ASSERT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -100.0f); }, 3s))
        << "the last levels stay shown";
    const auto floorMs = millisecondsSince(stopped);
    std::cout << "at the floor " << floorMs << " ms after the last meter message" << std::endl;
    EXPECT_LE(floorMs, 1300);

    system->setMeterLevel(-12.0f);
    system->startMeterData(std::chrono::milliseconds(10));
    EXPECT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -12.0f); }, 3s));
    EXPECT_EQ(system->acceptedCount(), 1u) << "a system that stopped streaming keeps its connection";
}

// Which quiet connection is given up: the one of a system that answered probes and then sends
// nothing at all; not one quiet by right, nor one of a peer that never answers a probe.
TEST_F(SilentConnectionsNetTest, aSilentConnectionIsMadeAgainAndOneQuietByRightIsKept)
{
    struct Case
    {
        const char* what;
        size_t instances;
        bool streams;
        bool answersProbes;
        bool freezes; // the connection carries nothing from some moment on
        bool remade;
    };
    const Case cases[] = {
        {"a streaming system whose connection carries nothing any more", 2, true, true, true, true},
        {"a system without instances", 0, false, true, false, false},
        {"a system with nothing to stream", 2, false, true, false, false},
        {"a quiet peer that answers no probe", 2, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BridgeClientMgr::ConnectionTimes times;
        times.quiet = 100ms;
        times.silent = 400ms;
        times.retryBase = 100ms;
        mgr.setConnectionTimes(times);
        auto system = startSystem(c.instances, c.streams, c.answersProbes);
        ASSERT_TRUE(pumpUntil(
            mgr, [&] { return connectedTo(*system) && system->meterBridgeCount() == 1; }, 10s));
        if (c.streams)
        {
            ASSERT_TRUE(pumpUntil(
                mgr, [&] { return shows(*system, -20.0f); }, 10s));
        }

        const auto from = Clock::now();
        if (c.freezes)
            system->freezeBridges();
        if (c.remade)
        {
            ASSERT_TRUE(pumpUntil(
                mgr, [&] { return system->acceptedCount() >= 2; }, 5s))
                << "the silent connection was kept";
            const auto remadeMs = millisecondsSince(from);
            ASSERT_TRUE(pumpUntil(
                mgr, [&] { return shows(*system, -20.0f) && connectedTo(*system); }, 5s));
            std::cout << "remade " << remadeMs << " ms after the connection fell silent" << std::endl;
            EXPECT_GE(remadeMs, 400);
        }
        else
        {
            pumpFor(1500ms); // more than three times the silence allowed
            EXPECT_EQ(system->acceptedCount(), 1u) << "a connection quiet by right was given up";
            EXPECT_TRUE(connectedTo(*system));
            const auto probes = system->received<SystemLatencyCheck>().size();
            // Probed while quiet; a peer that never answered is probed once, at its handshake.
            if (c.answersProbes)
            {
                EXPECT_GE(probes, 5u);
            }
            else
            {
                EXPECT_EQ(probes, 1u);
            }
        }
        mgr.setConfiguration(nullptr);
        mgr.stop();
        config.removeDevice(system->id());
        std::lock_guard<std::mutex> lock(table->mutex);
        table->devices.clear();
    }
}

// A network between bridge and system that drops everything: the silent connection is given
// up, and the attempts to connect again fail as such a network makes them fail, unanswered
// (given up after their connect time) or at once with no route to the system (a partition
// that drops address resolution too ends connects so, and the bridge may see that before the
// connect time is up). None counts as a failure of the system's: its strips stay (at the
// floor), it is tried again at a steady pace and meters again soon after it is reachable.
enum class Unreachable
{
    Unanswered,
    NoRoute,
};

// New connections to a port answered with "no route to host" (nftables in the test network's
// own namespace; the connection already made is left as it is). Rejects nothing when it
// could not be set up.
class UnroutedPort
{
public:
    explicit UnroutedPort(uint16_t port) : table_("tessel_unrouted_" + std::to_string(::getpid()))
    {
        if (!testing_support::insideTestNetwork())
            return;
        const auto rule = "tcp dport " + std::to_string(port) +
                          " 'tcp flags & (syn | ack) == syn' reject with icmpx type host-unreachable";
        set_ = run("add table inet " + table_) &&
               run("add chain inet " + table_ + " out '{ type filter hook output priority 0; }'") &&
               run("add rule inet " + table_ + " out " + rule);
    }
    ~UnroutedPort() { run("delete table inet " + table_); }
    UnroutedPort(const UnroutedPort&) = delete;
    UnroutedPort& operator=(const UnroutedPort&) = delete;

    bool isSet() const { return set_; }

private:
    static bool run(const std::string& arguments)
    {
        return std::system(("nft " + arguments + " 2>/dev/null").c_str()) == 0;
    }

    std::string table_;
    bool set_ = false;
};

class UnreachableAfterSilenceNetTest : public SilentConnectionsNetTest,
                                       public ::testing::WithParamInterface<Unreachable>
{
};

TEST_P(UnreachableAfterSilenceNetTest,
       aSystemUnreachableAfterItsConnectionFellSilentKeepsItsPluginsAndMetersSoonAfter)
{
    BridgeClientMgr::ConnectionTimes times;
    times.quiet = 100ms;
    times.silent = 400ms;
    // The refusal comes about a second into a connect; given longer, the connect meets it.
    times.connect = GetParam() == Unreachable::Unanswered ? 300ms : 3000ms;
    times.retryBase = 100ms;
    mgr.setConnectionTimes(times);
    UnansweringPort unanswering;
    ASSERT_NE(unanswering.port(), 0);
    auto system = startSystem(2, true, true);
    ASSERT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -20.0f); }, 10s));

    std::unique_ptr<UnroutedPort> unrouted;
    if (GetParam() == Unreachable::Unanswered)
        advertiseAt(*system, unanswering.port());
    else
    {
        unrouted = std::make_unique<UnroutedPort>(system->port());
        if (!unrouted->isSet())
            GTEST_SKIP() << "needs nftables in a private test network (scripts/netns-run.sh)";
    }
    system->freezeBridges();
    const auto cut = Clock::now();
    bool kept = true;
    ASSERT_FALSE(pumpUntil(
        mgr,
        [&]
        {
            for (const auto& instance : system->instances())
                kept = kept && config.getPlugin(instance.id) != nullptr;
            return !kept || system->acceptedCount() > 1;
        },
        GetParam() == Unreachable::Unanswered ? 3s : 5s))
        << "kept " << kept << ", connections " << system->acceptedCount();
    EXPECT_TRUE(shows(*system, -100.0f)) << "the last levels stay shown";

    advertiseAt(*system, system->port());
    unrouted.reset();
    const auto back = Clock::now();
    ASSERT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -20.0f); }, 10s));
    const auto backMs = millisecondsSince(back);
    std::cout << "metering again " << backMs << " ms after the system was reachable (unreachable for "
              << millisecondsSince(cut) - backMs << " ms)" << std::endl;
    EXPECT_LE(backMs, GetParam() == Unreachable::Unanswered ? 1500 : 3500);
}

INSTANTIATE_TEST_SUITE_P(Ways, UnreachableAfterSilenceNetTest,
                         ::testing::Values(Unreachable::Unanswered, Unreachable::NoRoute),
                         [](const auto& info)
                         { return info.param == Unreachable::Unanswered ? "Unanswered" : "NoRoute"; });
// The system's machine takes another address while the bridge meters it: the connection to
// the old one carries nothing any more, and the system is advertised at the new address,
// the old one gone from the list or still listed for a while (the daemons' caches keep it a
// few seconds; nothing answers there). The bridge gives the old connection up and meters the
// system at its new address within 3 s (it kept trying the address it knew for 30 s).
TEST_F(SilentConnectionsNetTest, aSystemAdvertisedAtItsMachinesNewAddressIsMeteredThereSoon)
{
    UnansweringPort unanswering;
    ASSERT_NE(unanswering.port(), 0);
    for (const bool oldStillListed : {false, true})
    {
        SCOPED_TRACE(oldStillListed ? "the old address still listed" : "the old address gone");
        auto system = startSystem(2, true, true);
        ASSERT_TRUE(pumpUntil(
            mgr, [&] { return shows(*system, -20.0f); }, 10s));

        auto moved = movedTo(*system, "127.0.0.5");
        system->freezeBridges();
        const auto cut = Clock::now();
        {
            std::lock_guard<std::mutex> lock(table->mutex);
            auto& endpoints = table->devices[system->id()].endpoints;
            endpoints = {{moved->address(), moved->port()}};
            if (oldStillListed)
                endpoints.insert({system->address(), unanswering.port()});
        }
        EXPECT_TRUE(pumpUntil(
            mgr, [&] { return shows(*moved, -12.0f); }, 10s))
            << "connections at the new address " << moved->acceptedCount();
        const auto backMs = millisecondsSince(cut);
        std::cout << (oldStillListed ? "old address still listed" : "old address gone")
                  << ": metered at the new address " << backMs << " ms after the move" << std::endl;
        EXPECT_LE(backMs, 3000);
        mgr.setConfiguration(nullptr);
        mgr.stop();
        config.removeDevice(system->id());
    }
}

// The system's machine changes its address twice within a second: the bridge gives the old
// connection up while both new addresses are listed, and tries them in order, the in-between
// one first, where nothing answers any more (its connect hangs). Once that address is no longer
// listed, the attempt is given up and the system is metered at its last address within 3 s,
// not when the hanging connect runs out (made long here, so that only the listing can end it).
TEST_F(SilentConnectionsNetTest, anAttemptAtAnAddressNoLongerListedIsGivenUpForTheOneListed)
{
    UnansweringPort inBetween(0x7F000005); // 127.0.0.5
    ASSERT_NE(inBetween.port(), 0);
    auto times = BridgeClientMgr::ConnectionTimes{};
    times.connect = std::chrono::milliseconds(20000);
    times.handshake = std::chrono::milliseconds(20000);
    mgr.setConnectionTimes(times);
    auto system = startSystem(2, true, true);
    ASSERT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -20.0f); }, 10s));

    auto moved = movedTo(*system, "127.0.0.6");
    system->freezeBridges();
    {
        std::lock_guard<std::mutex> lock(table->mutex);
        table->devices[system->id()].endpoints = {{"127.0.0.5", inBetween.port()},
                                                  {moved->address(), moved->port()}};
    }
    // The old connection is given up (quiet, and not listed there) and the next attempt made.
    pumpFor(1500ms);
    ASSERT_EQ(moved->acceptedCount(), 0u) << "the in-between address was not tried first";
    const auto gone = Clock::now();
    {
        std::lock_guard<std::mutex> lock(table->mutex);
        table->devices[system->id()].endpoints = {{moved->address(), moved->port()}};
    }
    EXPECT_TRUE(pumpUntil(
        mgr, [&] { return shows(*moved, -12.0f); }, 25s));
    const auto backMs = millisecondsSince(gone);
    std::cout << "metered at the last address " << backMs << " ms after the in-between one left the list"
              << std::endl;
    EXPECT_LE(backMs, 3000);
}

// The system's connection falls silent while it is listed at no address any more (its address
// record ran out in the daemon's cache during an outage; the listing itself stays). The bridge
// tries it where it last answered, and meters it again there as soon as it answers (it made no
// attempt at all until the address was listed again).
TEST_F(SilentConnectionsNetTest, aSystemListedAtNoAddressIsTriedWhereItLastAnswered)
{
    BridgeClientMgr::ConnectionTimes times;
    times.quiet = 100ms;
    times.silent = 400ms;
    mgr.setConnectionTimes(times);
    auto system = startSystem(2, true, true);
    ASSERT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -20.0f); }, 10s));

    {
        std::lock_guard<std::mutex> lock(table->mutex);
        table->devices[system->id()].endpoints.clear();
    }
    system->freezeBridges();
    system->setMeterLevel(-12.0f);
    EXPECT_TRUE(pumpUntil(
        mgr, [&] { return shows(*system, -12.0f); }, 10s))
        << "connections made " << system->acceptedCount();
    EXPECT_EQ(system->acceptedCount(), 2u);
}
} // namespace
