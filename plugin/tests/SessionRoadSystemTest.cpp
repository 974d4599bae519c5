// The session road across real programs inside the private test network: the scripted PTSL
// stand-in plays Pro Tools, the built helper application reads the session from it, this
// test hosts the built VST3 on two tracks the way a DAW does, and a meter bridge on the
// real TCP client watches what the plug-in system tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/QVRColours.h"
#include "foundation/QVRBonjourBrowser.h"
#include "metering/MeterTypes.h"
#include "plugin/DeviceSettings.h"
#include "plugin/MeterDataServer.h"
#include "plugin/tests/HostedVst3.h"
#include "plugin/tests/ServerTestSupport.h"
#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProgram;
using Names = std::vector<std::string>;

constexpr uint32_t kLocalOnly = 0xFFFFFFFFu;
const char* const kPluginService = "_TesselMeter._tcp";
const char* const kHelperService = "_TesselMeterHelper._tcp";

long millisecondsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A track colour the way PTSL writes it: "#aarrggbb".
std::string ptslColour(const juce::Colour& colour)
{
    return "#" +
           juce::String::toHexString(static_cast<int>(colour.getARGB())).paddedLeft('0', 8).toStdString();
}

size_t occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
        ++count;
    return count;
}

// What the bridge has been told so far, kept as the latest state so the (large) meter
// messages themselves can be dropped as they arrive.
struct BridgeView
{
    Names order;
    std::map<std::string, PluginID> ids;
    std::map<PluginID, std::vector<uint32_t>> colours;
    size_t meterMessages = 0;
    std::map<PluginID, std::vector<float>> samplePeaks;

    void take(server_test::TestBridge& bridge)
    {
        bridge.collect();
        for (auto* list : bridge.all<UpdatePlugins>())
        {
            order.clear();
            for (uint32_t i = 0; i < list->numPlugins_; ++i)
            {
                order.push_back(list->plugins_[i].name_.str());
                ids[order.back()] = list->plugins_[i].pluginID_;
            }
        }
        for (auto* colour : bridge.all<UpdatePluginColor>())
        {
            auto& stops = colours[colour->pluginID_];
            stops.clear();
            for (uint32_t i = 0; i < colour->numColors_ && i < UpdatePluginColor::kMaxColors; ++i)
                stops.push_back(colour->colors_[i].color_);
        }
        for (auto* meters : bridge.all<UpdateMeterData>())
        {
            ++meterMessages;
            if ((meters->meterTypes_ & MeterTypes::kSamplePeak) == 0)
                continue;
            for (uint32_t p = 0; p < meters->numPlugins_ && p < UpdateMeterData::kMaxPlugins; ++p)
            {
                auto& peaks = samplePeaks[meters->pluginIDs_[p]];
                peaks.assign(meters->valueTables_[1][p],
                             meters->valueTables_[1][p] + std::min<uint32_t>(meters->numChannels_[p], 2));
            }
        }
        bridge.clear();
    }

    std::vector<uint32_t> colourOf(const std::string& track) const
    {
        const auto id = ids.find(track);
        if (id == ids.end())
            return {};
        const auto found = colours.find(id->second);
        return found == colours.end() ? std::vector<uint32_t>{} : found->second;
    }

    std::string describe() const
    {
        std::string text = "order:";
        for (const auto& name : order)
            text += " " + name;
        return text + ", meter messages: " + std::to_string(meterMessages);
    }
};

class SessionRoadSystemTest : public ::testing::Test
{
protected:
    static std::vector<uint32_t> plain(const juce::Colour& colour)
    {
        return {colour.getARGB(), colour.getARGB()};
    }

    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        const auto bundle = host_test::builtVst3Bundle();
        ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();

        // Pro Tools: a session of Kick, Snare and Bass with their colours.
        ChildProgram::Options standInOptions;
        standInOptions.arguments = {"127.0.0.1:31416"};
        standInOptions.outputFile = files_.file("standin.txt").getFullPathName().toStdString();
        standInOptions.pipeInput = true;
        standIn_ = std::make_unique<ChildProgram>(TESSEL_PTSL_STANDIN_EXECUTABLE, standInOptions);
        ASSERT_TRUE(standIn_->started());
        ASSERT_TRUE(testing_support::waitUntil(
            [&] { return standIn_->output().find("listening") != std::string::npos; }))
            << standIn_->output();
        tellStandIn({"tracks 3", "rename 1 Kick", "rename 2 Snare", "rename 3 Bass",
                     "colour 1 " + ptslColour(QVRColours::pt5), "colour 2 " + ptslColour(QVRColours::pt12),
                     "colour 3 " + ptslColour(QVRColours::pt20)});
        if (HasFatalFailure())
            return;

