/*
 * Runs a state machine that collects timecode fields in working_ and copies them to completed_ in
 * one step. A full-frame message moves feed from state to state, while a quarter frame hands its
 * data byte to quarterFramePiece; both routes end in complete. Bytes must arrive in order, because
 * the state and the partial fields carry over from call to call.
 */
#include "bridge/app/MTCParser.h"

#include "foundation/Trace.h"

void MTCParser::resetWorking()
{
    working_ = {kUnreceived, kUnreceived, kUnreceived, kUnreceived, kUnreceived};
    piecesSeen_ = 0;
}

void MTCParser::complete()
{
    completed_ = working_;
    complete_ = true;
}

void MTCParser::feed(uint8_t byte)
{
    switch (state_)
    {
    case kIdle:
        // The pieces of a run must survive from one quarter frame to the next, so 0xF1 resets
        // nothing. Any other byte met while idle discards the run collected so far.
        if (byte == 0xF1)
            state_ = kQuarterFrameData;
        else if (byte == 0xF0)
        {
            resetWorking();
            state_ = kSysExStart;
        }
        else
            resetWorking();
        return;
    case kSysExStart:
        state_ = byte == 0x7F ? kSysExRealtime : kIdle;
        return;
    case kSysExRealtime:
        // This is the device ID; only 0x7F, which addresses all devices, is accepted.
        state_ = byte == 0x7F ? kSysExTimecode : kIdle;
        return;
    case kSysExTimecode:
        state_ = byte == 0x01 ? kSysExFullFrame : kIdle;
        return;
    case kSysExFullFrame:
        state_ = byte == 0x01 ? kFullFrameHours : kIdle;
        return;
    case kFullFrameHours:
        // Rate and hours share a byte: 0x61 gives rate 3 and hour 1.
        working_.rate = static_cast<uint8_t>((byte >> 5) & 3);
        working_.hours = static_cast<uint8_t>(byte & 0x1F);
        state_ = kFullFrameMinutes;
        return;
    case kFullFrameMinutes:
        working_.minutes = byte;
        state_ = kFullFrameSeconds;
        return;
    case kFullFrameSeconds:
        working_.seconds = byte;
        state_ = kFullFrameFrames;
        return;
    case kFullFrameFrames:
        working_.frames = byte;
        state_ = FFM_EOX;
        return;
    case FFM_EOX:
        if (byte == 0xF7)
            complete();
        else
            TRACE(kPriority_Medium | kCategory_MTC, "MTCParser::feed - error with State::FFM_EOX");
        state_ = kIdle;
        return;
    case kQuarterFrameData:
        quarterFramePiece(byte);
        state_ = kIdle;
        return;
    default:
        state_ = kIdle;
        return;
    }
}

// The high nibble numbers the piece and the low one carries data. Low halves overwrite and high
// halves are added: for 59 seconds, 0x2B sets 11 and 0x33 adds 48.
void MTCParser::quarterFramePiece(uint8_t byte)
{
    const int piece = (byte >> 4) & 7;
    const auto d = static_cast<uint8_t>(byte & 0x0F);
    switch (piece)
    {
    case 0:
        working_.frames = d;
        break;
    case 1:
        working_.frames = static_cast<uint8_t>(working_.frames | ((d & 1) << 4));
        break;
    case 2:
        working_.seconds = d;
        break;
    case 3:
        working_.seconds = static_cast<uint8_t>(working_.seconds | ((d & 3) << 4));
        break;
    case 4:
        working_.minutes = d;
        break;
    case 5:
        working_.minutes = static_cast<uint8_t>(working_.minutes | ((d & 3) << 4));
        break;
    case 6:
        working_.hours = d;
        break;
    default:
    {
        working_.hours = static_cast<uint8_t>(working_.hours | ((d & 1) << 4));
        working_.rate = static_cast<uint8_t>((d >> 1) & 3);
        // 0x7F has one bit for each of the pieces 0 to 6; piece 7 is the one being handled.
        if (piecesSeen_ == 0x7F)
            complete();
        else
            TRACE(kPriority_Low | kCategory_MTC,
                  "MTCParser::feed - quarter-frame run incomplete (pieces 0x%02x), not published",
                  static_cast<unsigned>(piecesSeen_));
        resetWorking();
        return;
    }
    }
    piecesSeen_ = static_cast<uint8_t>(piecesSeen_ | (1u << piece));
}
