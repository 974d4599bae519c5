// The whole system on two studio machines, the road of scripts/run.sh. Run by
// scripts/two-machines-run.sh: in studio B (the bridge machine) this test starts, inside
// studio A's network namespace, the PTSL stand-in with the demo session, the helper and the
// track host playing every track into its own instance of the built VST3; in studio B it starts
// the bridge application and runs the bridge's own client manager and model, which it reads
// (testing/host/TwoStudios.h). In studio A the binary has nothing to do. The environment
// variables TESSEL_WHOLE_SYSTEM_GANTRY and TESSEL_WHOLE_SYSTEM_HELPER name other builds of the
// bridge application and the helper (the run of all tests takes those of the ASan tree, so
// that a sanitizer report fails the test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge/core/BridgeClientSettingKeys.h"
#include "foundation/QVRCommands.h"
#include "testing/host/TwoStudios.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProgram;
using two_studios::TwoStudios;

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string describe(const std::vector<BridgeReading::Strip>& strips)
{
    std::ostringstream text;
    for (const auto& strip : strips)
        text << "[" << strip.name << " " << BridgeReading::colourText(strip.colour) << " "
             << strip.samplePeakDb << " dB] ";
    return strips.empty() ? "(no strips)" : text.str();
}

// The session as the bridge should show it: every track in order, with its colour.
bool showsSession(const std::vector<BridgeReading::Strip>& strips,
                  const std::vector<demo_session::Track>& tracks)
{
    if (strips.size() != tracks.size())
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (strips[i].name != tracks[i].name ||
            BridgeReading::colourText(strips[i].colour) != tracks[i].colour)
            return false;
    return true;
}

// Every steady track within 0.1 dB of its signal's peak, silence at -100.
bool steadyLevelsRight(const std::vector<BridgeReading::Strip>& strips,
                       const std::vector<demo_session::Track>& tracks)
{
    if (strips.size() != tracks.size())
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].signal.isSteady() &&
            std::abs(strips[i].samplePeakDb - tracks[i].signal.steadyPeakDb()) > 0.1f)
            return false;
    return true;
}

// The number of commands the track host has done so far.
size_t commandsDone(ChildProgram& host)
{
    const auto output = host.output();
    size_t count = 0;
    for (size_t at = output.find("ok\n"); at != std::string::npos; at = output.find("ok\n", at + 3))
        if (at == 0 || output[at - 1] == '\n')
            ++count;
    return count;
}

// Sends the track host a command and waits until it has done it.
bool hostDoes(ChildProgram& host, const std::string& command)
{
    const auto before = commandsDone(host);
    return host.sendLine(command) &&
           testing_support::waitUntil([&] { return commandsDone(host) > before; }, 30s);
}

// Whether the command ended with status 0 (its output is shown when it did not).
bool runs(const std::string& command)
{
    const int status = std::system((command + " 2>&1").c_str());
    if (status != 0)
        std::cout << command << ": status " << status << std::endl;
    return status == 0;
}

// A network between the studios that drops every packet while its links stay up: each
// studio's end of the pair drops what it receives (nftables, in the namespaces of this run),
// as the wire between would. Off again, everything passes.
bool partitionStudios(bool on)
{
    const std::string inA = "nsenter --net=" + two_studios::env("TESSEL_STUDIO_A_NETNS") + " ";
    if (!on)
        return runs(inA + "nft delete table netdev tessel_partition") &&
               runs("nft delete table netdev tessel_partition");
    const auto dropAll = [](const std::string& in, const char* device)
    {
        return runs(in + "nft add table netdev tessel_partition") &&
               runs(in +
                    "nft add chain netdev tessel_partition drop_all '{ type filter hook ingress device " +
                    device + " priority 0; policy drop; }'");
    };
    return dropAll(inA, "ta") && dropAll("", "tb");
}

// Studio A's machine takes another address on its end of the pair, as a DHCP renewal or a
// change of network gives it (the old one goes first); the old one comes back at the end.
class StudioAAddress
{
public:
    static constexpr const char* kMoved = "10.78.0.5";

    bool move() { return moved_ = change(two_studios::kStudioA, kMoved); }
    ~StudioAAddress()
    {
        if (moved_)
            change(kMoved, two_studios::kStudioA);
    }
    static bool change(const std::string& from, const std::string& to)
    {
        const std::string inA = "nsenter --net=" + two_studios::env("TESSEL_STUDIO_A_NETNS") + " ";
        return runs(inA + "ip addr del " + from + "/24 dev ta") &&
               runs(inA + "ip addr add " + to + "/24 dev ta");
    }

private:
    bool moved_ = false;
};

