#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Dodez
{
namespace TcUtils
{
// Frame-rate codes. The value is stored and compared as a plain int: codes outside
// 0..12 (and -1 for the unset timecode made from frame count -1) can occur.
enum Framerate : int
{
    kFramerate_23_976 = 0,
    kFramerate_24 = 1,
    kFramerate_25 = 2,
    kFramerate_29_97 = 3,
    kFramerate_29_97_DF = 4,
    kFramerate_30 = 5,
    kFramerate_30_DF = 6,
    kFramerate_48 = 7,
    kFramerate_50 = 8,
    kFramerate_60 = 9,
    kFramerate_96 = 10,
    kFramerate_100 = 11,
    kFramerate_120 = 12,
};

// Frame count from 00:00:00:00 at frame 0.
using Frames = int32_t;

enum class WrapMode
{
    // Hours wrap modulo 24 (a day of timecode).
    Wrap24Hours,
};

// Nominal frames of one timecode second; 0 for codes without a rate.
int nominalFramesPerSecond(Framerate rate);
bool isDropFrame(Framerate rate);
// True for the rates that run at nominal x 1000/1001 in real time.
bool isPullDown(Framerate rate);

// The frame rate of a session's time-code-rate code as the helper protocol carries it
// (1 = 23.976 fps ... 19 = 120 fps drop, the order of Pro Tools' rates); 30 fps for any other
// code. Both ends of the helper protocol read the code through this one table.
Framerate framerateOfTimeCodeRate(int timeCodeRateCode);

// SMPTE-style timecode. -1 in a component means unset; -1 in all four is the unset
// timecode, which sorts before every set one. A component below -1 throws NegativeValues.
class Timecode
{
public:
    struct NegativeValues : std::exception
    {
    };
    struct ValueOutOfRange : std::exception
    {
    };
    struct InvalidDropFrame : std::exception
    {
    };
    struct StringParseError : std::exception
    {
    };

    Timecode(Framerate rate, int hours, int minutes, int seconds, int frames, WrapMode wrap);
    // A count of -1 is the unset timecode (with rate -1, whatever rate was given). Throws
    // ValueOutOfRange for a rate without frames per second and NegativeValues for counts
    // below -1.
    Timecode(Framerate rate, Frames frameCount, WrapMode wrap);
    // "HH:MM:SS:FF" (';' before the frames for drop-frame rates, three frame digits at
    // code 12); a field of hyphens is unset.
    Timecode(Framerate rate, const std::string& text, WrapMode wrap);

    // Throws std::logic_error when the frame rates differ.
    bool operator<(const Timecode& other) const;

    Framerate getFramerate() const { return rate_; }
    int getHours() const { return hours_; }
    int getMinutes() const { return minutes_; }
    int getSeconds() const { return seconds_; }
    int getFrames() const { return frames_; }
    bool isUnset() const;

    // The text form the text constructor reads back; "--" for an unset field.
    std::string toString() const;

    // Frames since 00:00:00:00 at the timecode's own rate; -1 for the unset timecode.
    Frames toFrameCount() const;
    // Real time in seconds (pull-down rates run slower); -1 for the unset timecode.
    double toSeconds() const;
    // Rate -1 or negative seconds give the unset timecode.
    static Timecode fromSeconds(Framerate rate, double seconds, WrapMode wrap);

private:
    void validate() const;

    Framerate rate_;
    int hours_;
    int minutes_;
    int seconds_;
    int frames_;
};
} // namespace TcUtils
} // namespace Dodez
