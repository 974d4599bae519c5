#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/app/MTCReader.h"

// The MIDI input calls the reader on its own thread while the message thread reads the
// timecode: every value read is one that was sent whole, never a mix of two.
TEST(MTCReaderThreadTest, aTimecodeReadWhileMessagesArriveIsAlwaysOneThatWasSent)
{
    ovk::MTCReader reader;
    std::atomic<bool> done{false};
    std::thread midi(
        [&]
        {
            // Full frames whose fields all carry the same number, so a torn read shows.
            for (int round = 0; round < 20000; ++round)
            {
                const auto n = static_cast<uint8_t>(round % 24);
                const uint8_t bytes[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, static_cast<uint8_t>(0x60 | n),
                                         n,    n,    n,    0xF7};
                reader.handleIncomingMidiMessage(nullptr, juce::MidiMessage(bytes, sizeof(bytes)));
                // And quarter-frame runs for the parser on this thread.
                const int pieces[] = {n & 0x0F, n >> 4, n & 0x0F, n >> 4,
                                      n & 0x0F, n >> 4, n & 0x0F, (n >> 4) | 6};
                for (int piece = 0; piece < 8; ++piece)
                    reader.handleIncomingMidiMessage(nullptr,
                                                     juce::MidiMessage(0xF1, (piece << 4) | pieces[piece]));
            }
            done = true;
        });

    int reads = 0;
    while (!done.load())
    {
        const auto s = reader.snapshot();
        ASSERT_EQ(s.hours, s.minutes);
        ASSERT_EQ(s.minutes, s.seconds);
        ASSERT_EQ(s.seconds, s.frames);
        ASSERT_EQ(s.fullFrameHours, s.fullFrameFrames);
        ++reads;
    }
    midi.join();
    EXPECT_GT(reads, 0);
}
