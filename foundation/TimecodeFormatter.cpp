/*
 * Converts between frame counts, timecode text and real seconds, with drop-frame counting where
 * the rate asks for it. Every Timecode constructor ends in validate(), except for the unset frame
 * count, so an object is either wholly set and in range or wholly unset. Seconds pass through
 * frame counts in both directions, which keeps the drop-frame arithmetic in the frame-count
 * constructor and toFrameCount(). The pull-down factor is applied only where real seconds enter or
 * leave; all else counts at the nominal rate.
 */
#include "foundation/TimecodeFormatter.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace Dodez
{
namespace TcUtils
{
namespace
{
// Indexed by the Framerate value, so the order must follow the enum and kLastRateCode must stay
// the last index.
constexpr int kNominalFramesPerSecond[] = {24, 24, 25, 30, 30, 30, 30, 48, 50, 60, 96, 100, 120};
constexpr int kLastRateCode = 12;
constexpr int kUnset = -1;

// 17982 frames are ten drop-frame minutes, 1798 one drop-frame minute after the first.
constexpr Frames kDropFrameTenMinutes = 17982;
constexpr Frames kDropFrameMinute = 1798;

bool hasRate(Framerate rate)
{
    // Guards the table index, since a Framerate can hold codes outside the table, such as -1.
    return rate >= 0 && rate <= kLastRateCode;
}

// A drop-frame rate skips frames 0 and 1 at the start of every minute not divisible by 10.
bool isDroppedFrame(int minutes, int seconds, int frames)
{
    return minutes % 10 != 0 && seconds == 0 && (frames == 0 || frames == 1);
}

int wrapHours(int hours)
{
    // Hour 25 becomes 1. Negative hours pass through unchanged, so that -1 stays unset and
    // validate() can reject anything lower.
    return hours >= 0 ? hours % 24 : hours;
}

// Two or three characters at 'start': all digits give the value, all hyphens -1.
int parseField(const std::string& text, size_t start, size_t length)
{
    // Both flags are gathered in one pass; the value summed from non-digits is meaningless and is
    // dropped below. A mixed field such as "1-" fails both tests and throws.
    bool allDigits = true;
    bool allHyphens = true;
    int value = 0;
    for (size_t i = start; i < start + length; ++i)
    {
        const char c = text[i];
        allDigits = allDigits && c >= '0' && c <= '9';
        allHyphens = allHyphens && c == '-';
        value = value * 10 + (c - '0');
    }
    if (allHyphens)
        return kUnset;
    if (!allDigits)
        throw Timecode::StringParseError();
    return value;
}

void appendField(std::string& out, int value, int digits)
{
    if (value == kUnset)
    {
        // As many hyphens as the field has digits keep the text at the length the text constructor
        // demands.
        out.append(static_cast<size_t>(digits), '-');
        return;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%0*d", digits, value);
    out += buffer;
}
} // namespace

int nominalFramesPerSecond(Framerate rate)
{
    return hasRate(rate) ? kNominalFramesPerSecond[rate] : 0;
}

Framerate framerateOfTimeCodeRate(int timeCodeRateCode)
{
    // Pulled-down and drop variants of 48, 60 and 120 fps count frames like their nominal rate.
    static constexpr Framerate kFramerateOfCode[] = {
        kFramerate_23_976, kFramerate_24,    kFramerate_25,  kFramerate_29_97, kFramerate_29_97_DF,
        kFramerate_30,     kFramerate_30_DF, kFramerate_48,  kFramerate_48,    kFramerate_50,
        kFramerate_60,     kFramerate_60,    kFramerate_60,  kFramerate_60,    kFramerate_100,
        kFramerate_120,    kFramerate_120,   kFramerate_120, kFramerate_120};
    // Codes start at 1 and the table at 0: code 5 reads index 4, the 29.97 drop-frame rate.
    if (timeCodeRateCode < 1 || timeCodeRateCode > 19)
        return kFramerate_30;
    return kFramerateOfCode[timeCodeRateCode - 1];
}

bool isDropFrame(Framerate rate)
{
    return rate == kFramerate_29_97_DF || rate == kFramerate_30_DF;
}

bool isPullDown(Framerate rate)
{
    // The 30 fps drop-frame rate is absent: it skips frame numbers but runs at its nominal speed.
    return rate == kFramerate_23_976 || rate == kFramerate_29_97 || rate == kFramerate_29_97_DF;
}

Timecode::Timecode(Framerate rate, int hours, int minutes, int seconds, int frames, WrapMode)
    : rate_(rate), hours_(wrapHours(hours)), minutes_(minutes), seconds_(seconds), frames_(frames)
{
    validate();
}

Timecode::Timecode(Framerate rate, Frames frameCount, WrapMode)
    : rate_(rate), hours_(kUnset), minutes_(kUnset), seconds_(kUnset), frames_(kUnset)
{
    if (frameCount == kUnset)
    {
        rate_ = static_cast<Framerate>(kUnset);
        return;
    }
    if (frameCount < kUnset)
        throw NegativeValues();
    if (!hasRate(rate))
        throw ValueOutOfRange(); // no frames per second to divide by

    Frames nominal = frameCount;
    // Adds back the skipped numbers so that plain division works: 18 per full ten minutes, 2 per
    // further dropping minute. The -2 is there because the first minute of each ten has 1800
    // frames, not 1798. Count 1799 adds 0 and gives 00:00:59;29; count 1800 adds 2 and gives 1802,
    // which is 00:01:00;02.
    if (isDropFrame(rate))
        nominal = frameCount + 18 * (frameCount / kDropFrameTenMinutes) +
                  2 * (((frameCount % kDropFrameTenMinutes) - 2) / kDropFrameMinute);

    const int fps = nominalFramesPerSecond(rate);
    const Frames framesPerHour = fps * 3600;
    const Frames framesPerMinute = fps * 60;
    int hours = nominal / framesPerHour;
    Frames rest = nominal % framesPerHour;
    const int minutes = rest / framesPerMinute;
    rest %= framesPerMinute;
    const int seconds = rest / fps;
    int frames = rest % fps;
    if (isDropFrame(rate) && isDroppedFrame(minutes, seconds, frames))
        frames = 2;

    hours_ = wrapHours(hours);
    minutes_ = minutes;
    seconds_ = seconds;
    frames_ = frames;
    validate();
}

Timecode::Timecode(Framerate rate, const std::string& text, WrapMode)
    : rate_(rate), hours_(kUnset), minutes_(kUnset), seconds_(kUnset), frames_(kUnset)
{
    const size_t frameDigits = rate == kFramerate_120 ? 3 : 2;
    // Checked before any indexing: eight characters up to the seconds, one separator, then the
    // frame digits, so 11 or 12 in all.
    if (text.size() != 9 + frameDigits)
        throw StringParseError();
    const char frameSeparator = isDropFrame(rate) ? ';' : ':';
    if (text[2] != ':' || text[5] != ':' || text[8] != frameSeparator)
        throw StringParseError();

    hours_ = wrapHours(parseField(text, 0, 2));
    minutes_ = parseField(text, 3, 2);
    seconds_ = parseField(text, 6, 2);
    frames_ = parseField(text, 9, frameDigits);
    validate();
}

void Timecode::validate() const
{
    // -1 is the one negative value with a meaning (unset); anything below is garbage that
    // would otherwise sort before the unset timecode and give negative frame counts.
    if (hours_ < kUnset || minutes_ < kUnset || seconds_ < kUnset || frames_ < kUnset)
        throw NegativeValues();
    // Fields are set all together or not at all; a partly unset timecode throws.
    if (hours_ != kUnset)
    {
        if (minutes_ == kUnset || seconds_ == kUnset || frames_ == kUnset)
            throw NegativeValues();
        if (seconds_ > 59 || minutes_ > 59)
            throw ValueOutOfRange();
    }
    else if (minutes_ != kUnset || seconds_ != kUnset || frames_ != kUnset)
    {
        throw NegativeValues();
    }
    // A code without a rate has 0 frames per second, so even frame 0 is refused, while the unset
    // -1 still passes.
    if (frames_ >= nominalFramesPerSecond(rate_))
        throw ValueOutOfRange();
    if (isDropFrame(rate_) && isDroppedFrame(minutes_, seconds_, frames_))
        throw InvalidDropFrame();
}

bool Timecode::operator<(const Timecode& other) const
{
    if (rate_ != other.rate_)
        throw std::logic_error("Operation requires timecodes with matching framerates");
    // Unset fields are -1, below any valid value, so plain comparison puts an unset timecode of
    // the same rate first.
    if (hours_ != other.hours_)
        return hours_ < other.hours_;
    if (minutes_ != other.minutes_)
        return minutes_ < other.minutes_;
    if (seconds_ != other.seconds_)
        return seconds_ < other.seconds_;
    return frames_ < other.frames_;
}

bool Timecode::isUnset() const
{
    return hours_ == kUnset && minutes_ == kUnset && seconds_ == kUnset && frames_ == kUnset;
}

std::string Timecode::toString() const
{
    std::string out;
    appendField(out, hours_, 2);
    out += ':';
    appendField(out, minutes_, 2);
    out += ':';
    appendField(out, seconds_, 2);
    out += isDropFrame(rate_) ? ';' : ':';
    appendField(out, frames_, rate_ == kFramerate_120 ? 3 : 2);
    return out;
}

Frames Timecode::toFrameCount() const
{
    if (isUnset())
        return kUnset;
    const int fps = nominalFramesPerSecond(rate_);
    Frames count = ((hours_ * 3600 + minutes_ * 60 + seconds_) * fps) + frames_;
    // Takes out two numbers for every minute passed except each tenth. 00:01:00;02 is 1802 - 2 =
    // 1800, and 00:10:00;00 is 18000 - 2 * (10 - 1) = 17982, the inverse of the frame-count
    // constructor.
    if (isDropFrame(rate_))
    {
        const int totalMinutes = hours_ * 60 + minutes_;
        count -= 2 * (totalMinutes - totalMinutes / 10);
    }
    return count;
}

double Timecode::toSeconds() const
{
    const int fps = nominalFramesPerSecond(rate_);
    if (isUnset() || fps == 0)
        return -1.0;
    // At 23.976, 24 frames are 1 nominal second and so 1.001 real seconds.
    double seconds = static_cast<double>(toFrameCount()) / fps;
    if (isPullDown(rate_))
        seconds = seconds * 1001.0 / 1000.0;
    return seconds;
}

Timecode Timecode::fromSeconds(Framerate rate, double seconds, WrapMode wrap)
{
    if (rate == kUnset || seconds < 0.0)
        return Timecode(rate, static_cast<Frames>(kUnset), wrap);
    if (isPullDown(rate))
        seconds = seconds * 1000.0 / 1001.0;
    // The cast below truncates, so adding 0.5 rounds to the nearest frame: 1.001 s at 23.976
    // becomes 24.5, then 24. A code without a rate gives count 0 here, and the constructor then
    // throws.
    const double count = seconds * nominalFramesPerSecond(rate) + 0.5;
    if (!(count < static_cast<double>(std::numeric_limits<Frames>::max())))
        throw ValueOutOfRange(); // also NaN; converting it would be undefined
    return Timecode(rate, static_cast<Frames>(count), wrap);
}
} // namespace TcUtils
} // namespace Dodez
