/*
 * Feeds hand-made daemon replies to the browser and checks the table of systems that results.
 * ReplyFeeder plays the announce, resolve, address and withdrawal replies, and the tests read the
 * table straight after each step without waiting. A system is filed under the DeviceID in its TXT
 * record, not under its service name, so several names and interfaces can contribute to one
 * record, and it is listed only while it has an endpoint. The trace test runs the same steps in a
 * separate process and reads the log file afterwards.
 */
#include <gtest/gtest.h>

#include "foundation/QVRBonjourBrowser.h"
#include "foundation/Trace.h"
#include "foundation/tests/DnsSdTestSupport.h"
#include "testing/TestSupport.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>

using namespace dnssd_test;

namespace
{
// An id is 32 hexadecimal digits; 31 or 33 are refused below. The letters in it let the tests vary
// the case.
constexpr const char* kId = "0123456789ABCDEF0123456789ABCDEF";
// The local-only interface index of dns_sd, not a real interface.
constexpr uint32_t kLocalOnly = 0xFFFFFFFFu;

// The defaults describe a valid, available system, so a test names only the fields it changes. All
// four keys are written even when a value is empty; a record that lacks a key has to be built with
// txtBytes().
std::vector<unsigned char> systemTxt(const std::string& name = "Studio", const std::string& id = kId,
                                     const std::string& availability = "True",
                                     const std::string& type = "Tessel Meter Pro")
{
    return txtBytes(
        {"DeviceName=" + name, "DeviceID=" + id, "Availability=" + availability, "DeviceType=" + type});
}

// The table fills from the replies alone, so tests that do not depend on the browsed interface
// feed them without calling browse() first.
class DiscoveredSystems : public ::testing::Test
{
protected:
    // The declaration order matters: the browser's connection is built from state, and the feeder
    // is built on the browser. The state is shared because the browser owns the connection and the
    // test still needs access to what is behind it.
    std::shared_ptr<FakeDaemonState> state = std::make_shared<FakeDaemonState>();
    QVRBonjourBrowser browser{std::make_unique<FakeDaemonConnection>(state)};
    ReplyFeeder feed{browser};