        // The hosted plug-in system reads this process's settings file when its server is
        // made (at the first scan): instances follow the track colours.
        auto& settings = *MeterDataServer::getInstance()->deviceSettings_;
        hostedID_ = host_test::hostedSystemID(settings);
        settings.storeValue(DeviceSettings::sFollowProToolsTrackColorKey, true);

        juce::String error;
        ASSERT_TRUE(host_.scan(bundle, error)) << error;
        QVRBonjourBrowser systems;
        ASSERT_TRUE(systems.browse(kPluginService, 0));
        // Loaded in the opposite of the session's order.
        onBass_ = host_.load(error, "Bass");
        ASSERT_NE(onBass_, nullptr) << error;
        onKick_ = host_.load(error, "Kick");
        ASSERT_NE(onKick_, nullptr) << error;

        std::string seen;
        const auto port = host_test::advertisedPort(systems, hostedID_, 10s, seen);
        ASSERT_NE(port, 0) << "the hosted plug-in system was not found; seen: " << seen;
        ASSERT_TRUE(bridgeConnected_ = bridge_.connect(port));
        bridge_.announce(MeterTypes::kSamplePeak);
        ASSERT_TRUE(runAudioUntil([&] { return view_.order.size() == 2; }, 5s)) << view_.describe();
    }

    void TearDown() override
    {
        if (bridgeConnected_)
            bridge_.close();
        for (auto* instance : {onBass_.get(), onKick_.get()})
            if (instance != nullptr)
                instance->releaseResources();
        const bool loaded = onBass_ != nullptr || onKick_ != nullptr;
        onBass_.reset();
        onKick_.reset();
        if (loaded)
        {
            EXPECT_TRUE(host_test::waitUntilWithdrawn(hostedID_, 10s));
        }
        helper_.reset();
        if (standIn_ != nullptr)
            standIn_->sendLine("quit");
    }

    // Commands for the stand-in, each answered before the next is sent.
    void tellStandIn(const std::vector<std::string>& lines)
    {
        for (const auto& line : lines)
        {
            const auto answered = occurrences(standIn_->output(), "ok\n");
            ASSERT_TRUE(standIn_->sendLine(line));
            ASSERT_TRUE(testing_support::waitUntil(
                [&] { return occurrences(standIn_->output(), "ok\n") > answered; }))
                << line << ": " << standIn_->output();
        }
    }

    // The helper as its user would have it: its own home folder (settings, trace), its
    // own start-up defaults, started without a shell.
    void startHelper()
    {
        ChildProgram::Options options;
        options.environment["HOME"] = helperHome_.get().getFullPathName().toStdString();
        options.outputFile = helperHome_.file("stdout.txt").getFullPathName().toStdString();
        helper_ = std::make_unique<ChildProgram>(TESSEL_HELPER_EXECUTABLE, options);
        ASSERT_TRUE(helper_->started());
    }

    // Starts the helper and waits until the bridge has the instances in the session's order.
    void startHelperUntilOrdered(const Names& order)
    {
        startHelper();
        ASSERT_TRUE(runAudioUntil([&] { return view_.order == order; }, 15s))
            << view_.describe() << "\nhelper trace:\n"
            << helperTrace();
    }

    std::string helperTrace() const
    {
        return helperHome_.get()
            .getChildFile("Documents/TesselMeterHelper.out")
            .loadFileAsString()
            .toStdString();
    }

    // Plays the -6 dBFS sine through both instances, block after block, while the message
    // loop runs, until the condition holds on what the bridge has been told.
    bool runAudioUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        return testing_support::pumpUntil(
            [&]
            {
                for (auto* instance : {onBass_.get(), onKick_.get()})
                {
                    juce::AudioBuffer<float> block(2, 512);
                    sine_.fill(block);
                    juce::MidiBuffer midi;
                    instance->processBlock(block, midi);
                }
                view_.take(bridge_);
                return condition();
            },
            timeout);
    }

    testing_support::TempDirectory files_;
    testing_support::TempDirectory helperHome_;
    std::unique_ptr<ChildProgram> standIn_;
    std::unique_ptr<ChildProgram> helper_;
    DeviceID hostedID_;
    host_test::Vst3Host host_;
    std::unique_ptr<juce::AudioPluginInstance> onBass_;
    std::unique_ptr<juce::AudioPluginInstance> onKick_;
    server_test::TestBridge bridge_;
    bool bridgeConnected_ = false;
    server_test::SineFeeder sine_{-6.0f};
    BridgeView view_;
};

