#pragma once

#include "foundation/StartupOption.h"

class BridgeSettings;

// The gap in pixels between meter strips, from the setting "SpacingBetweenMeters" (1 narrow,
// 2 standard, 3 wide) and the three start-up options that give each choice its pixels. Every
// view and strip holder reads it at construction and on every settings change.
extern StartupOptionInt32 sSpacingBetweenMetersNarrow;
extern StartupOptionInt32 sSpacingBetweenMetersStandard;
extern StartupOptionInt32 sSpacingBetweenMetersWide;

int getSpacingBetweenMeters(const BridgeSettings& settings);
