// Every meter type meters on its own, whatever another bridge asks for: the track host plays
// its eight tracks of known signals into instances of the built VST3, found by the real
// avahi-daemon of the private test network, and bridges of the test ask it for their meter
// types at the same time. The bridges here decode UpdateMeterData by hand from its wire layout
// (header, entries, series A, B and C), not with the protocol library whose values are under
// test, and read the group of their own type; only the instance names come through the
// library's reader. Run inside a test network of its own (scripts/netns-run.sh); no display is
// needed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/DeviceData.h"
#include "foundation/QVRBonjourBrowser.h"
#include "foundation/QVRCommands.h"
#include "metering/MeterTypes.h"
#include "testing/BrowsedSystems.h"
#include "testing/ChildProgram.h"
#include "testing/RawTcpPeer.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

constexpr int kGroups = 8;
// Series A and B: values per channel of each group (G5, G7 and G8 give level then peak).
constexpr int kValuesPerChannel[kGroups] = {1, 1, 1, 1, 2, 1, 2, 2};
constexpr uint64_t kGroupBits[kGroups] = {0x1, 0x2, 0x4, 0x8, 0x10, 0xE0, 0x300, 0x7C00};
constexpr size_t kHeader = 44;
constexpr uint16_t kUpdateMeterDataId = 16;

template <typename T> bool readAt(const std::vector<char>& bytes, size_t offset, T& out)
{
    if (offset + sizeof(T) > bytes.size())
        return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

// What one UpdateMeterData says of one instance: per group, level and peak per channel.
struct InstanceValues
{
    std::string pluginID; // the 16 bytes as hex
    uint32_t channels = 0;
    float level[kGroups][64];
    float peak[kGroups][64];
    uint64_t groupsPresent = 0;
};

std::string hexOf(const char* bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i)
    {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The message layout, read straight off the bytes; false for a message that breaks it.
bool decodeMeterData(const std::vector<char>& bytes, std::vector<InstanceValues>& out)
{
    uint16_t version = 0;
    uint16_t bodySize = 0;
    uint32_t count = 0;
    uint64_t mask = 0;
    if (!readAt(bytes, 8, version) || !readAt(bytes, 10, bodySize) || bytes.size() != kHeader + bodySize ||
        !readAt(bytes, 72, count) || !readAt(bytes, 76, mask) || count > 256)
        return false;
    out.assign(count, InstanceValues{});
    size_t at = 84;
    for (auto& instance : out)
    {
        if (at + 20 > bytes.size() || !readAt(bytes, at + 16, instance.channels) || instance.channels > 64)
            return false;
        instance.pluginID = hexOf(bytes.data() + at);
        for (int g = 0; g < kGroups; ++g)
            for (int c = 0; c < 64; ++c)
                instance.level[g][c] = instance.peak[g][c] = -100.0f;
        at += 20;
    }
    const auto series = [&](uint32_t from, uint32_t to, bool onlyWide)
    {
        for (int g = 0; g < kGroups; ++g)
        {
            if ((mask & kGroupBits[g]) == 0)
                continue;
            for (auto& instance : out)
            {
                if (onlyWide && instance.channels < 17)
                    continue;
                instance.groupsPresent |= 1u << g;
                for (uint32_t c = from; c < std::min(instance.channels, to); ++c)
                {
                    if (!readAt(bytes, at, instance.level[g][c]))
                        return false;
                    at += 4;
                    if (kValuesPerChannel[g] == 2)
                    {
                        if (!readAt(bytes, at, instance.peak[g][c]))
                            return false;
                        at += 4;
                    }
                    else if (g != 5)
                    {
                        instance.peak[g][c] = instance.level[g][c];
                    }
                }
            }
        }
        return true;
    };
    if (!series(0, 16, false))
        return false;
    if (version >= 1 && !series(16, 64, true))
        return false;
    if (version >= 2 && (mask & kGroupBits[5]) != 0)
        for (auto& instance : out)
            for (uint32_t c = 0; c < instance.channels; ++c, at += 4)
                if (!readAt(bytes, at, instance.peak[5][c]))
                    return false;
    return at == bytes.size();
}

// A bridge of the test on a raw connection: announces itself, asks for its meter types and
// keeps, per track name, the latest values of every group and the highest level since the
// last reset(). A group keeps its last values until a message carries it again, so a reading
// taken after a change of types is only fresh once forget() has dropped the older ones.
class WireBridge
{
public:
    bool connect(uint16_t port)
    {
        if (!peer_.connect(port))
            return false;
        peer_.startReading([this](uint16_t id, const char* data, size_t size) { received(id, data, size); });
        UpdateDeviceInfo info;
        info.deviceID_ = id_;
        info.name_ = "Wire Bridge";
        SendMeterData on;
        on.deviceID_ = id_;
        on.sendMeterData_ = 1;
        return peer_.send(info) && ask(0) && peer_.send(on);
    }

    bool ask(uint64_t types)
    {
        UpdateMeasureMeterTypes command;
        command.deviceID_ = id_;
        command.meterTypes_ = types;
        return peer_.send(command);
    }

    void close() { peer_.close(); }

    // Channel 0 of the group of `type` on the named track; -1000 while none came.
    float level(const std::string& track, uint64_t type) { return value(track, type, false); }
    float peak(const std::string& track, uint64_t type) { return value(track, type, true); }
    float highest(const std::string& track, uint64_t type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = highest_.find(key(track, type));
        return found != highest_.end() ? found->second : -1000.0f;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        highest_.clear();
        messages_ = 0;
    }
    // Drops every reading: a group no message carries from now on reads as none came.
    void forget()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        levels_.clear();
        peaks_.clear();
        highest_.clear();
        messages_ = 0;
        typesInEveryMessage_ = ~uint64_t{0};
    }
    int messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    uint64_t lastMask()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastMask_;
    }
    // The meter types that every message since the last forget() carried.
    uint64_t typesInEveryMessage()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return typesInEveryMessage_;
    }
    int badMessages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bad_;
    }

