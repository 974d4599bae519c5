#include "bridge/core/DocumentFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/TextDecoding.h"

namespace DocumentFile
{
juce::String decodeDocument(const char* data, size_t size)
{
    // UTF-16 with its byte-order mark is decoded by the library, which stays within the data;
    // anything else is UTF-8, checked before it is decoded.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(data) ||
                      juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(data)))
        return juce::String::createStringFromData(data, static_cast<int>(size));
    const size_t start = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(data) ? 3 : 0;
    return qvr::decodeText(data + start, size - start);
}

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
    text = decodeDocument(static_cast<const char*>(bytes.getData()), bytes.getSize());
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
