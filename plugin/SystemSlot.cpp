#include "plugin/SystemSlot.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>

#include "foundation/FileLock.h"
#include "foundation/FileReader.h"
#include "foundation/FileWriter.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kSlotTrace = kPriority_Medium | kCategory_Basic;
// The id's text form and a line end; anything longer is not ours.
constexpr size_t kIDFileBytes = 64;
// Far more than any name a bridge shows (it gets 64 bytes); a larger file is not ours.
constexpr juce::int64 kNameFileBytes = 4096;
// Characters of a name kept: at most four bytes each, so that it is read back whole.
constexpr int kNameCharacters = 1000;
// A holder's program and session paths (see host_process) with room to spare; a larger file
// is not ours.
constexpr juce::int64 kHolderFileBytes = 64 * 1024;
constexpr int kHolderFieldCharacters = 1000;
constexpr int kHolderSessionItems = 8;
// A claim takes milliseconds; one that waits longer for another process's turn goes on
// without it rather than hold up the host's message thread.
constexpr auto kClaimTurnWait = std::chrono::milliseconds(2000);

// How well a free slot fits a claimant; the lower the better.
enum class Fit
{
    preferred,
    sameHolder,
    sameProgram,
    noKnownHolder,
    otherSession,
    other
};

Fit fitOf(const std::optional<SlotHolder>& last, const SlotHolder& claimant)
{
    if (!last.has_value() || !last->isKnown())
        return Fit::noKnownHolder;
    if (!claimant.sameProgram(*last))
        return Fit::other;
    if (last->session == claimant.session)
        return Fit::sameHolder;
    // A session the host names takes its program's slot of a host that named none. A host
    // started without its session (opened from its own window) takes a new slot before a
    // named session's, which the session would not get back while it holds it.
    return last->session.isEmpty() ? Fit::sameProgram : Fit::otherSession;
}

const char* fitName(Fit fit)
{
    switch (fit)
    {
    case Fit::preferred:
        return "the slot it held before";
    case Fit::sameHolder:
        return "its own";
    case Fit::sameProgram:
        return "its program's";
    case Fit::noKnownHolder:
        return "one no known holder had";
    case Fit::otherSession:
        return "another session's of its program";
    case Fit::other:
        break;
    }
    return "another program's";
}

juce::String escapeLine(const juce::String& text)
{
    return text.substring(0, kHolderFieldCharacters)
        .replace("\\", "\\\\")
        .replace("\n", "\\n")
        .replace("\r", "\\r");
}

juce::String unescapeLine(const juce::String& line)
{
    juce::String text;
    for (auto p = line.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != '\\' || p.isEmpty())
        {
            text += juce::String::charToString(c);
            continue;
        }
        const auto next = p.getAndAdvance();
        if (next == 'n')
            text += "\n";
        else if (next == 'r')
            text += "\r";
        else
            text += juce::String::charToString(next);
    }
    return text;
}

// Claims of the user's processes take turns: the turn is an exclusive lock on one file, held
// while one claimant looks at the slots and takes one.
class ClaimTurn
{
public:
    explicit ClaimTurn(const juce::File& file) : lock_(file)
    {
        const auto outcome = lock_.acquire(kClaimTurnWait);
        if (outcome == qvr::FileLock::Outcome::unusable)
            TRACE(kSlotTrace, "SystemSlot - %s; this claim goes on without its turn",
                  lock_.getProblem().toRawUTF8());
        else if (outcome == qvr::FileLock::Outcome::heldElsewhere)
            TRACE(kSlotTrace, "SystemSlot - another claim holds %s; this one goes on without its turn",
                  file.getFullPathName().toRawUTF8());
    }

private:
    qvr::FileLock lock_;
};
} // namespace

juce::String SlotHolder::toText() const
{
    juce::String text = "program=" + escapeLine(program) + "\n" + "format=" + escapeLine(format) + "\n";
    for (int i = 0; i < juce::jmin(session.size(), kHolderSessionItems); ++i)
        text += "session=" + escapeLine(session[i]) + "\n";
    return text;
}