// When studio B's daemon first lists the system at an address, as a bridge started then
// would find it: read on a thread of its own, so that the bridge here runs meanwhile.
class AdvertisedAt
{
public:
    AdvertisedAt(const DeviceID& system, std::string address)
        : thread_(
              [this, id = "DeviceID=" + system.toString(), address = std::move(address)]
              {
                  while (!stop_)
                  {
                      for (const auto& record : dnssd_test::browseResolved("_TesselMeter._tcp"))
                          if (record.address == address && record.hasTxt(id) && !seen_)
                          {
                              at_ = Clock::now();
                              atWallMs_ = juce::Time::currentTimeMillis();
                              seen_ = true;
                          }
                      std::this_thread::sleep_for(50ms);
                  }
              })
    {
    }
    ~AdvertisedAt()
    {
        stop_ = true;
        thread_.join();
    }
    bool seen() const { return seen_; }
    // Valid once seen.
    Clock::time_point at() const { return at_; }
    int64_t atWallMs() const { return atWallMs_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    Clock::time_point at_;
    int64_t atWallMs_ = 0;
    std::thread thread_;
};

// The Multicast DNS questions that leave studio B on its end of the pair, as the wire sees
// them (the bridges' and the daemon's alike), counted on a thread of their own.
class QuestionsLeavingStudioB
{
public:
    QuestionsLeavingStudioB()
    {
        // Every protocol: only such a socket sees what the machine sends, not only what it receives.
        socket_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_ALL);
        link.sll_ifindex = static_cast<int>(if_nametoindex("tb"));
        if (socket_ < 0 || link.sll_ifindex == 0 ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0)
            return;
        thread_ = std::thread([this] { watch(); });
    }
    ~QuestionsLeavingStudioB()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (socket_ >= 0)
            ::close(socket_);
    }
    bool counting() const { return thread_.joinable(); }
    int count() const { return count_; }

private:
    void watch()
    {
        unsigned char packet[2048];
        while (!stop_)
        {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const auto size =
                ::recvfrom(socket_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 20 || from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP))
                continue;
            const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
            // UDP to port 5353, a DNS message whose QR bit is clear: a question.
            if (packet[9] != IPPROTO_UDP || static_cast<size_t>(size) < header + 8 + 12)
                continue;
            const unsigned port = (packet[header + 2] << 8) | packet[header + 3];
            if (port == 5353 && (packet[header + 8 + 2] & 0x80) == 0)
                ++count_;
        }
    }

    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// Studio B's avahi-daemon, stopped and started again as its machine would restart it: the
// same configuration, bus and pid file as scripts/two-machines-run.sh gave it.
class StudioBDaemon
{
public:
    static bool stop()
    {
        const std::string pid = "$(cat " + work() + "/B/avahi.pid)";
        return runs("kill " + pid) && runs("for i in $(seq 50); do kill -0 " + pid +
                                           " 2>/dev/null || exit 0; sleep 0.1; done; exit 1");
    }
    static bool start()
    {
        return runs("avahi-daemon -f " + work() + "/B/avahi.conf --no-drop-root --no-chroot --no-rlimits >>" +
                    work() + "/B/avahi-again.log 2>&1 & echo $! > " + work() + "/B/avahi.pid");
    }

private:
    static std::string work() { return two_studios::env("TESSEL_STUDIO_WORK"); }
};

// A bridge started in studio B later on, with its own identity and configuration holding the
// system, and what the first bridge keeps of where the system answered (as the same bridge
// started again would have it).
struct LaterBridge
{
    explicit LaterBridge(BridgeSettings& earlier, const DeviceID& system)
        : seeded(copy(earlier, settingsFile.settings))
    {
        mgr.start();
        configuration.addDevice(system, "");
        mgr.setConfiguration(&configuration);
    }
    ~LaterBridge()
    {
        mgr.setConfiguration(nullptr);
        mgr.stop();
    }
    static bool copy(BridgeSettings& from, BridgeSettings& to)
    {
        const auto endpoints = from.getXmlValue(BridgeClientSettingKeys::sSystemEndpoints);
        if (endpoints != nullptr)
            to.setValue(BridgeClientSettingKeys::sSystemEndpoints, endpoints.get());
        return endpoints != nullptr;
    }

    model_test::SettingsFile settingsFile;
    bool seeded; // before the manager, which reads the settings when made
    ConfigurationBasic configuration{nullptr, ".qvrcfg", settingsFile.settings};
    BridgeClientMgr mgr{settingsFile.settings};
};

class WholeSystemSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!two_studios::inStudioB())
            GTEST_SKIP() << "runs in studio B of scripts/two-machines-run.sh";
        std::string error;
        ASSERT_TRUE(studios_.start(error)) << error;
    }

    void TearDown() override
    {
        if (!two_studios::inStudioB())
            return;
        // Every program ends in order on SIGTERM and leaves no sanitizer report behind.
        for (const auto& problem : studios_.stop(gantryConnectedSince_))
            ADD_FAILURE() << problem;
    }

    std::vector<BridgeReading::Strip> strips() const { return studios_.strips(); }

    // Every instance of the session has levels sent since a wall-clock time, not only older ones.
    bool everyInstanceReceivedSince(int64_t wallMs)
    {
        return everyInstanceReceivedSince(studios_.configuration(), wallMs);
    }
    bool everyInstanceReceivedSince(Configuration& configuration, int64_t wallMs)
    {
        const auto* system = configuration.getDevice(studios_.system());
        if (system == nullptr || system->getPluginObjects().size() != tracks_.size())
            return false;
        for (const auto& plugin : system->getPluginObjects())
        {
            const auto* source = plugin->getLevelSource();
            if (static_cast<int64_t>(source->sampleClock.load()) * 1000 / source->sampleRate < wallMs)
                return false;
        }
        return true;
    }

    struct Outage
    {
        long floorMs = -1;        // all strips at the floor, after the cut
        long droppedMs = -1;      // the probe's connection given up, after the cut
        std::string leftTheFloor; // what the bridge showed when a strip left the floor or went
        bool addressListedAtHeal = false;
        long backMs = -1; // metering again (levels received since), after the heal
    };

    // Cuts the studios apart for `length` (the links stay up), then heals the network and waits
    // up to 40 s for the bridge to meter levels sent since. `watch` is called all along with the
    // time since the cut, and since the heal once healed (with the wall-clock time of the heal).
    using Watch =
        std::function<void(std::chrono::milliseconds sinceCut, long sinceHealMs, int64_t healWallMs)>;
    Outage partitionFor(std::chrono::seconds length, const Watch& watch = {})
    {
        Outage outage;
        const auto atTheFloor = [](const std::vector<BridgeReading::Strip>& shown)
        {
            for (const auto& strip : shown)
                if (strip.samplePeakDb > -100.0f)
                    return false;
            return !shown.empty();
        };
        const auto addressListed = [&]
        {
            const auto listed = studios_.bridge().getBrowser()->getAvailableDevices();
            const auto entry = listed.find(studios_.system());
            return entry != listed.end() && !entry->second.endpoints.empty();
        };
        if (!partitionStudios(true))
        {
            ADD_FAILURE() << "no partition";
            return outage;
        }
        const auto cut = Clock::now();
        testing_support::pumpUntil(
            [&]
            {
                if (outage.floorMs < 0 && atTheFloor(strips()))
                    outage.floorMs = millisecondsSince(cut);
                if (outage.droppedMs < 0 && !studios_.connected())
                    outage.droppedMs = millisecondsSince(cut);
                const auto shown = strips();
                if (outage.floorMs >= 0 && outage.leftTheFloor.empty() &&
                    (!atTheFloor(shown) || shown.size() != tracks_.size()))
                    outage.leftTheFloor = describe(shown);
                if (watch)
                    watch(std::chrono::milliseconds(millisecondsSince(cut)), -1, 0);
                return Clock::now() - cut >= length;
            },
            length + 10s);
        outage.addressListedAtHeal = addressListed();
        // The bridge application's new connection may be made while the second studio's rule is
        // still being taken away: it counts from before the heal (none is made during the
        // partition).
        gantryConnectedSince_ = juce::Time::getCurrentTime();
        if (!partitionStudios(false))
        {
            ADD_FAILURE() << "the partition stayed";
            return outage;
        }
        const auto back = Clock::now();
        // Levels received since the network came back, not the last ones from before.
        const auto backWallMs = static_cast<int64_t>(juce::Time::currentTimeMillis());
        long listedMs = -1;
        if (testing_support::pumpUntil(
                [&]
                {
                    if (listedMs < 0 && addressListed())
                        listedMs = millisecondsSince(back);
                    if (watch)
                        watch(std::chrono::milliseconds(millisecondsSince(cut)), millisecondsSince(back),
                              backWallMs);
                    return everyInstanceReceivedSince(backWallMs) && steadyLevelsRight(strips(), tracks_);
                },
                40s))
            outage.backMs = millisecondsSince(back);
        std::cout << "partition of " << length.count() << " s with the links up: at the floor "
                  << outage.floorMs << " ms after the cut, connection given up at " << outage.droppedMs
                  << " ms, metering again " << outage.backMs
                  << " ms after the network was back (its address listed again at " << listedMs << " ms)"
                  << std::endl;
        return outage;
    }

    const std::vector<demo_session::Track>& tracks_ = demo_session::tracks();
    TwoStudios studios_;
    // The bridge application is up to date when it has connected since then.
    juce::Time gantryConnectedSince_ = juce::Time::getCurrentTime();
};

