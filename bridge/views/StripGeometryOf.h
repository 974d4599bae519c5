#pragma once

#include "bridge/views/StripGeometry.h"

class MeterComponent;

// The geometry the layouts read of a strip, taken through its MeterComponent queries (and,
// for a group strip, its members). The strip must outlive the result.
StripGeometry stripGeometryOf(const MeterComponent& strip);