std::optional<SlotHolder> SlotHolder::fromText(const juce::String& text)
{
    SlotHolder holder;
    bool hasProgram = false;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        if (line.isEmpty())
            continue;
        if (!line.containsChar('='))
            return std::nullopt;
        const auto key = line.upToFirstOccurrenceOf("=", false, false);
        const auto value = unescapeLine(line.fromFirstOccurrenceOf("=", false, false));
        if (key == "program")
        {
            holder.program = value;
            hasProgram = true;
        }
        else if (key == "format")
            holder.format = value;
        else if (key == "session" && holder.session.size() < kHolderSessionItems)
            holder.session.add(value);
    }
    if (!hasProgram)
        return std::nullopt;
    return holder;
}

SystemSlot::SystemSlot(const juce::File& folder, const juce::String& baseName)
    : folder_(folder), baseName_(baseName)
{
}

SystemSlot::~SystemSlot()
{
    release();
}

juce::File SystemSlot::lockFile(int slot) const
{
    return folder_.getChildFile(baseName_ + ".system-" + juce::String(slot) + ".lock");
}

juce::File SystemSlot::nameFile(int slot) const
{
    return folder_.getChildFile(baseName_ + ".system-" + juce::String(slot) + ".name");
}

juce::File SystemSlot::holderFile(int slot) const
{
    return folder_.getChildFile(baseName_ + ".system-" + juce::String(slot) + ".holder");
}

juce::File SystemSlot::claimsFile() const
{
    return folder_.getChildFile(baseName_ + ".system-claims.lock");
}

int SystemSlot::claim(int preferred, const SlotHolder& holder, const std::function<void(int)>& inTurn)
{
    if (held_ != nullptr)
        return number_;
    if (!usableFolder())
        return 0;
    const ClaimTurn turn(claimsFile());
    // The best free slot so far stays locked, so that no claimant out of turn takes it.
    int best = 0;
    std::unique_ptr<qvr::FileLock> bestLock;
    Fit bestFit = Fit::other;
    bool newSlotSeen = false;
    for (int slot = 1; slot <= kMaxSlots && bestFit != Fit::preferred; ++slot)
    {
        // Of the slots no one has had, the lowest is as good as any.
        const bool isNew = !lockFile(slot).exists() && !holderFile(slot).exists();
        if (isNew && newSlotSeen)
            continue;
        newSlotSeen = newSlotSeen || isNew;
        auto lock = tryLock(slot);
        if (lock == nullptr)
            continue;
        const auto fit = slot == preferred ? Fit::preferred : fitOf(lastHolder(slot), holder);
        if (bestLock != nullptr && static_cast<int>(fit) >= static_cast<int>(bestFit))
            continue; // let go again
        best = slot;
        bestLock = std::move(lock);
        bestFit = fit;
    }
    if (bestLock == nullptr)
    {
        TRACE(kSlotTrace, "SystemSlot - all %d slots are in use", kMaxSlots);
        if (inTurn)
            inTurn(0);
        return 0;
    }
    held_ = std::move(bestLock);
    number_ = best;
    TRACE(kSlotTrace, "SystemSlot - slot %d for %s (%s), %s", number_, holder.program.toRawUTF8(),
          holder.format.toRawUTF8(), fitName(bestFit));
    recordHolder(holder);
    if (inTurn)
        inTurn(number_);
    return number_;
}

bool SystemSlot::inClaimsTurn(const std::function<void()>& work) const
{
    if (!usableFolder())
        return false;
    const ClaimTurn turn(claimsFile());
    work();
    return true;
}

bool SystemSlot::usableFolder() const
{
    if (folder_.getFullPathName().isNotEmpty() && folder_.createDirectory())
        return true;
    TRACE(kSlotTrace, "SystemSlot - no folder for the lock files (%s)",
          folder_.getFullPathName().toRawUTF8());
    return false;
}

std::unique_ptr<qvr::FileLock> SystemSlot::tryLock(int slot) const
{
    // Only a regular file of the user's is a lock: a device or FIFO in its place is never
    // opened (opening a device can act on it), a link is not followed.
    auto lock = std::make_unique<qvr::FileLock>(lockFile(slot));
    const auto outcome = lock->acquire();
    if (outcome == qvr::FileLock::Outcome::unusable)
        TRACE(kSlotTrace, "SystemSlot - %s; the slot is not used", lock->getProblem().toRawUTF8());
    return outcome == qvr::FileLock::Outcome::held ? std::move(lock) : nullptr;
}