TEST_F(SessionRoadSystemTest, SessionOrderAndTrackColoursReachTheBridgeAndFollowARename)
{
    ASSERT_NO_FATAL_FAILURE(startHelperUntilOrdered({"Kick", "Bass"}));
    EXPECT_TRUE(runAudioUntil(
        [&]
        {
            return view_.colourOf("Kick") == plain(QVRColours::pt5) &&
                   view_.colourOf("Bass") == plain(QVRColours::pt20);
        },
        5s));

    // The session's first and last tracks swap names; each keeps its colour.
    tellStandIn({"rename 1 Bass", "rename 3 Kick"});
    const auto renamed = Clock::now();
    ASSERT_TRUE(runAudioUntil([&] { return view_.order == Names{"Bass", "Kick"}; }, 5s)) << view_.describe();
    const auto reorderedAfter = millisecondsSince(renamed);
    std::cout << "[          ] rename to new order at the bridge: " << reorderedAfter << " ms" << std::endl;
    EXPECT_LE(reorderedAfter, 2000);
    EXPECT_TRUE(runAudioUntil(
        [&]
        {
            return view_.colourOf("Bass") == plain(QVRColours::pt5) &&
                   view_.colourOf("Kick") == plain(QVRColours::pt20);
        },
        3s));
}

TEST_F(SessionRoadSystemTest, MetersOnWithoutTheHelperAndReconnectsToARestartedOne)
{
    QVRBonjourBrowser helpers;
    ASSERT_TRUE(helpers.browse(kHelperService, kLocalOnly));
    ASSERT_NO_FATAL_FAILURE(startHelperUntilOrdered({"Kick", "Bass"}));
    bridge_.setMeterData(true);

    helper_->kill();
    ASSERT_TRUE(runAudioUntil([&] { return helpers.getAvailableDevices().empty(); }, 5s));

    // Without a helper the plug-in system keeps metering and streaming both instances.
    const auto before = view_.meterMessages;
    ASSERT_TRUE(runAudioUntil([&] { return view_.meterMessages >= before + 30; }, 5s)) << view_.describe();
    for (const auto* track : {"Kick", "Bass"})
    {
        const auto& peaks = view_.samplePeaks[view_.ids[track]];
        ASSERT_EQ(peaks.size(), 2u) << track;
        for (float peak : peaks)
            EXPECT_NEAR(peak, -6.0f, 0.05f) << track;
    }

    // The session changes while no helper runs: nothing can tell the plug-in system.
    tellStandIn({"rename 1 Bass", "rename 3 Kick"});
    runAudioUntil([] { return false; }, 1500ms);
    EXPECT_EQ(view_.order, (Names{"Kick", "Bass"}));

    // The helper comes back: the plug-in system reconnects at its next check and takes
    // the session as it is now.
    startHelper();
    ASSERT_TRUE(runAudioUntil([&] { return !helpers.getAvailableDevices().empty(); }, 10s));
    const auto advertised = Clock::now();
    ASSERT_TRUE(runAudioUntil(
        [&] {
            return view_.order == Names{"Bass", "Kick"};
        },
        5s))
        << view_.describe() << "\nhelper trace:\n"
        << helperTrace();
    const auto reconnectedAfter = millisecondsSince(advertised);
    std::cout << "[          ] restarted helper advertised to session order at the bridge: "
              << reconnectedAfter << " ms" << std::endl;
    EXPECT_LE(reconnectedAfter, 2500);
    EXPECT_GT(view_.meterMessages, before + 30);
}
} // namespace
