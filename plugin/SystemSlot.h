#pragma once

#include <juce_core/juce_core.h>

#include "foundation/UUID.h"

// Which of this user's plug-in systems a host process is. Every host process (every copy of
// the plug-in library in one: a VST3 and an LV2 in one host are two) that holds instances is
// a system of its own, and bridges tell systems apart by their DeviceID; so each claims a
// numbered slot and takes that slot's id. Slot 1 uses the DeviceID stored in the device
// settings, so saved bridge configurations still match; every further slot keeps its own id
// in its lock file, so the second system of a user keeps its id from one run to the next.
//
// A slot is held by an exclusive lock on its file, "<base>.system-<n>.lock" beside the
// settings file: the lock goes with the open file of the claimant (not with the process, so
// two library copies in one process exclude each other) and is released when it lets go or
// dies. The files stay; only their lock says that a slot is in use. A further slot keeps the
// name its user gave the system beside it, in "<base>.system-<n>.name" (slot 1's name is the
// device settings' "DeviceName").
class SystemSlot
{
public:
    static constexpr int kMaxSlots = 64;

    // folder: where the lock files live; baseName: the settings file's name without suffix.
    SystemSlot(const juce::File& folder, const juce::String& baseName);
    ~SystemSlot();

    SystemSlot(const SystemSlot&) = delete;
    SystemSlot& operator=(const SystemSlot&) = delete;

    // Claims `preferred` when it is free, else the lowest free slot; keeps a slot already
    // held. The slot number, or 0 when none could be claimed (no folder, all in use).
    int claim(int preferred = 1);
    void release();
    int number() const { return number_; }

    // The id kept in the held slot's file; null when it holds none (or no valid one).
    DeviceID readID() const;
    // Keeps the id in the held slot's file; false when it could not be written.
    bool writeID(const DeviceID& id);

    // The name kept in the held slot's name file (its first line); empty when there is none.
    juce::String readName() const;
    // Keeps the name in the held slot's name file; false when it could not be written.
    bool writeName(const juce::String& name);

    juce::File lockFile(int slot) const;
    juce::File nameFile(int slot) const;

private:
    bool tryClaim(int slot);

    juce::File folder_;
    juce::String baseName_;
    int fd_ = -1;
    int number_ = 0;
};