std::optional<SlotHolder> SystemSlot::lastHolder(int slot) const
{
    const auto file = holderFile(slot);
    if (!file.exists())
        return std::nullopt;
    juce::String text;
    const auto result = qvr::readFileText(file, text, kHolderFileBytes);
    auto holder = result.wasOk() ? SlotHolder::fromText(text) : std::nullopt;
    if (!holder.has_value())
        TRACE(kSlotTrace, "SystemSlot - who held slot %d is not read: %s", slot,
              result.failed() ? result.getErrorMessage().toRawUTF8() : "not a holder's record");
    return holder;
}

void SystemSlot::recordHolder(const SlotHolder& holder)
{
    // A claimant that cannot say who it is leaves the record to one that can; one that names
    // no session (a host that opened its session from its own window) leaves a session's
    // record to that session, which gets its slot back the next time it starts.
    const auto last = lastHolder(number_);
    if (!holder.isKnown() || last == holder ||
        (holder.session.isEmpty() && last.has_value() && last->isKnown() && !last->session.isEmpty()))
        return;
    const auto result = qvr::replaceFileWithText(holderFile(number_), holder.toText());
    if (result.failed())
        TRACE(kSlotTrace, "SystemSlot - cannot record who holds slot %d: %s", number_,
              result.getErrorMessage().toRawUTF8());
}

void SystemSlot::release()
{
    if (held_ == nullptr)
        return;
    held_.reset(); // closing the file lets go of its lock
    number_ = 0;
}

DeviceID SystemSlot::readID() const
{
    if (held_ == nullptr)
        return {};
    char text[kIDFileBytes + 1] = {};
    const auto n = ::pread(held_->descriptor(), text, kIDFileBytes, 0);
    if (n <= 0)
        return {};
    std::string value(text, static_cast<size_t>(n));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    const auto id = DeviceID::fromString(value);
    if (id.isNull())
        TRACE(kSlotTrace, "SystemSlot - %s holds no DeviceID, a new one is made",
              lockFile(number_).getFullPathName().toRawUTF8());
    return id;
}

bool SystemSlot::writeID(const DeviceID& id)
{
    if (held_ == nullptr)
        return false;
    const int fd = held_->descriptor();
    const std::string text = id.toString() + "\n";
    const bool written = ::ftruncate(fd, 0) == 0 &&
                         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd) == 0;
    if (!written)
        TRACE(kSlotTrace, "SystemSlot - cannot keep the DeviceID in %s: %s",
              lockFile(number_).getFullPathName().toRawUTF8(), std::strerror(errno));
    return written;
}

juce::String SystemSlot::readName() const
{
    if (held_ == nullptr)
        return {};
    const auto file = nameFile(number_);
    if (!file.exists())
        return {};
    juce::String text;
    const auto result = qvr::readFileText(file, text, kNameFileBytes);
    if (result.failed())
    {
        TRACE(kSlotTrace, "SystemSlot - the system's name is not read: %s",
              result.getErrorMessage().toRawUTF8());
        return {};
    }
    return text.upToFirstOccurrenceOf("\n", false, false).trimCharactersAtEnd("\r");
}

bool SystemSlot::writeName(const juce::String& name)
{
    if (held_ == nullptr)
        return false;
    // One line: a name typed with a line break in it keeps its first line.
    const auto line = name.upToFirstOccurrenceOf("\n", false, false)
                          .trimCharactersAtEnd("\r")
                          .substring(0, kNameCharacters);
    const auto result = qvr::replaceFileWithText(nameFile(number_), line + "\n");
    if (result.failed())
        TRACE(kSlotTrace, "SystemSlot - cannot keep the system's name in %s: %s",
              nameFile(number_).getFullPathName().toRawUTF8(), result.getErrorMessage().toRawUTF8());
    return result.wasOk();
}

juce::String SlotHolder::withoutRelease(const juce::String& program)
{
    // A release is numbers with dots ("7.3.0"), maybe with a packager's tail ("~ds0", "+b1"),
    // after a "-" or "_" that ends the file name; "x86_64" or "host-2" is no release.
    static const std::regex release(R"(^(.*?)[-_][0-9]+(\.[0-9]+)+([~+-][0-9A-Za-z.~+_-]*)?$)");
    const auto slash = program.lastIndexOfChar('/');
    const auto name = program.substring(slash + 1).toStdString();
    std::smatch match;
    if (!std::regex_match(name, match, release) || match[1].length() == 0)
        return program;
    return program.substring(0, slash + 1) + juce::String(match[1].str());
}
