#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>

#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/JackBridgePorts.h"
#include "bridge/audiodevice/tests/JackSignalPlayer.h"
#include "bridge/audiodevice/tests/ManagerStressBodies.h"
#include "metering/KeptAudioDevices.h"
#include "testing/AvahiPrograms.h"

using namespace testing_support;

namespace
{
using namespace std::chrono_literals;

// The longest time between two of its ticks while the message loop runs.
struct LoopWatch : juce::Timer
{
    LoopWatch() { startTimer(20); }
    ~LoopWatch() override { stopTimer(); }
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0.0)
            longestGapMs = std::max(longestGapMs, now - last);
        last = now;
    }
    double last = 0.0;
    double longestGapMs = 0.0;
};
} // namespace

// The device's JACK server killed: the manager's meter drops to the floor and the device counts
// as gone, its set-up and meters kept. A new server that takes connections but answers none (a
// stopped one) holds no message thread while the manager looks for it; once it answers, the
// device is opened again and meters.
TEST(AudioDeviceMeterMgrOnJack, AGoneDeviceIsLookedForWithoutHoldingTheMessageThread)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    ASSERT_TRUE(openJackSystemDevice(deviceManager).isEmpty());
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    AudioDeviceInfo info = jackSetUp();
    AudioDeviceMeterInfo meter;
    meter.pluginID = PluginID::createRandom();
    meter.name = "Input 1";
    meter.channelMapping = {{0, juce::AudioChannelSet::centre}};
    info.meters = {meter};
    mgr.setAudioDeviceInfo("", info);
    int changes = 0;
    mgr.onDeviceGoneChanged = [&] { ++changes; };

    Configuration configuration(&mgr, ".qvrcfg", settings.settings);
    addAudioDeviceSystem(configuration, mgr);
    LevelMeterSource* source = configuration.getPlugin(meter.pluginID)->getLevelSource();
    const auto type = configuration.getBallisticsType();
    const auto metersTheDc = [&]
    {
        JackSignalPlayer player(server.name(), 1, 0);
        return player.isOpen() && (player.play(0, JackSignalPlayer::Signal::dc, -6.0f), true) &&
               pumpUntil([&] { return player.connectOutput(0, bridgeInputPort(0)); }, 20s) &&
               pumpUntil([&] { return std::abs(source->getLevel(0, type) + 6.0f) < 0.1f; }, 20s);
    };
    ASSERT_TRUE(metersTheDc()) << "level " << source->getLevel(0, type);

    ASSERT_TRUE(server.kill(SIGKILL));
    ASSERT_TRUE(pumpUntil([&] { return mgr.isDeviceGone(); }, 2s));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mgr.getGoneDeviceName(), "system");
    EXPECT_FLOAT_EQ(source->getLevel(0, type), -100.0f);
    EXPECT_FLOAT_EQ(source->getPeak(0, type), -100.0f);
    EXPECT_EQ(mgr.getAudioDeviceInfo().meters.size(), 1u);
    pumpFor(1500ms); // a look finds no server

    ASSERT_TRUE(server.restart()) << server.output();
    server.send(SIGSTOP);
    {
        LoopWatch loop;
        pumpFor(3s);
        EXPECT_LT(loop.longestGapMs, 500.0) << "the message thread was held";
        EXPECT_TRUE(mgr.isDeviceGone());
    }
    server.send(SIGCONT);
    ASSERT_TRUE(pumpUntil([&] { return !mgr.isDeviceGone(); }, 10s));
    EXPECT_EQ(changes, 2);
    ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(deviceManager.getCurrentAudioDevice()->isPlaying());
    EXPECT_TRUE(metersTheDc()) << "level " << source->getLevel(0, type);
    mgr.setConfiguration(nullptr);
}

// A JACK device whose server went (its shutdown notice ran, or it was found lost) is kept, not
// deleted: libjack's thread may still call it. One closed on a running server is deleted, its
// client closed: it leaves no port on the server.
TEST(AudioDeviceMeterMgrOnJack, ADeviceWhoseServerWentIsKeptNotDeleted)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    KeptDeviceManager deviceManager;
    const auto bridgePorts = [&] {
        return dnssd_test::outputOf("jack_lsp --server " + server.name() +
                                    " 2>&1 | grep -c '^TesselGantry:'");
    };
    const int before = KeptDeviceManager::keptCount();

    ASSERT_TRUE(openJackSystemDevice(deviceManager).isEmpty());
    deviceManager.closeAudioDevice();
    EXPECT_EQ(KeptDeviceManager::keptCount(), before) << "closed on a running server";
    EXPECT_EQ(std::stoi(bridgePorts()), 0) << "its client left ports behind";

    ASSERT_TRUE(openJackSystemDevice(deviceManager).isEmpty());
    ASSERT_TRUE(server.kill(SIGKILL));
    ASSERT_TRUE(pumpUntil([&] { return !deviceManager.getCurrentAudioDevice()->isOpen(); }, 5s));
    deviceManager.closeAudioDevice();
    EXPECT_EQ(KeptDeviceManager::keptCount(), before + 1) << "closed by its server's shutdown notice";

    ASSERT_TRUE(server.restart()) << server.output();
    ASSERT_TRUE(openJackSystemDevice(deviceManager).isEmpty());
    KeptDeviceManager::markLost(deviceManager.getCurrentAudioDevice());
    deviceManager.closeAudioDevice();
    EXPECT_EQ(KeptDeviceManager::keptCount(), before + 2) << "found lost";
}

