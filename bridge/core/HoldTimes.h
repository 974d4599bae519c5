#pragma once

#include <cstdint>

class BridgeSettings;
class LevelMeterSource;

// The hold modes of the settings "PeakHold" and "ClipIndicator" as hold times in samples of
// a received-level source's clock (48000 samples a second of wall-clock time).
namespace HoldTimes
{
// 1 or 4: held for good (three hours); 3: no hold; 5: one second; 6: half a second;
// any other mode, the default 2 included: three seconds.
uint64_t samplesForMode(int mode);

// Sets the source's peak-hold and clip-hold times from the settings.
void apply(LevelMeterSource& source, const BridgeSettings& settings);
} // namespace HoldTimes
