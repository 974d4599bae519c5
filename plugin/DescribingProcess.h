#pragma once

#include <juce_core/juce_core.h>

// Plug-in build steps load the plug-in into a small program of the framework that only
// describes it: JUCE's LV2 manifest writer ("juce_lv2_helper") creates an instance, reads
// its name, buses, parameters and editor flag, writes the .ttl files and exits, and newer
// JUCE versions write the VST3 module description the same way ("juce_vst3_helper"). Such an
// instance must not become a plug-in system: no listening socket, no DNS-SD, no datagram,
// no helper launch. They are told apart by the process's own program, which is never a host.
namespace describing_process
{
// True when the program file's name (without extension) is one of the framework's
// describing programs.
bool isDescribingProgram(const juce::File& program);

// For the running process (read once).
bool isDescribingProcess();
} // namespace describing_process
