#pragma once

// The track state a bridge meter strip shows behind its meter: record-enabled, muted,
// input monitoring or soloed. The numbers are ordered so that the strip of a linked
// plug-in can show the largest state over its members.
enum RISMState : int
{
    kRISMState_None = 1,
    kRISMState_Muted = 2,
    kRISMState_InputMonitoring = 3,
    kRISMState_Soloed = 4,
    kRISMState_RecordEnabled = 5,
};
