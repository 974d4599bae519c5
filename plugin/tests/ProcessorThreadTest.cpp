#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "plugin/tests/ProcessorTestSupport.h"
#include "testing/TestSupport.h"

namespace
{
using plugin_test::ScopedDeviceSetting;

// The host's audio thread processes blocks while a server-role thread consumes frames and
// the message thread changes meter types, holds and clear requests, as the settings panel,
// the bridges and the instance timer do. ThreadSanitizer checks the hand-offs; the test
// checks that frames keep flowing and the audio stays untouched.
TEST(ProcessorThreadTest, AudioServerAndMessageThreadsTogether)
{
    ScopedDeviceSetting peak(DeviceSettings::sPeakHoldKey, 4);
    plugin_test::TestPlayHead playHead;
    playHead.playing = true;
    auto processor = std::make_unique<QVRMeterAudioProcessor>();
    processor->setPlayHead(&playHead);
    plugin_test::prepare(*processor, 2, 48000.0, 256);

    std::atomic<bool> audioDone{false};
    std::atomic<int> framesReceived{0};
    std::atomic<bool> audioChanged{false};

    std::thread audio(
        [&]
        {
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer(2, 256);
            for (int block = 0; block < 3000; ++block)
            {
                for (int i = 0; i < 256; ++i)
                {
                    buffer.setSample(0, i, 0.25f * static_cast<float>((i + block) % 7));
                    buffer.setSample(1, i, -0.5f);
                }
                processor->processBlock(buffer, midi);
                if (buffer.getSample(0, 5) != 0.25f * static_cast<float>((5 + block) % 7) ||
                    buffer.getSample(1, 9) != -0.5f)
                    audioChanged = true;
            }
            audioDone = true;
        });

    std::thread server(
        [&]
        {
            auto& queue = processor->getQueue();
            while (!audioDone.load() || queue.pendingSize() > 0)
            {
                if (auto* frame = queue.takePending())
                {
                    ++framesReceived;
                    queue.returnToUnused(frame);
                }
                else
                {
                    std::this_thread::yield();
                }
            }
        });

    uint64_t bridgeTypes[] = {0, 0x8, 0x400, 0x8 | 0x100};
    for (int round = 0; !audioDone.load(); ++round)
    {
        processor->bridgeMeterTypes_ = bridgeTypes[round % 4];
        processor->updateLevelSourceBallistics();
        processor->setClearClipRequest(round % 2 == 0);
        processor->timerCallback();
        if (round % 10 == 0)
            processor->changeListenerCallback(nullptr);
        (void)processor->getLevelSource().getLevel(0, 1);
        std::this_thread::yield();
    }

    audio.join();
    server.join();
    EXPECT_FALSE(audioChanged.load());
    EXPECT_GT(framesReceived.load(), 0);
    EXPECT_EQ(processor->getQueue().pendingSize() + processor->getQueue().unusedSize(), 8);
    processor->setPlayHead(nullptr);
}

// A VST3 host tells an instance its track's name and prepares it on the host's own thread;
// the framework hands the naming over to the message thread, so the two run at the same
// time. Whatever the order, the server lists the instance by the host's name, never by the
// number it went by before. The host's thread is stopped wherever it would store a name
// until the naming is done: the order in which the first track of a hosted session kept
// "Sprig Meter 1" at every bridge for good.
enum class Naming
{
    beforePrepare,
    whileTheHostThreadStoresAName,
    afterPrepare,
};

const char* nameOf(Naming naming)
{
    switch (naming)
    {
    case Naming::beforePrepare:
        return "NamedBeforePrepare";
    case Naming::whileTheHostThreadStoresAName:
        return "NamedWhileTheHostThreadStoresAName";
    default:
        return "NamedAfterPrepare";
    }
}

void PrintTo(Naming naming, std::ostream* out)
{
    *out << nameOf(naming);
}

class NamingOrderThreadTest : public ::testing::TestWithParam<Naming>
{
protected:
    void TearDown() override { MeterDataServer::setBeforeNameStored(nullptr); }
};

TEST_P(NamingOrderThreadTest, TheHostsNameOutlastsAPrepareOnTheHostsThread)
{
    using namespace std::chrono_literals;
    auto processor = std::make_unique<QVRMeterAudioProcessor>();
    ASSERT_TRUE(processor->getTrackName().startsWith("Sprig Meter "));
    auto nameTheTrack = [&]
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = "Kick";
        processor->updateTrackProperties(properties);
    };

    const auto messageThread = std::this_thread::get_id();
    std::atomic<bool> hostThreadStopped{false};
    std::atomic<bool> named{false};
    MeterDataServer::setBeforeNameStored(
        [&]
        {
            if (std::this_thread::get_id() == messageThread ||
                GetParam() != Naming::whileTheHostThreadStoresAName)
                return;
            hostThreadStopped = true;
            testing_support::waitUntil([&] { return named.load(); }, 10s);
        });

    if (GetParam() == Naming::beforePrepare)
        nameTheTrack();
    std::atomic<bool> prepared{false};
    std::thread host(
        [&]
        {
            plugin_test::prepare(*processor, 2, 48000.0, 512);
            prepared = true;
        });
    if (GetParam() == Naming::afterPrepare)
    {
        EXPECT_TRUE(testing_support::waitUntil([&] { return prepared.load(); }, 10s));
    }
    if (GetParam() == Naming::whileTheHostThreadStoresAName)
    {
        EXPECT_TRUE(
            testing_support::waitUntil([&] { return hostThreadStopped.load() || prepared.load(); }, 10s));
    }
    if (GetParam() != Naming::beforePrepare)
        nameTheTrack();
    named = true;
    host.join();
    // What the prepare left for the message thread.
    testing_support::pumpFor(50ms);

    EXPECT_EQ(processor->getTrackName(), "Kick");
    const auto listed = MeterDataServer::getInstance()->findPlugin(processor->getPluginID());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->name, "Kick") << "the bridges are told this name for the track the host named Kick";
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, NamingOrderThreadTest,
                         ::testing::Values(Naming::beforePrepare, Naming::whileTheHostThreadStoresAName,
                                           Naming::afterPrepare),
                         [](const auto& info) { return nameOf(info.param); });
} // namespace