TEST_F(WholeSystemSystemTest, theSessionReachesTheBridgeInOrderWithColoursLevelsRenamesAndColourChanges)
{
    ASSERT_TRUE(testing_support::pumpUntil([&] { return showsSession(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());

    // Steady signals read their peaks; the bursts and the clipping swell show too. The sample
    // peak meter rises toward a block's peak with its attack time (0.1 s), so the kick's bursts
    // to -0.9 dB, dying away within 0.12 s, reach about -4.7 dB, and never -10.
    bool kickHit = false;
    bool clipLit = false;
    const auto kick = 0u;
    const auto crunch = 5u;
    ASSERT_EQ(tracks_[kick].signal.kind, TrackSignalKind::kKick);
    ASSERT_EQ(tracks_[crunch].signal.kind, TrackSignalKind::kClipping);
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto now = strips();
            if (now.size() != tracks_.size())
                return false;
            kickHit = kickHit || now[kick].samplePeakDb > -6.0f;
            clipLit = clipLit || now[crunch].clip;
            return kickHit && clipLit && steadyLevelsRight(now, tracks_);
        },
        15s))
        << "kick " << kickHit << ", clip " << clipLit << "; the bridge shows " << describe(strips());
    for (size_t i = 0; i < tracks_.size(); ++i)
    {
        if (tracks_[i].signal.kind == TrackSignalKind::kSilence)
        {
            EXPECT_EQ(strips()[i].samplePeakDb, -100.0f) << tracks_[i].name;
        }
    }

    // A rename in the session: Pro Tools tells PTSL and the plug-in on the track at once.
    auto renamed = tracks_;
    renamed[2].name = "Organ";
    const auto start = Clock::now();
    ASSERT_TRUE(studios_.standIn().sendLine("rename 3 Organ"));
    ASSERT_TRUE(studios_.host().sendLine("rename 3 Organ"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return showsSession(strips(), renamed); }, 10s))
        << "the bridge shows " << describe(strips());
    const auto renameMs = millisecondsSince(start);
    std::cout << "rename reached the bridge in " << renameMs << " ms" << std::endl;
    EXPECT_LE(renameMs, 2000) << "the rename took this long to reach the bridge";
    // And it stays so once the helper's track list has caught up.
    testing_support::pumpUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(showsSession(strips(), renamed)) << describe(strips());

    // Colours changed in the session, on a track as it was and on the renamed one: a colour of
    // the palette reaches the bridge within a few seconds.
    struct Recolour
    {
        size_t track;
        juce::Colour colour;
    };
    for (const auto& [track, colour] : {Recolour{1, QVRColours::pt13}, Recolour{2, QVRColours::pt44}})
    {
        renamed[track].colour = demo_session::ptslColour(colour);
        const auto recoloured = Clock::now();
        ASSERT_TRUE(
            studios_.standIn().sendLine("colour " + std::to_string(track + 1) + " " + renamed[track].colour));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return showsSession(strips(), renamed); }, 10s))
            << "the bridge shows " << describe(strips());
        const auto colourMs = millisecondsSince(recoloured);
        std::cout << renamed[track].name << "'s session colour reached the bridge in " << colourMs << " ms"
                  << std::endl;
        EXPECT_LE(colourMs, 3000) << "the colour took this long to reach the bridge";
    }

    // A colour outside the palette has no gradient of its own: the plug-in keeps the meter's
    // colour and sends it again, so the bridge goes on showing the colour it had.
    const auto coloursBefore = studios_.bridge().receivedCount(UpdatePluginColor::kCommandType);
    ASSERT_TRUE(studios_.standIn().sendLine("colour 2 #ffff0000"));
    EXPECT_TRUE(testing_support::pumpUntil(
        [&]
        {
            return studios_.bridge().receivedCount(UpdatePluginColor::kCommandType) >=
                   coloursBefore + tracks_.size();
        },
        10s))
        << "the plug-in system sent no colours after the change";
    testing_support::pumpUntil([] { return false; }, 500ms);
    EXPECT_TRUE(showsSession(strips(), renamed)) << describe(strips());
}

