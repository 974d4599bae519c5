#pragma once

#include <functional>

#include <juce_core/juce_core.h>

// Reading and writing whole document files without ever losing the one on disk.
namespace DocumentFile
{
// Documents larger than this are refused unread: no configuration comes near it, and a
// hostile file must not make the bridge allocate without bound.
inline constexpr juce::int64 kMaxDocumentBytes = 8 * 1024 * 1024;

// The text of a document's bytes: UTF-16 with its byte-order mark, otherwise UTF-8 (a
// byte-order mark skipped) whose ill-formed sequences become U+FFFD. Reads only [data, data + size).
juce::String decodeDocument(const char* data, size_t size);

// Reads the whole file as text (decodeDocument). Fails for a file that cannot be opened or is
// too large.
juce::Result readText(const juce::File& file, juce::String& text);

// Writes the text (UTF-8, no terminating zero) to a new temporary file in the target's
// folder, flushes it to disk and then renames it over the target in one step, so the old
// file stays whole until the new one is complete. Any failure is reported and removes the
// temporary file. `beforeReplace`, when set, runs between the write and the rename.
juce::Result replaceWithText(const juce::File& target, const juce::String& text,
                             const std::function<void()>& beforeReplace = {});
} // namespace DocumentFile
