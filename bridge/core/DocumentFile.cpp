#include "bridge/core/DocumentFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace DocumentFile
{
juce::Result readText(const juce::File& file, juce::String& text)
{
    if (!file.existsAsFile())
        return juce::Result::fail("The file " + file.getFullPathName() + " does not exist");
    if (file.getSize() > kMaxDocumentBytes)
        return juce::Result::fail("The file " + file.getFullPathName() + " is too large");
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return juce::Result::fail("The file " + file.getFullPathName() +
                                  " can't be read: " + in.getStatus().getErrorMessage());
    juce::MemoryBlock bytes;
    // Bounded even when the file grows while it is read.
    in.readIntoMemoryBlock(bytes, kMaxDocumentBytes + 1);
    if (static_cast<juce::int64>(bytes.getSize()) > kMaxDocumentBytes)
        return juce::Result::fail("The file " + file.getFullPathName() + " is too large");
    text = juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize()));
    return juce::Result::ok();
}

juce::Result replaceWithText(const juce::File& target, const juce::String& text,
                             const std::function<void()>& beforeReplace)
{
    const auto folder = target.getParentDirectory();
    const auto temp = folder.getNonexistentChildFile("." + target.getFileName() + ".saving", ".tmp", false);
    auto out = std::make_unique<juce::FileOutputStream>(temp, 16384);
    if (!out->openedOk())
    {
        const auto why = out->getStatus().getErrorMessage();
        out.reset();
        temp.deleteFile();
        return juce::Result::fail("Couldn't create a file in " + folder.getFullPathName() + ": " + why);
    }
    const auto utf8 = text.toRawUTF8();
    const bool written = out->write(utf8, std::strlen(utf8));
    out->flush(); // to disk (fsync), before the new file can replace the old one
    const auto status = out->getStatus();
    out.reset();
    if (!written || status.failed())
    {
        temp.deleteFile();
        return juce::Result::fail(
            "Couldn't write " + temp.getFullPathName() + ": " +
            (status.failed() ? status.getErrorMessage() : juce::String("write failed")));
    }
    if (beforeReplace)
        beforeReplace();
    // rename() replaces the target in one step; the file is either the old one or the new.
    if (std::rename(temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const juce::String why(std::strerror(errno));
        temp.deleteFile();
        return juce::Result::fail("Couldn't replace " + target.getFullPathName() + ": " + why);
    }
    return juce::Result::ok();
}
} // namespace DocumentFile
