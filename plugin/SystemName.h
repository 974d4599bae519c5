#pragma once

#include <juce_core/juce_core.h>

// The name a plug-in system advertises and sends to bridges. Each of a user's systems has a
// name of its own, kept beside its DeviceID (see SystemSlot): the first in the device
// settings' "DeviceName", every further one in its slot's name file. Until its user names it,
// the first is called by the edition's name and every further one by the edition's name and
// its slot number ("Sprig Meter 2"), so that two systems of one user can be told apart.
namespace system_name
{
// slot: the SystemSlot number; 0 (no slot) is named as the first.
juce::String defaultFor(int slot);

// The name given, or the default when it is empty or white space only: a system is never
// nameless on a bridge.
juce::String usable(const juce::String& name, int slot);
} // namespace system_name