TEST_F(WholeSystemSystemTest, aKilledHostGoesOfflineAndARestartedOneIsMeteredAgain)
{
    ASSERT_TRUE(testing_support::pumpUntil([&] { return steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());

    ASSERT_TRUE(studios_.host().kill());
    const auto killed = Clock::now();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !studios_.connected() && strips().empty(); }, 20s))
        << "connected " << studios_.connected() << "; the bridge shows " << describe(strips());
    std::cout << "offline at the bridge " << millisecondsSince(killed) << " ms after the kill" << std::endl;
    EXPECT_NE(studios_.configuration().getDevice(studios_.system()), nullptr)
        << "the system stays in the configuration";

    std::string error;
    gantryConnectedSince_ = juce::Time::getCurrentTime();
    const auto restarted = Clock::now();
    ASSERT_TRUE(studios_.startHost(error)) << error;
    // The new process advertises the same system again; from then on 2 s at most. The times
    // from the restart to the strips and to the session's colours are printed.
    Clock::time_point advertised;
    Clock::time_point stripsBack;
    Clock::time_point coloursBack;
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            if (studios_.advertisedSystem() == studios_.system() && advertised == Clock::time_point())
                advertised = Clock::now();
            const auto shown = strips();
            if (stripsBack == Clock::time_point() && shown.size() == tracks_.size())
                stripsBack = Clock::now();
            if (coloursBack == Clock::time_point() && showsSession(shown, tracks_))
                coloursBack = Clock::now();
            return advertised != Clock::time_point() && steadyLevelsRight(shown, tracks_) &&
                   showsSession(shown, tracks_);
        },
        20s))
        << "advertised " << (advertised != Clock::time_point()) << "; the bridge shows "
        << describe(strips());
    const auto againMs = millisecondsSince(advertised);
    const auto sinceRestart = [&](Clock::time_point t)
    { return std::chrono::duration_cast<std::chrono::milliseconds>(t - restarted).count(); };
    std::cout << "after the restart: advertised at " << sinceRestart(advertised) << " ms, strips back at "
              << sinceRestart(stripsBack) << " ms, in the session's colours at " << sinceRestart(coloursBack)
              << " ms" << std::endl;
    EXPECT_LE(againMs, 2000) << "metered again this long after the advertisement";
    EXPECT_TRUE(studios_.connected());
    // The bridge application reconnects on its own once-a-second round too; its trace is read
    // when it has ended.
    testing_support::pumpUntil([] { return false; }, 2500ms);
}
// A plug-in the user deactivates in the DAW while the others play: once the host no longer
// calls it, its strip at the bridge falls to the floor instead of keeping its last level, and
// it meters again once activated.
TEST_F(WholeSystemSystemTest, ADeactivatedPluginFallsToTheFloorAndMetersAgainWhenActivated)
{
    ASSERT_TRUE(testing_support::pumpUntil([&] { return steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());
    size_t sine = 0;
    while (sine < tracks_.size() && !(tracks_[sine].signal.kind == TrackSignalKind::kSine))
        ++sine;
    ASSERT_LT(sine, tracks_.size());

    ASSERT_TRUE(hostDoes(studios_.host(), "deactivate " + std::to_string(sine + 1)));
    const auto deactivated = Clock::now();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&]
        {
            const auto now = strips();
            return now.size() == tracks_.size() && now[sine].samplePeakDb <= -100.0f;
        },
        10s))
        << "the deactivated " << tracks_[sine].name << " kept its level: " << describe(strips());
    std::cout << "deactivated " << tracks_[sine].name << " at the floor at the bridge "
              << millisecondsSince(deactivated) << " ms after its deactivation" << std::endl;
    auto others = tracks_;
    others[sine].signal.kind = TrackSignalKind::kSilence;
    EXPECT_TRUE(steadyLevelsRight(strips(), others)) << "the others play on: " << describe(strips());

    ASSERT_TRUE(hostDoes(studios_.host(), "activate " + std::to_string(sine + 1)));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return steadyLevelsRight(strips(), tracks_); }, 10s))
        << "activated again, the bridge shows " << describe(strips());
}

// The session closed and opened again in the same DAW process: the plug-in system goes away
// with its last instance and comes back under the same DeviceID on a new port. The bridges
// that were connected before (this one and the bridge application) show it again.
TEST_F(WholeSystemSystemTest, ASessionReopenedInTheSameHostIsShownAgainByTheBridgesConnectedBefore)
{
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return showsSession(strips(), tracks_) && steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());

    ASSERT_TRUE(hostDoes(studios_.host(), "close")) << studios_.host().output();
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !studios_.connected(); }, 10s))
        << "the closed session's system is still connected";
    gantryConnectedSince_ = juce::Time::getCurrentTime();
    ASSERT_TRUE(hostDoes(studios_.host(), "open")) << studios_.host().output();
    const auto reopened = Clock::now();
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return showsSession(strips(), tracks_) && steadyLevelsRight(strips(), tracks_); }, 30s))
        << "connected " << studios_.connected() << "; after the reopening the bridge shows "
        << describe(strips());
    std::cout << "reopened session at the connected bridge " << millisecondsSince(reopened)
              << " ms after the reopening" << std::endl;
    // The bridge application has to have connected again too (read from its trace at the end).
}

