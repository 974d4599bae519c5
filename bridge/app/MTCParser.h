#pragma once

#include <cstdint>

// Decodes MIDI timecode one byte at a time: quarter frames (0xF1 and a data byte) and the
// full-frame system-exclusive message. A value is published only when it is complete.
class MTCParser
{
public:
    // Rate code (0 = 24, 1 = 25, 2 = 29.97 drop, 3 = 30 fps) and the four fields.
    struct Value
    {
        uint8_t rate = 0;
        uint8_t hours = 0;
        uint8_t minutes = 0;
        uint8_t seconds = 0;
        uint8_t frames = 0;
    };

    void feed(uint8_t byte);

    // The last completed value; meaningful once isComplete().
    const Value& completed() const { return completed_; }
    // Becomes true with the first completed value and stays true.
    bool isComplete() const { return complete_; }

private:
    enum State
    {
        kIdle = 0,
        kSysExStart = 1,
        kSysExRealtime = 2,
        kSysExTimecode = 3,
        kSysExFullFrame = 4,
        kFullFrameHours = 5,
        kFullFrameMinutes = 6,
        kFullFrameSeconds = 7,
        kFullFrameFrames = 8,
        FFM_EOX = 9,
        kQuarterFrameData = 10,
    };
    static constexpr uint8_t kUnreceived = 0xFF;

    void resetWorking();
    void quarterFramePiece(uint8_t byte);
    void complete();

    Value completed_;
    Value working_{kUnreceived, kUnreceived, kUnreceived, kUnreceived, kUnreceived};
    // Quarter-frame pieces 0-6 received since the last reset: a run that missed one (the
    // reader started mid-run, a byte was lost) would publish a half-old value, so it does not.
    uint8_t piecesSeen_ = 0;
    int state_ = kIdle;
    bool complete_ = false;
};