    // Gives a new copy on each call, so it has to be called again to see the effect of later
    // replies.
    std::map<DeviceID, BonjourDeviceData> table() { return browser.getAvailableDevices(); }
    static DeviceID id(const std::string& text = kId) { return DeviceID::fromString(text); }
    // Plays the replies in the order in which a service becomes known. An empty address stops
    // after the resolve, when the system is not listed yet.
    void seen(const std::string& name, uint32_t index, uint16_t port, const std::vector<unsigned char>& txt,
              const std::string& address)
    {
        feed.announce(name, index);
        feed.resolve(name, index, port, txt);
        if (!address.empty())
            feed.address(name, index, address);
    }
};

TEST_F(DiscoveredSystems, RecordAppearsWithTheFirstAddress)
{
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    feed.announce("Studio", 4);
    feed.resolve("Studio", 4, 50123, systemTxt());
    EXPECT_TRUE(table().empty()); // no address yet
    feed.address("Studio", 4, "192.168.1.20");
    // The port comes from the resolve and the address from the address reply. "Tessel Meter Pro"
    // is edition 3, and "True" counts as available.
    const BonjourDeviceData expected{"Studio", 3, true, {{"192.168.1.20", 50123}}};
    EXPECT_EQ(table(), (std::map<DeviceID, BonjourDeviceData>{{id(), expected}}));
}

TEST_F(DiscoveredSystems, LocalOnlyInterfaceGivesLoopbackEndpoint)
{
    struct Case
    {
        uint32_t browsedIndex;
        std::set<BonjourDeviceData::Endpoint> endpoints;
    };
    for (const Case& c :
         {Case{0, {{"127.0.0.1", 7000}, {"10.0.0.5", 7000}}}, Case{kLocalOnly, {{"127.0.0.1", 7000}}},
          Case{4, {{"127.0.0.2", 7000}, {"10.0.0.5", 7000}}}})
    {
        // A new browser for each case starts with an empty table, so no endpoint of an earlier
        // case can be counted.
        QVRBonjourBrowser other{std::make_unique<FakeDaemonConnection>(state)};
        ReplyFeeder otherFeed{other};
        ASSERT_TRUE(other.browse("_TesselMeter._tcp", c.browsedIndex));
        otherFeed.announce("Helper", kLocalOnly);
        otherFeed.announce("Helper", 4);
        // This is the only resolve, so the address on interface 4 also gets its port 7000 from
        // here.
        otherFeed.resolve("Helper", kLocalOnly, 7000, systemTxt("Helper"));
        otherFeed.address("Helper", kLocalOnly, "127.0.0.2");
        otherFeed.address("Helper", 4, "10.0.0.5");
        const auto devices = other.getAvailableDevices();
        ASSERT_EQ(devices.size(), 1u) << c.browsedIndex;
        EXPECT_EQ(devices.begin()->second.endpoints, c.endpoints) << c.browsedIndex;
    }
}

TEST_F(DiscoveredSystems, TxtValuesAreRead)
{
    struct Case
    {
        std::string availability;
        std::string type;
        bool available;
        int32_t code;
    };
    // Availability ignores case but has to be the whole word: "true " with a trailing blank is
    // false. The edition has to match exactly, so "Tessel meter" gives 0, as do an empty and an
    // unknown text.
    const Case cases[] = {
        {"TRUE", "Tessel Meter", true, 1},
        {"true", "Tessel Meter Pro", true, 3},
        {"tRuE", "Sprig Meter", true, 4},
        {"yes", "Tessel meter", false, 0},
        {"1", "", false, 0},
        {"true ", "Other", false, 0},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string name = "S" + std::to_string(n);
        // 31 zeros and one digit make 32 digits, which holds for n up to 9; the cases reach 5.
        const std::string idText = std::string(31, '0') + std::to_string(n++);
        seen(name, 4, 1000, systemTxt(name, idText, c.availability, c.type), "10.0.0.1");
        // Systems of earlier cases stay in the table, so each one is looked up by its id.
        const auto devices = table();
        ASSERT_EQ(devices.count(id(idText)), 1u) << name;
        EXPECT_EQ(devices.at(id(idText)).available, c.available) << c.availability;
        EXPECT_EQ(devices.at(id(idText)).deviceType, c.code) << c.type;
    }

    // A missing DeviceType is not the same as an unknown one: it gives edition 1, not 0.
    seen("NoType", 4, 1000,
         txtBytes({"DeviceName=NoType", std::string("DeviceID=") + kId, "Availability=true"}), "10.0.0.2");
    EXPECT_EQ(table().at(id()).deviceType, 1);
}

TEST_F(DiscoveredSystems, IncompleteOrMalformedRecordsStayOut)
{
    // Each record has one flaw that keeps it out. The missing DeviceType in the first three is not
    // that flaw, since such a record is otherwise accepted as edition 1.
    const std::vector<unsigned char> records[] = {
        txtBytes({"DeviceName=A", "Availability=true"}),                 // no DeviceID
        txtBytes({std::string("DeviceID=") + kId, "Availability=true"}), // no DeviceName
        txtBytes({"DeviceName=A", std::string("DeviceID=") + kId}),      // no Availability
        systemTxt("A", std::string(kId).substr(1)),                      // 31 digits
        systemTxt("A", std::string(kId) + "0"),                          // 33 digits
        systemTxt("A", "0123456789ABCDEF0123456789ABCDEG"),              // not hexadecimal
        txtBytes({"DeviceName=A", "DeviceID=", "Availability=true", "DeviceType=Tessel Meter"}), // empty id
    };
    // An address is fed for each record, so a missing endpoint cannot be what keeps it out.
    for (const auto& txt : records)
        seen("A", 4, 1000, txt, "10.0.0.1");
    EXPECT_TRUE(table().empty());
}

TEST_F(DiscoveredSystems, IdCaseDoesNotMatterAndTheRecordFollowsTheLatestAdvertisement)
{
    // The two ids differ only in the case of their letters, so both services land in the one
    // record that id() finds.
    seen("Studio", 4, 1000, systemTxt("Studio", "0123456789abcdef0123456789ABCDEF"), "10.0.0.1");
    seen("Booth", 5, 2000, systemTxt("Booth", "0123456789ABCDEF0123456789abcdef", "false", "Sprig Meter"),
         "10.0.0.2");
    EXPECT_EQ(table().at(id()).name, "Booth");
    EXPECT_EQ(table().at(id()).deviceType, 4);
    EXPECT_FALSE(table().at(id()).available);
    // A renamed system's TXT record changes in place: the name, edition and availability are
    // the latest resolve's. A new port for a known address replaces that endpoint.
    feed.resolve("Studio", 4, 1001, systemTxt("Renamed", "0123456789ABCDEF0123456789ABCDEF"));
    feed.address("Studio", 4, "10.0.0.1");
    const auto devices = table();
    ASSERT_EQ(devices.size(), 1u);
    const BonjourDeviceData expected{"Renamed", 3, true, {{"10.0.0.1", 1001}, {"10.0.0.2", 2000}}};
    EXPECT_EQ(devices.at(id()), expected);
}

TEST_F(DiscoveredSystems, RemovalAndAddressRemoval)
{
    // The same name on two interfaces counts as two announcements, and each one brings its own
    // endpoint.
    seen("Studio", 4, 1000, systemTxt(), "10.0.0.1");
    seen("Studio", 5, 1000, systemTxt(), "10.0.1.1");
    ASSERT_EQ(table().at(id()).endpoints.size(), 2u);

    // Still announced on interface 5: the system stays, without the withdrawn address.
    feed.withdraw("Studio", 4);
    ASSERT_EQ(table().count(id()), 1u);
    EXPECT_EQ(table().at(id()).endpoints, (std::set<BonjourDeviceData::Endpoint>{{"10.0.1.1", 1000}}));

    // With the last announcement goes the last endpoint, and the record with it.
    feed.withdraw("Studio", 5);
    EXPECT_TRUE(table().empty());

    // A removal whose record lacks DeviceID removes nothing.
    seen("Studio", 4, 1000, systemTxt(), "10.0.0.1");
    // NoId never gets into the table, so the one system counted at the end is Studio.
    seen("NoId", 4, 1000, txtBytes({"DeviceName=NoId", "Availability=true"}), "10.0.0.9");
    feed.withdraw("NoId", 4);
    EXPECT_EQ(table().size(), 1u);
}

// A name taken over by another process: the daemon replaces the records in place, so the
// browse reports nothing and only the resolve changes, one record at a time (port, then
// TXT record, or the other way round).
TEST_F(DiscoveredSystems, NameTakenOverByAnotherSystemDropsTheOldRecord)
{
    constexpr const char* kNext = "FEDCBA9876543210FEDCBA9876543210";
    // Demands a single system with a single endpoint, so an old record left behind fails the check
    // as well as an old port.
    const auto only = [&](const std::string& text, uint16_t port)
    {
        const auto devices = table();
        return devices.size() == 1 && devices.count(id(text)) == 1 &&
               devices.at(id(text)).endpoints == std::set<BonjourDeviceData::Endpoint>{{"10.0.0.1", port}};
    };
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    // After the first changed resolve the reply is half old and half new: the old id at port 2000,
    // or the new id at port 1000. Only the state after the second one is checked, and it has to be
    // the same in both orders.
    for (const bool portFirst : {true, false})
    {
        SCOPED_TRACE(portFirst);
        seen("Studio", 4, 1000, systemTxt(), "10.0.0.1");
        ASSERT_TRUE(only(kId, 1000));
        if (portFirst)
            feed.resolve("Studio", 4, 2000, systemTxt());
        else
            feed.resolve("Studio", 4, 1000, systemTxt("Booth", kNext));
        feed.resolve("Studio", 4, 2000, systemTxt("Booth", kNext));
        EXPECT_TRUE(only(kNext, 2000));
        EXPECT_EQ(table().at(id(kNext)).name, "Booth");

        // Leaves the table empty, so the second round starts like the first.
        feed.withdraw("Studio", 4);
        EXPECT_TRUE(table().empty());
    }

    // A record that another name still files stays when one of them moves on.
    seen("Studio", 4, 1000, systemTxt(), "10.0.0.1");
    // Two names now file the same id. When Studio moves on to kNext, the mirror still holds the
    // old record, which makes two systems.
    seen("Studio Mirror", 4, 1000, systemTxt(), "10.0.0.1");
    feed.resolve("Studio", 4, 2000, systemTxt("Booth", kNext));
    EXPECT_EQ(table().size(), 2u);
    EXPECT_EQ(table().count(id()), 1u);
}

// A system's restarted process advertises under a new name before the withdrawal of its old
// one arrives: the system stays, at the new process's port.
TEST_F(DiscoveredSystems, WithdrawalOfAnEarlierNameKeepsTheSystemItsNextNameAdvertises)
{
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    seen("Studio", 4, 1000, systemTxt(), "10.0.0.1");
    // Same id, interface and address as before; only the name and the port differ.
    seen("Studio (2)", 4, 2000, systemTxt(), "10.0.0.1");
    // The late withdrawal may take away only what the old name brought: port 1000 goes and port
    // 2000 stays.
    feed.withdraw("Studio", 4);
    ASSERT_EQ(table().count(id()), 1u);
    EXPECT_EQ(table().at(id()).endpoints, (std::set<BonjourDeviceData::Endpoint>{{"10.0.0.1", 2000}}));

    feed.withdraw("Studio (2)", 4);
    EXPECT_TRUE(table().empty());
}

// A system whose machine's address changes is listed at the new address only, once the old
// one's record went: the bridge does not try it where it no longer is. The local-only
// interface's 127.0.0.1 stays while the service is announced there.
TEST_F(DiscoveredSystems, ASystemWhoseAddressChangedIsListedAtTheNewOneOnly)
{
    // A separate id gives the local service a record of its own, apart from Studio's.
    constexpr const char* kLocal = "FEDCBA9876543210FEDCBA9876543210";
    ASSERT_TRUE(browser.browse("_TesselMeter._tcp", 0));
    seen("Studio", 4, 1000, systemTxt(), "10.78.0.1");
    // A further address is added to the known ones. The old one leaves only with its own removal
    // reply, so both are listed in between.
    feed.address("Studio", 4, "10.78.0.5");
    EXPECT_EQ(table().at(id()).endpoints,
              (std::set<BonjourDeviceData::Endpoint>{{"10.78.0.1", 1000}, {"10.78.0.5", 1000}}));
    feed.addressGone("Studio", 4, "10.78.0.1");
    EXPECT_EQ(table().at(id()).endpoints, (std::set<BonjourDeviceData::Endpoint>{{"10.78.0.5", 1000}}));

    seen("Local", kLocalOnly, 2000, systemTxt("Local", kLocal), "127.0.0.1");
    feed.addressGone("Local", kLocalOnly, "127.0.0.1");
    EXPECT_EQ(table().at(id(kLocal)).endpoints, (std::set<BonjourDeviceData::Endpoint>{{"127.0.0.1", 2000}}));
}

TEST_F(DiscoveredSystems, CopyIsIndependent)
{
    EXPECT_TRUE(table().empty());
    seen("Studio", 4, 1000, systemTxt(), "10.0.0.1");
    // Clearing the copy must not reach the browser's own table, which still has its one system
    // afterwards.
    auto copy = table();
    copy.clear();
    EXPECT_EQ(table().size(), 1u);
}

// The trace log is process-wide and set up once, so its lines are taken in a fresh process.
TEST(DiscoveredSystemsTrace, MissingKeysAndEndpointsAreTraced)
{
    // The fresh process runs this test body again up to the statement below: it finds the
    // folder through the environment that it inherits, so both use the same one.
    const bool parent = std::getenv("TESSEL_DNSSD_TRACE_DIR") == nullptr;
    // Only the first process creates the folder. The fresh one finds the variable set and must not
    // replace it, or the two would look in different places.
    if (parent)
    {
        const auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getNonexistentChildFile("tessel-dnssd-trace", "", false);
        dir.createDirectory();
        setenv("TESSEL_DNSSD_TRACE_DIR", (dir.getFullPathName() + "/").toRawUTF8(), 1);
    }
    // The path ends in a slash, so file names can be appended directly.
    const std::string base = std::getenv("TESSEL_DNSSD_TRACE_DIR");
    // Both processes write this file with the same content, and the fresh one does so before it
    // starts the trace that reads it.
    std::ofstream(base + "all.config") << "kCategory_Always@kPriority_Low\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The resolves lack the id, the name, the availability and the edition in turn, then carry a
    // malformed id, so each gives its own trace line. Services A and B then advertise one id from
    // different addresses, which is the conflict. The browser is destroyed before
    // spdlog::shutdown(), so its last lines are still logged, and the shutdown comes before
    // _Exit(), which would not write out buffered lines.
    EXPECT_EXIT(
        {
            const std::string where = std::getenv("TESSEL_DNSSD_TRACE_DIR");
            Singleton<Trace>::getInstance()->initializeWithFile(where + "all.config", where + "trace.out");
            {
                auto state = std::make_shared<FakeDaemonState>();
                QVRBonjourBrowser browser{std::make_unique<FakeDaemonConnection>(state)};
                ReplyFeeder feed{browser};
                const std::string id = std::string("DeviceID=") + kId;
                feed.announce("A", 4);
                feed.resolve("A", 4, 1000, txtBytes({"DeviceName=A"}));
                feed.resolve("A", 4, 1000, txtBytes({id}));
                feed.resolve("A", 4, 1000, txtBytes({id, "DeviceName=A"}));
                feed.resolve("A", 4, 1000, txtBytes({id, "DeviceName=A", "Availability=true"}));
                feed.resolve("A", 4, 1000, txtBytes({"DeviceID=123", "DeviceName=A", "Availability=true"}));
                // One DeviceID advertised by a second service, from another address.
                const auto full = txtBytes({id, "DeviceName=A", "Availability=true"});
                feed.resolve("A", 4, 1000, full);
                feed.address("A", 4, "10.0.0.2");
                feed.announce("B", 5);
                feed.resolve("B", 5, 2000, full);
                feed.address("B", 5, "10.0.0.1");
            }
            spdlog::shutdown();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // EXPECT_EXIT returns after the fresh process has ended, so the log is complete here. It is
    // read into memory before the folder is deleted.
    const std::string trace = juce::File(base + "trace.out").loadFileAsString().toStdString();
    juce::File(base).deleteRecursively();
    // With the variable gone, a repeated run in this process acts as the first process again and
    // makes a new folder.
    unsetenv("TESSEL_DNSSD_TRACE_DIR");
    // The texts are searched for as parts of the log, so whatever stands before or after them on a
    // line does not matter. The conflict line is cut off after "by" and its ending is checked
    // separately.
    for (const char* line :
         {"QVRBonjourBrowser::updateAvailableDevices - Missing sDeviceIDKey",
          "QVRBonjourBrowser::updateAvailableDevices - Missing sDeviceNameKey",
          "QVRBonjourBrowser::updateAvailableDevices - Missing sAvailability",
          "QVRBonjourBrowser::updateAvailableDevices - Missing sDeviceType - defaulting to Tessel Meter",
          "QVRBonjourBrowser::updateAvailableDevices - no endpoint skipping",
          "QVRBonjourBrowser::updateAvailableDevices - malformed DeviceID 123 skipping",
          "QVRBonjourBrowser::onServiceResolvedAsync -  index - 4",
          "QVRBonjourBrowser::updateAvailableDevices - DeviceID 0123456789ABCDEF0123456789ABCDEF advertised "
          "by "})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    EXPECT_NE(trace.find(", a conflict"), std::string::npos);
}

TEST(DiscoveredSystemsBrowse, FailedBrowseIsFalse)
{
    // Without a connection browse() has to report failure through its result, and the table has to
    // stay readable and empty.
    QVRBonjourBrowser browser{std::unique_ptr<dnssd::DaemonConnection>()};
    EXPECT_FALSE(browser.browse("_TesselMeter._tcp", 0));
    EXPECT_TRUE(browser.getAvailableDevices().empty());
}
} // namespace