// The network between the studios drops every packet while its links stay up. Half a second
// of it changes nothing the bridge shows. Thirty seconds of it: the strips stay, at the floor
// within 2 s (their levels no longer arrive), and meter again within 3 s of the network's
// return (the silent connection was given up and made again, not left to TCP's backed-off
// retransmissions).
TEST_F(WholeSystemSystemTest, APartitionWithTheLinksUpShowsTheFloorAndMetersAgainSoonAfter)
{
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return showsSession(strips(), tracks_) && steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());

    // Half a second: every look during it and for 3 s after shows the session as it plays.
    ASSERT_TRUE(partitionStudios(true));
    auto healAt = Clock::now() + 500ms;
    bool healed = false;
    std::string changed;
    testing_support::pumpUntil(
        [&]
        {
            if (!healed && Clock::now() >= healAt)
                healed = partitionStudios(false);
            const auto shown = strips();
            if (changed.empty() && !(showsSession(shown, tracks_) && steadyLevelsRight(shown, tracks_)))
                changed = describe(shown);
            return false;
        },
        3500ms);
    ASSERT_TRUE(healed);
    EXPECT_EQ(changed, "") << "half a second of partition changed what the bridge shows";

    // Thirty seconds.
    const auto outage = partitionFor(30s);
    EXPECT_GE(outage.floorMs, 0) << "during the partition the bridge shows " << describe(strips());
    EXPECT_LE(outage.floorMs, 2000) << "the last levels stayed shown this long";
    EXPECT_EQ(outage.leftTheFloor, "") << "during the partition the bridge showed";
    ASSERT_GE(outage.backMs, 0) << "after the partition the bridge shows " << describe(strips());
    EXPECT_LE(outage.backMs, 3000) << "metering came back only this long after the network";
    EXPECT_TRUE(showsSession(strips(), tracks_)) << describe(strips());
}