// A set-up the user chooses while the device is gone is theirs: once applied, the old device
// is neither shown as gone any more nor opened again when its server is back.
TEST(AudioDeviceMeterMgrOnJack, AGoneDeviceIsNotOpenedAgainOverTheUsersChoice)
{
    JackTestServer server;
    ASSERT_TRUE(server.ready()) << server.output();
    juce::AudioDeviceManager deviceManager;
    ASSERT_TRUE(openJackSystemDevice(deviceManager).isEmpty());
    AudioDeviceMeterMgr mgr(deviceManager, nullptr);
    mgr.setAudioDeviceInfo("", jackSetUp());
    ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);

    ASSERT_TRUE(server.kill(SIGKILL));
    ASSERT_TRUE(pumpUntil([&] { return mgr.isDeviceGone(); }, 2s));
    auto none = jackSetUp();
    none.audioDeviceName.clear();
    mgr.setAudioDeviceInfo("", none);
    EXPECT_TRUE(pumpUntil([&] { return !mgr.isDeviceGone(); }, 2s));

    ASSERT_TRUE(server.restart()) << server.output();
    pumpFor(2500ms); // two looks' time
    EXPECT_EQ(deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE(mgr.isDeviceGone());
}

// The set-up's device, not the device manager's state, is what the manager follows: a set-up
// applied while its JACK server is not running counts as gone from the start, and so does one
// whose device a window closed (held meanwhile) and left closed; either is opened by itself
// within 3 s of its server's start.
TEST(AudioDeviceMeterMgrOnJack, TheSetUpsDeviceIsShownGoneWhileMissingAndTakenOnceItsServerStarts)
{
    struct Case
    {
        const char* what;
        bool runningFirst; // the device ran, went, and a window closed it while holding the watch
    };
    for (const Case c : {Case{"a server not started yet", false}, Case{"a window left it closed", true}})
    {
        SCOPED_TRACE(c.what);
        JackTestServer server;
        ASSERT_TRUE(server.ready()) << server.output();
        juce::AudioDeviceManager deviceManager;
        deviceManager.getAvailableDeviceTypes();
        AudioDeviceMeterMgr mgr(deviceManager, nullptr);
        int changes = 0;
        mgr.onDeviceGoneChanged = [&] { ++changes; };
        if (c.runningFirst)
        {
            mgr.setAudioDeviceInfo("", jackSetUp());
            ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);
            ASSERT_TRUE(server.kill(SIGKILL));
            ASSERT_TRUE(pumpUntil([&] { return mgr.isDeviceGone(); }, 2s));
            mgr.holdDeviceWatch(true);
            // The window, as it opens with its Input list at "None" (and OK with it, when
            // the device was not listed).
            auto none = deviceManager.getAudioDeviceSetup();
            none.inputDeviceName.clear();
            none.outputDeviceName.clear();
            ASSERT_TRUE(deviceManager.setAudioDeviceSetup(none, true).isEmpty());
            pumpFor(600ms);
            EXPECT_TRUE(mgr.isDeviceGone()) << "held";
            mgr.holdDeviceWatch(false);
        }
        else
        {
            server.stop();
            mgr.setAudioDeviceInfo("", jackSetUp());
        }
        EXPECT_TRUE(pumpUntil([&] { return mgr.isDeviceGone(); }, 1s)) << "not shown gone";
        pumpFor(1500ms); // a look finds no server
        EXPECT_TRUE(mgr.isDeviceGone());
        EXPECT_EQ(mgr.getGoneDeviceName(), "system");
        EXPECT_EQ(changes, 1);

        ASSERT_TRUE(server.restart()) << server.output();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE(pumpUntil([&] { return !mgr.isDeviceGone(); }, 10s)) << "never taken";
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
        ASSERT_NE(deviceManager.getCurrentAudioDevice(), nullptr);
        EXPECT_TRUE(deviceManager.getCurrentAudioDevice()->isPlaying());
        EXPECT_EQ(changes, 2);
    }
}