private:
    static std::string key(const std::string& track, uint64_t type)
    {
        return track + "/" + std::to_string(MeterTypes::groupOf(type));
    }

    float value(const std::string& track, uint64_t type, bool peak)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto& table = peak ? peaks_ : levels_;
        const auto found = table.find(key(track, type));
        return found != table.end() ? found->second : -1000.0f;
    }

    void received(uint16_t id, const char* data, size_t size)
    {
        if (id == UpdatePlugins::kCommandType)
        {
            auto plugins = std::make_unique<UpdatePlugins>();
            if (!plugins->read(data, static_cast<unsigned>(size)))
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            for (uint32_t i = 0; i < std::min(plugins->numPlugins_, UpdatePlugins::kMaxPlugins); ++i)
            {
                const auto& entry = plugins->plugins_[i];
                names_[hexOf(reinterpret_cast<const char*>(entry.pluginID_.data()))] = entry.name_.str();
            }
            return;
        }
        if (id != kUpdateMeterDataId)
            return;
        std::vector<InstanceValues> instances;
        const bool good = decodeMeterData(std::vector<char>(data, data + size), instances);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!good)
        {
            ++bad_;
            return;
        }
        ++messages_;
        readAt(std::vector<char>(data, data + std::min<size_t>(size, 84)), 76, lastMask_);
        typesInEveryMessage_ &= lastMask_;
        for (const auto& instance : instances)
        {
            const auto name = names_.find(instance.pluginID);
            if (name == names_.end() || instance.channels == 0)
                continue;
            for (int g = 0; g < kGroups; ++g)
            {
                if ((instance.groupsPresent & (1u << g)) == 0)
                    continue;
                const auto k = name->second + "/" + std::to_string(g);
                levels_[k] = instance.level[g][0];
                peaks_[k] = instance.peak[g][0];
                auto& top = highest_.emplace(k, -1000.0f).first->second;
                top = std::max(top, instance.level[g][0]);
            }
        }
    }

    DeviceID id_ = DeviceID::createRandom();
    testing_support::RawTcpPeer peer_;
    std::mutex mutex_;
    std::map<std::string, std::string> names_;
    std::map<std::string, float> levels_;
    std::map<std::string, float> peaks_;
    std::map<std::string, float> highest_;
    int messages_ = 0;
    int bad_ = 0;
    uint64_t lastMask_ = 0;
    uint64_t typesInEveryMessage_ = ~uint64_t{0};
};