// A partition longer than the address records' time to live (120 s): studio B's daemon lets
// the system's address go meanwhile, and no announcement comes when the network is back. Three
// bridges of studio B meet it in three ways, and each meters again within 3 s of the heal:
// - the bridge here and the bridge application run through it, and at 60 s their machine's
//   daemon is restarted (3 s later), which then knows nothing of studio A: they try the system
//   where it last answered (both lost it for minutes, the application for good once);
// - a bridge started 20 s before the heal, with what the first one keeps of where the system
//   answered, tries it there (it asked nothing and waited for the daemon's own question, 64 s
//   apart by then);
// - the questions leaving studio B meanwhile back off (one per bridge every 2 s, 80 and more in
//   all, before).
// TESSEL_LONG_PARTITION_SECONDS sets another length (a run by hand of ten minutes, say).
TEST_F(WholeSystemSystemTest, APartitionPastTheAddressRecordsLifeMetersAgainSoonAfterTheHeal)
{
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return showsSession(strips(), tracks_) && steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());
    const char* length = std::getenv("TESSEL_LONG_PARTITION_SECONDS");
    const auto seconds = std::chrono::seconds(length != nullptr ? std::atol(length) : 150);
    const auto daemonStopAt = 60s;
    const auto daemonStartAt = 63s;
    const auto laterBridgeAt = seconds - 20s;
    bool daemonStopped = false;
    bool daemonStarted = false;
    std::unique_ptr<LaterBridge> later;
    long laterBackMs = -1;
    int64_t healWallMs = 0;
    Clock::time_point healedAt;
    const auto roundsBefore = studios_.bridge().questionRounds();
    uint64_t rounds = 0;
    QuestionsLeavingStudioB questions;
    ASSERT_TRUE(questions.counting()) << "no capture on studio B's end of the pair";
    int questionsInOutage = 0;
    int questionsBeforeTheRestart = 0;
    const auto outage =
        partitionFor(seconds,
                     [&](std::chrono::milliseconds sinceCut, long sinceHealMs, int64_t healedWallMs)
                     {
                         if (!daemonStopped && sinceCut >= daemonStopAt)
                         {
                             daemonStopped = true;
                             questionsBeforeTheRestart = questions.count();
                             EXPECT_TRUE(StudioBDaemon::stop()) << "studio B's daemon did not stop";
                         }
                         if (daemonStopped && !daemonStarted && sinceCut >= daemonStartAt)
                         {
                             daemonStarted = true;
                             EXPECT_TRUE(StudioBDaemon::start()) << "studio B's daemon did not start";
                         }
                         if (later == nullptr && sinceCut >= laterBridgeAt)
                             later =
                                 std::make_unique<LaterBridge>(studios_.bridgeSettings(), studios_.system());
                         if (sinceHealMs < 0)
                         {
                             questionsInOutage = questions.count();
                             rounds = studios_.bridge().questionRounds() - roundsBefore;
                         }
                         else
                         {
                             if (healWallMs == 0)
                             {
                                 healWallMs = healedWallMs;
                                 healedAt = Clock::now() - std::chrono::milliseconds(sinceHealMs);
                             }
                             if (later != nullptr && laterBackMs < 0 &&
                                 everyInstanceReceivedSince(later->configuration, healWallMs))
                                 laterBackMs = sinceHealMs;
                         }
                     });
    // The later bridge may be the slower one.
    if (later != nullptr && laterBackMs < 0 && healWallMs != 0 &&
        testing_support::pumpUntil(
            [&] { return everyInstanceReceivedSince(later->configuration, healWallMs); }, 20s))
        laterBackMs = millisecondsSince(healedAt);
    std::cout << "questions leaving studio B in the " << seconds.count()
              << " s partition: " << questionsInOutage << ", " << questionsBeforeTheRestart
              << " before its daemon was restarted (the bridge here asked " << rounds
              << " rounds); the bridge started " << laterBridgeAt.count() << " s into it metered "
              << laterBackMs << " ms after the heal" << std::endl;
    EXPECT_TRUE(daemonStarted);
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->seeded) << "the first bridge kept nothing of where the system answered";
    EXPECT_EQ(outage.leftTheFloor, "") << "during the partition the bridge showed";
    ASSERT_GE(outage.backMs, 0) << "after the partition the bridge shows " << describe(strips());
    EXPECT_LE(outage.backMs, 3000) << "metering came back only this long after the network";
    EXPECT_TRUE(showsSession(strips(), tracks_)) << describe(strips());
    ASSERT_GE(laterBackMs, 0) << "the bridge started during the partition did not meter";
    EXPECT_LE(laterBackMs, 3000)
        << "the bridge started during the partition metered this long after the heal";
    // Three bridges and a daemon: a question from each bridge when it lost the system, began or
    // met a new daemon, a second after, then at doubling intervals (about 13, 13 and 5); the
    // daemon's own, its start-up's included (20 to 25). Before, each of the two bridges asked
    // every 2 s (and nothing once the daemon was new): 30 each in the first minute.
    EXPECT_LE(questionsBeforeTheRestart, 40) << "questions that left studio B in the first minute";
    EXPECT_LE(questionsInOutage, 75) << "questions that left studio B during the partition";
    EXPECT_LE(rounds, 16u) << "rounds of questions by the bridge here";
}

// The DAW machine's address changes while the bridge meters it. The system is advertised at
// the new address within a second; the bridge follows it there, however long it knew it at
// the old one, and meters it again within 3 s of the new advertisement (it stayed dark,
// connecting to the old address, for 30 s and more). The bridge application follows too.
TEST_F(WholeSystemSystemTest, ANewAddressOfTheDawMachineIsMeteredWithinThreeSecondsOfItsAdvertisement)
{
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return showsSession(strips(), tracks_) && steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());
    const auto listedAt = [&](const std::string& address)
    {
        const auto devices = studios_.bridge().getBrowser()->getAvailableDevices();
        const auto found = devices.find(studios_.system());
        if (found == devices.end())
            return false;
        for (const auto& endpoint : found->second.endpoints)
            if (endpoint.first == address)
                return true;
        return false;
    };

    gantryConnectedSince_ = juce::Time::getCurrentTime();
    AdvertisedAt advertised(studios_.system(), StudioAAddress::kMoved);
    StudioAAddress address;
    const auto moved = Clock::now();
    ASSERT_TRUE(address.move());
    const auto instanceLists = studios_.bridge().receivedCount(UpdatePlugins::kCommandType);
    Clock::time_point listed;
    Clock::time_point oldGone;
    const bool back = testing_support::pumpUntil(
        [&]
        {
            if (listed == Clock::time_point() && listedAt(StudioAAddress::kMoved))
                listed = Clock::now();
            if (oldGone == Clock::time_point() && !listedAt(two_studios::kStudioA))
                oldGone = Clock::now();
            // On a new connection (its handshake sends the instance list), with levels
            // received since the advertisement (long after any the old one carried).
            return advertised.seen() &&
                   studios_.bridge().receivedCount(UpdatePlugins::kCommandType) > instanceLists &&
                   everyInstanceReceivedSince(advertised.atWallMs()) && steadyLevelsRight(strips(), tracks_);
        },
        20s);
    const auto since = [&](Clock::time_point t)
    {
        return t == Clock::time_point()
                   ? -1L
                   : static_cast<long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(t - moved).count());
    };
    const long backMs = back ? millisecondsSince(moved) : -1L;
    // The old address leaves the bridge's list once the daemons' caches let it go.
    testing_support::pumpUntil(
        [&]
        {
            if (oldGone == Clock::time_point() && !listedAt(two_studios::kStudioA))
                oldGone = Clock::now();
            return oldGone != Clock::time_point();
        },
        10s);
    std::cout << "address change: advertised at the new address " << since(advertised.at())
              << " ms after it, listed there by the bridge at " << since(listed)
              << " ms, the old one gone at " << since(oldGone) << " ms, metering again at " << backMs << " ms"
              << std::endl;
    ASSERT_TRUE(advertised.seen()) << "studio B never listed the system at its new address";
    ASSERT_TRUE(back) << "not metered again 20 s after the change; the bridge shows " << describe(strips());
    EXPECT_LE(backMs - since(advertised.at()), 3000) << "metered again this long after the advertisement";
    EXPECT_TRUE(showsSession(strips(), tracks_)) << describe(strips());
    EXPECT_NE(oldGone, Clock::time_point()) << "the old address stayed listed";
    // The bridge application reconnects on its own once-a-second round too; its trace is read
    // when it has ended.
    testing_support::pumpUntil([] { return false; }, 2500ms);
}

