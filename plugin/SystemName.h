#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

// The name a plug-in system advertises and sends to bridges. Each of a user's systems has a
// name of its own, kept beside its DeviceID (see SystemSlot): the first in the device
// settings' "DeviceName", every further one in its slot's name file. Until its user names it,
// the first is called by the edition's name and every further one by the edition's name and
// its slot number ("Sprig Meter 2"), so that two systems of one user can be told apart.
namespace system_name
{
// The most a name keeps, in bytes of UTF-8. A bridge gets the name twice, from the
// advertisement and in the system's device info, whose text field holds 64 bytes; a bridge's
// template knows its systems by name, so the two must agree. (An advertisement's item holds
// "DeviceName=" and 244 bytes: a longer name was dropped from it, and no bridge found the
// system.)
constexpr size_t kMaxBytes = 64;

// slot: the SystemSlot number; 0 (no slot) is named as the first.
juce::String defaultFor(int slot);

// The name as far as it fits in kMaxBytes, cut between two characters.
juce::String fitted(const juce::String& name);

// The name given, fitted, or the default when it is empty or white space only: a system is
// never nameless on a bridge.
juce::String usable(const juce::String& name, int slot);
} // namespace system_name
