/*
 * Forwards document decoding, reading and replacing to the qvr file helpers, adding only the size
 * limit, kMaxDocumentBytes, which readText passes along so that larger files are refused.
 */
#include "bridge/core/DocumentFile.h"

#include "foundation/FileWriter.h"

namespace DocumentFile
{
juce::String decodeDocument(const char* data, size_t size)
{
    return qvr::decodeFileText(data, size);
}

juce::Result readText(const juce::File& file, juce::String& text)
{
    return qvr::readFileText(file, text, kMaxDocumentBytes);
}

juce::Result replaceWithText(const juce::File& target, const juce::String& text,
                             const std::function<void()>& beforeReplace)
{
    return qvr::replaceFileWithText(target, text, beforeReplace);
}
} // namespace DocumentFile