// The DAW machine takes a new address while the network between the studios drops everything:
// its announcement of the new address and its farewell to the old one are lost, so studio B's
// daemon lists the system at the old address only, as long as that record lives (120 s), and
// asks for nothing new meanwhile. The bridge asks again as it tries to reconnect, and meters
// the system at its new address within 3 s of the network's return (it kept trying the old
// address until studio B's daemon happened to learn the new one, 8 s and more).
TEST_F(WholeSystemSystemTest, AnAddressTakenDuringAPartitionIsMeteredSoonAfterTheHeal)
{
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return showsSession(strips(), tracks_) && steadyLevelsRight(strips(), tracks_); }, 20s))
        << "the bridge shows " << describe(strips());
    QuestionsLeavingStudioB questions;
    ASSERT_TRUE(questions.counting()) << "no capture on studio B's end of the pair";
    ASSERT_TRUE(partitionStudios(true));
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !studios_.connected(); }, 10s))
        << "the silent connection stayed";
    StudioAAddress address;
    ASSERT_TRUE(address.move());
    // Long enough for studio A's daemon to have announced the new address (into the void).
    testing_support::pumpUntil([] { return false; }, 20s);
    gantryConnectedSince_ = juce::Time::getCurrentTime();
    ASSERT_TRUE(partitionStudios(false));
    const auto back = Clock::now();
    const auto backWallMs = static_cast<int64_t>(juce::Time::currentTimeMillis());
    // Nothing the bridge can try shows the heal: the address it last answered at is gone. The
    // new one comes with the answer to a question from studio B, and the bridges' questions back
    // off while the system is missed (a second, then doubling).
    const int questionsAtHeal = questions.count();
    long askedMs = -1;
    const bool metered = testing_support::pumpUntil(
        [&]
        {
            if (askedMs < 0 && questions.count() > questionsAtHeal)
                askedMs = millisecondsSince(back);
            return everyInstanceReceivedSince(backWallMs) && steadyLevelsRight(strips(), tracks_);
        },
        40s);
    const long backMs = metered ? millisecondsSince(back) : -1L;
    std::cout << "address taken during a partition: metered at it " << backMs
              << " ms after the network was back, the next question from studio B " << askedMs
              << " ms after it" << std::endl;
    ASSERT_TRUE(metered) << "not metered 40 s after the network was back; the bridge shows "
                         << describe(strips());
    // Missed for 20 to 30 s at the heal, the bridges' questions at 0, 1, 3, 7, 15 and 31 s have
    // the next one within 16 s; not every question from studio B is one whose answer carries
    // the new address (the daemon asks its own), so the bound is the schedule's step and 3 s.
    EXPECT_LE(backMs, 16000 + 3000) << "metered again only this long after the network";
    EXPECT_TRUE(showsSession(strips(), tracks_)) << describe(strips());
    // The bridge application reconnects on its own once-a-second round too; its trace is read
    // when it has ended.
    testing_support::pumpUntil([] { return false; }, 2500ms);
}
} // namespace
