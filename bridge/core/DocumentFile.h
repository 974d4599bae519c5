#pragma once

#include <functional>

#include <juce_core/juce_core.h>

#include "foundation/FileReader.h"

// Reading and writing whole document files without ever losing the one on disk, through the
// checked reader and writer (foundation/FileReader.h, foundation/FileWriter.h).
namespace DocumentFile
{
// Documents larger than this are refused unread.
inline constexpr juce::int64 kMaxDocumentBytes = qvr::kMaxFileBytes;

// The text of a document's bytes (qvr::decodeFileText). Reads only [data, data + size).
juce::String decodeDocument(const char* data, size_t size);

// Reads the whole file as text. Fails for anything but a regular file, and for a file that
// cannot be opened or is too large.
juce::Result readText(const juce::File& file, juce::String& text);

// Writes the text (UTF-8, no terminating zero) to a temporary file in the target's folder,
// syncs it and then renames it over the target, so the old file stays whole until the new one
// is complete. Any failure is reported and removes the temporary file. `beforeReplace`, when
// set, runs between the write and the rename.
juce::Result replaceWithText(const juce::File& target, const juce::String& text,
                             const std::function<void()>& beforeReplace = {});
} // namespace DocumentFile