// The steady sines of the demo session: name and peak level.
struct SteadyTrack
{
    const char* name;
    float peakDb;
};
constexpr SteadyTrack kSines[] = {{"Bass", -12.0f}, {"Keys", -18.0f}, {"Lead Vox", -6.0f}, {"Click", -24.0f}};
constexpr float kSineRmsUnderPeakDb = 3.0103f;
// The block RMS of a low sine (the 110 Hz bass) moves by about a tenth of a dB from block to
// block: blocks hold no whole number of its periods.
constexpr float kRmsTolerance = 0.15f;

class MeterTypesSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Not on the two studio machines: its twin in the other studio would advertise a track
        // host of the same name at the same time, and after that collision a studio's daemon
        // can list the ended host's record for minutes, while the whole-system test that
        // follows waits for no plug-in system to be advertised.
        if (!testing_support::insideOneTestNetwork())
            GTEST_SKIP() << "needs a private test network of its own (scripts/netns-run.sh)";
        ChildProgram::Options options;
        options.environment["HOME"] = home_.get().getFullPathName().toStdString();
        options.outputFile = home_.file("host.txt").getFullPathName().toStdString();
        host_ = std::make_unique<ChildProgram>(TESSEL_TRACK_HOST_EXECUTABLE, options);
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return host_->output().find("loaded 8 tracks") != std::string::npos; }, 60s))
            << host_->output();
        QVRBonjourBrowser browser;
        ASSERT_TRUE(browser.browse(QVRConstants::sPluginServiceType, 0));
        std::string seen;
        port_ =
            testing_support::advertisedPort(browser, testing_support::deviceIDInHome(home_.get()), 20s, seen);
        ASSERT_NE(port_, 0) << "the track host was not found; seen: " << seen;
    }

    void TearDown() override
    {
        if (host_ != nullptr)
            host_->terminate();
    }

    // Waits until every reading is within its tolerance, or the time is up.
    static bool settles(const std::function<bool()>& within)
    {
        return testing_support::waitUntil(within, 8s);
    }

    testing_support::TempDirectory home_;
    std::unique_ptr<ChildProgram> host_;
    uint16_t port_ = 0;
};

// What each type reads on a steady sine: under its peak by, within.
struct TypeCase
{
    uint64_t type;
    float underPeakDb;
    float tolerance;
};
constexpr TypeCase kTypes[] = {
    {MeterTypes::kInstant, 0.0f, 0.05f}, {MeterTypes::kSamplePeak, 0.0f, 0.05f},
    {MeterTypes::kLinear, 0.0f, 0.05f},  {MeterTypes::kRMS, kSineRmsUnderPeakDb, kRmsTolerance},
    {MeterTypes::kDorrough, 0.0f, 0.1f}, {MeterTypes::kK20, 0.0f, 0.05f},
    {MeterTypes::kK14, 0.0f, 0.05f},     {MeterTypes::kK12, 0.0f, 0.05f},
    {MeterTypes::kVU1, 0.0f, 0.1f},      {MeterTypes::kVU2, 0.0f, 0.1f},
    {MeterTypes::kPPM1, 0.0f, 0.1f},     {MeterTypes::kPPM2, 0.0f, 0.1f},
    {MeterTypes::kPPM3, 0.0f, 0.1f},     {MeterTypes::kPPM4, 0.0f, 0.1f},
    {MeterTypes::kPPM5, 0.0f, 0.1f},
};

