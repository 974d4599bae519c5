#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

#include "foundation/FileLock.h"
#include "foundation/UUID.h"

// Who holds a slot: the host program, the plug-in format it loaded (a VST3 and an LV2 in one
// host are two systems) and the host's session (see host_process). One with no program is
// told apart from no other.
struct SlotHolder
{
    juce::String program;
    juce::String format;
    juce::StringArray session;

    bool isKnown() const { return program.isNotEmpty(); }
    // An upgraded host is the same program: a release in its file name is not compared.
    bool sameProgram(const SlotHolder& other) const
    {
        return isKnown() && format == other.format &&
               withoutRelease(program) == withoutRelease(other.program);
    }
    // The program's path less a release that ends its file name ("ardour-7.3.0~ds0" is
    // "ardour"; "host-bin" and "tessel_track_host" stay as they are).
    static juce::String withoutRelease(const juce::String& program);
    bool operator==(const SlotHolder& other) const { return sameProgram(other) && session == other.session; }

    // One line per field; a line break or backslash in a field is written with a backslash.
    juce::String toText() const;
    // Nothing when the text is not a holder's.
    static std::optional<SlotHolder> fromText(const juce::String& text);
};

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
//
// A slot belongs to the host program that held it last, so that each program, and each of
// its sessions where the host names one, gets its own system back whatever the order they
// start in. Its holder writes who it is in "<base>.system-<n>.holder"; a claimant takes the
// free slot it held last, else (see claim) one that no other program or session had. A host
// that names no session (one that opened its session from its own window) never writes over
// the record of a session, so that session gets its slot back the next time it starts.
// Claims of the user's processes take turns on "<base>.system-claims.lock", so that two
// starting at once each see the other's choice; whatever must follow from the choice at
// once (the first system's stored id) is settled in the same turn.
class SystemSlot
{
public:
    static constexpr int kMaxSlots = 64;

    // folder: where the lock files live; baseName: the settings file's name without suffix.
    SystemSlot(const juce::File& folder, const juce::String& baseName);
    ~SystemSlot();

    SystemSlot(const SystemSlot&) = delete;
    SystemSlot& operator=(const SystemSlot&) = delete;

    // Claims a free slot for the holder and records the holder in it; keeps a slot already
    // held. The lowest free slot of the first of these that has one: `preferred` (the slot
    // this copy held before); last held by this holder; by its program where that holder
    // named no session; by no known holder (a slot from before holders were recorded, or a
    // new one); by another session of its program (for a holder that names none: by any
    // session of its program); by anyone. `inTurn`, when given, runs with the slot's number
    // (0 when none) before the claims' turn ends. The slot number, or 0 when none could be
    // claimed (no folder, all in use).
    int claim(int preferred = 0, const SlotHolder& holder = {}, const std::function<void(int)>& inTurn = {});
    // Runs `work` in a turn of the claims (with no slot claimed); false, without running it,
    // when there is no folder for the lock files.
    bool inClaimsTurn(const std::function<void()>& work) const;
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

    // Who held the slot last, as its file says; nothing when it says nothing readable.
    std::optional<SlotHolder> lastHolder(int slot) const;

    juce::File lockFile(int slot) const;
    juce::File nameFile(int slot) const;
    juce::File holderFile(int slot) const;
    juce::File claimsFile() const;

private:
    // The folder of the lock files, made when missing; false (traced) when there is none.
    bool usableFolder() const;
    // The slot's lock, held; null when it cannot be a lock or is held elsewhere.
    std::unique_ptr<qvr::FileLock> tryLock(int slot) const;
    void recordHolder(const SlotHolder& holder);

    juce::File folder_;
    juce::String baseName_;
    // The held slot's lock; its file keeps a further slot's id.
    std::unique_ptr<qvr::FileLock> held_;
    int number_ = 0;
};
