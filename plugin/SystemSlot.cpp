#include "plugin/SystemSlot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
} // namespace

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

int SystemSlot::claim(int preferred)
{
    if (fd_ >= 0)
        return number_;
    if (folder_.getFullPathName().isEmpty() || !folder_.createDirectory())
    {
        TRACE(kSlotTrace, "SystemSlot - no folder for the lock files (%s)",
              folder_.getFullPathName().toRawUTF8());
        return 0;
    }
    if (preferred >= 1 && preferred <= kMaxSlots && tryClaim(preferred))
        return number_;
    for (int slot = 1; slot <= kMaxSlots; ++slot)
        if (slot != preferred && tryClaim(slot))
            return number_;
    TRACE(kSlotTrace, "SystemSlot - all %d slots are in use", kMaxSlots);
    return 0;
}

bool SystemSlot::tryClaim(int slot)
{
    const auto path = lockFile(slot).getFullPathName();
    // Only a regular file is a lock: a device or FIFO in its place is never opened (opening a
    // device can act on it), and a link is not followed.
    struct stat info = {};
    if (::lstat(path.toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        TRACE(kSlotTrace, "SystemSlot - %s is no regular file; the slot is not used", path.toRawUTF8());
        return false;
    }
    // Close-on-exec: a program this process starts must not hold the slot after it.
    const int fd =
        ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0)
    {
        TRACE(kSlotTrace, "SystemSlot - cannot open %s: %s", path.toRawUTF8(), std::strerror(errno));
        return false;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    number_ = slot;
    return true;
}

void SystemSlot::release()
{
    if (fd_ < 0)
        return;
    // Closing the file lets go of its lock.
    ::close(fd_);
    fd_ = -1;
    number_ = 0;
}

DeviceID SystemSlot::readID() const
{
    if (fd_ < 0)
        return {};
    char text[kIDFileBytes + 1] = {};
    const auto n = ::pread(fd_, text, kIDFileBytes, 0);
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
    if (fd_ < 0)
        return false;
    const std::string text = id.toString() + "\n";
    const bool written = ::ftruncate(fd_, 0) == 0 &&
                         ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd_) == 0;
    if (!written)
        TRACE(kSlotTrace, "SystemSlot - cannot keep the DeviceID in %s: %s",
              lockFile(number_).getFullPathName().toRawUTF8(), std::strerror(errno));
    return written;
}

juce::String SystemSlot::readName() const
{
    if (fd_ < 0)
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
    if (fd_ < 0)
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