const TypeCase* caseOf(uint64_t type)
{
    for (const auto& t : kTypes)
        if (t.type == type)
            return &t;
    return nullptr;
}

// Two bridges at once, each asking for another type, each reading its own type exactly: sample
// peak beside VU, then sample peak beside RMS. Then one bridge alone for each of the fifteen
// types against what the sines must give, the instances' own type beside it in every message.
// One host start for all.
TEST_F(MeterTypesSystemTest, EachBridgeReadsItsOwnTypeWhateverTheOtherAsks)
{
    WireBridge peakBridge;
    WireBridge otherBridge;
    ASSERT_TRUE(peakBridge.connect(port_));

    // Asking for nothing, a bridge gets the instances' own type alone. The track host neither
    // opens a plug-in window nor restores a state nor changes the device settings, so that is
    // the type each instance is made with; read here rather than assumed.
    ASSERT_TRUE(testing_support::waitUntil([&] { return peakBridge.messages() > 0; }, 10s))
        << "no meter data reached the bridge";
    const uint64_t ownType = peakBridge.lastMask();
    const TypeCase* own = caseOf(ownType);
    ASSERT_NE(own, nullptr) << "the instances' own types are not one type: " << ownType;
    std::cout << "the instances' own type: " << ownType << "\n";
    ASSERT_TRUE(peakBridge.ask(MeterTypes::kSamplePeak));

    // The kick's bursts on the sample-peak meter with no other bridge beside it: the yardstick.
    const auto burstsOn = [](WireBridge& bridge) { bridge.reset(); };
    const auto threeBursts = [] { testing_support::waitUntil([] { return false; }, 1500ms); };
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return peakBridge.level("Keys", MeterTypes::kSamplePeak) > -30.0f; }, 10s))
        << "no sample-peak group reached the bridge";
    burstsOn(peakBridge);
    threeBursts();
    const float kickAlone = peakBridge.highest("Kick", MeterTypes::kSamplePeak);
    EXPECT_GT(kickAlone, -10.0f) << "the kick's bursts on the sample-peak meter";

    // Sample peak beside VU: the peak meter reads the bursts as it does alone; the VU meter
    // averages them far lower. Keys reads -18 on both.
    ASSERT_TRUE(otherBridge.connect(port_));
    ASSERT_TRUE(otherBridge.ask(MeterTypes::kVU1));
    const auto vuGroupCame = [&] { return otherBridge.level("Keys", MeterTypes::kVU1) > -30.0f; };
    ASSERT_TRUE(testing_support::waitUntil(vuGroupCame, 10s)) << "no VU group reached the bridge";
    ASSERT_TRUE(
        settles([&] { return std::abs(otherBridge.level("Keys", MeterTypes::kVU1) + 18.0f) < 0.3f; }));
    burstsOn(peakBridge);
    burstsOn(otherBridge);
    threeBursts();
    EXPECT_GT(peakBridge.messages(), 20);
    EXPECT_NEAR(peakBridge.highest("Kick", MeterTypes::kSamplePeak), kickAlone, 0.5f)
        << "sample peak beside VU";
    EXPECT_LT(otherBridge.highest("Kick", MeterTypes::kVU1), kickAlone - 3.0f) << "VU of the kick";
    EXPECT_NEAR(peakBridge.level("Keys", MeterTypes::kSamplePeak), -18.0f, 0.05f);
    EXPECT_NEAR(otherBridge.level("Keys", MeterTypes::kVU1), -18.0f, 0.3f);
    std::cout << "message mask " << peakBridge.lastMask() << "; kick bursts: sample peak alone " << kickAlone
              << " dB, beside VU " << peakBridge.highest("Kick", MeterTypes::kSamplePeak) << " dB; VU "
              << otherBridge.highest("Kick", MeterTypes::kVU1) << " dB\n";

    // Sample peak beside RMS: every sine's RMS is 3.01 dB under its peak, its sample peak on it.
    ASSERT_TRUE(otherBridge.ask(MeterTypes::kRMS));
    const auto rmsSettled = [&]
    {
        for (const auto& sine : kSines)
            if (std::abs(otherBridge.level(sine.name, MeterTypes::kRMS) -
                         (sine.peakDb - kSineRmsUnderPeakDb)) > 0.1f)
                return false;
        return true;
    };
    settles(rmsSettled);
    testing_support::waitUntil([] { return false; }, 1s);
    for (const auto& sine : kSines)
    {
        SCOPED_TRACE(sine.name);
        EXPECT_NEAR(otherBridge.level(sine.name, MeterTypes::kRMS), sine.peakDb - kSineRmsUnderPeakDb,
                    kRmsTolerance);
        EXPECT_NEAR(peakBridge.level(sine.name, MeterTypes::kSamplePeak), sine.peakDb, 0.05f)
            << "sample peak beside RMS";
    }
    EXPECT_NEAR(peakBridge.level("Keys", MeterTypes::kSamplePeak), -18.0f, 0.05f);
    std::cout << "beside RMS: Keys RMS " << otherBridge.level("Keys", MeterTypes::kRMS) << " dB, sample peak "
              << peakBridge.level("Keys", MeterTypes::kSamplePeak) << " dB\n";
    EXPECT_EQ(peakBridge.level("Room", MeterTypes::kSamplePeak), -100.0f);
    EXPECT_EQ(otherBridge.level("Room", MeterTypes::kRMS), -100.0f);

    // One bridge alone for each type; the instances' own type is in every message beside it.
    otherBridge.close();
    for (const auto& t : kTypes)
    {
        SCOPED_TRACE(testing::Message() << "meter type " << t.type);
        ASSERT_TRUE(peakBridge.ask(t.type));
        // Until every instance meters the new types, a message can join frames of both: a group
        // that only some of them carry reads -100 dB for the others, and a group that is no
        // longer asked for keeps its last values in this bridge. Only what comes after counts.
        const uint64_t asked = ownType | t.type;
        ASSERT_TRUE(testing_support::waitUntil([&] { return peakBridge.lastMask() == asked; }, 8s))
            << "the messages carry " << peakBridge.lastMask() << " instead of " << asked;
        peakBridge.forget();
        const auto reads = [&](const std::string& track, const TypeCase& type, float peakDb) {
            return std::abs(peakBridge.level(track, type.type) - (peakDb - type.underPeakDb)) <=
                   type.tolerance;
        };
        const auto within = [&]
        {
            for (const auto& sine : kSines)
                if (!reads(sine.name, t, sine.peakDb) || !reads(sine.name, *own, sine.peakDb))
                    return false;
            return true;
        };
        // Within reach, then a second more for the slower ballistics to come to rest.
        settles(within);
        testing_support::waitUntil([] { return false; }, 1s);
        for (const auto& sine : kSines)
        {
            SCOPED_TRACE(sine.name);
            EXPECT_NEAR(peakBridge.level(sine.name, t.type), sine.peakDb - t.underPeakDb, t.tolerance);
            EXPECT_NEAR(peakBridge.level(sine.name, ownType), sine.peakDb - own->underPeakDb, own->tolerance)
                << "the instance's own type beside it";
        }
        EXPECT_EQ(peakBridge.typesInEveryMessage() & asked, asked) << "a message without both types";
        EXPECT_EQ(peakBridge.level("Room", t.type), -100.0f);
        std::cout << "type " << t.type << " alone: Keys " << peakBridge.level("Keys", t.type) << " dB, Bass "
                  << peakBridge.level("Bass", t.type) << " dB, Lead Vox "
                  << peakBridge.level("Lead Vox", t.type) << " dB, Click "
                  << peakBridge.level("Click", t.type) << " dB\n";
    }
    EXPECT_EQ(peakBridge.badMessages(), 0) << "messages that broke the layout";
    peakBridge.close();
}
} // namespace
