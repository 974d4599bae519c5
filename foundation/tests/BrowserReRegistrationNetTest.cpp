#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/QVRBonjourBrowser.h"
#include "foundation/tests/DnsSdTestSupport.h"
#include "testing/AvahiPrograms.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

using namespace std::chrono_literals;

namespace
{
constexpr uint32_t kLocalOnly = 0xFFFFFFFFu;
constexpr const char* kType = "_TesselMeterHelper._tcp";

// One advertising process, as the helper is: a name, a port and a DeviceID of its own.
struct Advertiser
{
    uint16_t port;
    std::string id;
    std::unique_ptr<testing_support::ChildProgram> program;

    Advertiser(const std::string& name, uint16_t p, int serial)
        : port(p), id("00112233445566778899AABBCC" + std::to_string(100000 + serial))
    {
        testing_support::ChildProgram::Options options;
        options.arguments = {"-s",
                             name,
                             kType,
                             std::to_string(port),
                             "DeviceName=Helper",
                             "DeviceID=" + id,
                             "Availability=true",
                             "DeviceType=Tessel Meter"};
        program = std::make_unique<testing_support::ChildProgram>("avahi-publish", options);
    }
};

std::string describe(const std::map<DeviceID, BonjourDeviceData>& table)
{
    std::string out;
    for (const auto& [id, record] : table)
    {
        out += id.toString() + ":";
        for (const auto& [address, port] : record.endpoints)
            out += " " + address + "/" + std::to_string(port);
        out += "; ";
    }
    return out.empty() ? "empty" : out;
}

class ReRegistrationInTestNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!dnssd_test::haveProgram("avahi-publish"))
            GTEST_SKIP() << "avahi-publish (avahi-utils) is not installed";
    }
};

// A browser that runs on while the advertising process dies (SIGKILL: nothing is withdrawn
// by the process, the daemon drops its records) and the next one takes the same name with
// another port and DeviceID: at once, while the dead one's records are still held, or
// after they are gone. Or the next one starts while the old one still runs, under the
// next name as the helper then registers. The table holds the live one alone, with its own
// endpoint, each time.
TEST_F(ReRegistrationInTestNetwork, ANameTakenOverByTheNextProcessListsOnlyTheLiveOne)
{
    QVRBonjourBrowser browser;
    ASSERT_TRUE(browser.browse(kType, kLocalOnly));

    const auto listedAlone = [&](const Advertiser& live)
    {
        const auto table = browser.getAvailableDevices();
        const auto it = table.find(DeviceID::fromString(live.id));
        return table.size() == 1 && it != table.end() && it->second.name == "Helper" &&
               it->second.endpoints == std::set<BonjourDeviceData::Endpoint>{{"127.0.0.1", live.port}};
    };

    enum class Next
    {
        AtOnce,     // started right after the kill
        Overlapped, // started first under the next name, the old one killed 0.3 s later
        Later,      // started once the old one's records are gone
    };
    int serial = 0;
    auto current = std::make_unique<Advertiser>("Helper", uint16_t(41000), serial++);
    ASSERT_TRUE(testing_support::waitUntil([&] { return listedAlone(*current); }, 15s))
        << describe(browser.getAvailableDevices());

    std::chrono::milliseconds slowest{0};
    for (int round = 0; round < 9; ++round)
    {
        const Next next = Next(round % 3);
        SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(int(next)));
        const uint16_t port = uint16_t(41001 + round);
        std::unique_ptr<Advertiser> following;
        if (next == Next::Overlapped)
        {
            following = std::make_unique<Advertiser>("Helper (2)", port, serial++);
            std::this_thread::sleep_for(300ms);
        }
        current->program->kill();
        if (next == Next::Later)
        {
            ASSERT_TRUE(
                testing_support::waitUntil([&] { return browser.getAvailableDevices().empty(); }, 15s))
                << "dead advertiser still listed: " << describe(browser.getAvailableDevices());
        }
        if (!following)
            following = std::make_unique<Advertiser>("Helper", port, serial++);
        const auto from = std::chrono::steady_clock::now();
        EXPECT_TRUE(testing_support::waitUntil([&] { return listedAlone(*following); }, 15s))
            << "expected only " << following->id << " at port " << port << ", table "
            << describe(browser.getAvailableDevices());
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - from));
        current = std::move(following);
    }
    std::cout << "slowest switch to the next advertiser: " << slowest.count() << " ms" << std::endl;

    current->program->kill();
    EXPECT_TRUE(testing_support::waitUntil([&] { return browser.getAvailableDevices().empty(); }, 15s))
        << describe(browser.getAvailableDevices());
}
} // namespace
