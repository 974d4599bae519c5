#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include <juce_core/juce_core.h>

// The one reader of every file that comes from outside (documents, settings, audio-device
// set-ups, lists): a file is read only when it is a regular file (a FIFO or device would
// block the reader for good, a folder reads as nothing), of bounded size, its text checked
// before anything takes it for UTF-8, and its XML checked before JUCE's parser sees it: that
// parser recurses once per nested element and a file nested deeply enough overflows the stack,
// and its DTD support would read other files named in a document.
namespace qvr
{
// No document, settings file or list of this system comes near it; a larger file is refused
// unread, so that a hostile file cannot make a program allocate without bound.
inline constexpr juce::int64 kMaxFileBytes = 8 * 1024 * 1024;
// Deeper than any file this system writes (a configuration nests less than ten levels) and
// shallow enough for the parser's recursion on any thread's stack.
inline constexpr int kMaxXmlNesting = 100;
// JUCE's parser takes time that grows with the square of an attribute value's character
// references ("&amp;", "&#10;"); no value this system writes has more than a few dozen.
inline constexpr int kMaxReferencesPerAttribute = 10000;

// The whole file, when it is a regular file of at most maxBytes. A failure says in plain
// words what was wrong ("The file ... is a named pipe, not a file").
juce::Result readFileBytes(const juce::File& file, juce::MemoryBlock& bytes,
                           juce::int64 maxBytes = kMaxFileBytes);

// What readFileLines met besides the lines it handed on.
struct LinesRead
{
    bool cut = false;     // the file goes on past maxBytes; the rest was not read
    int linesTooLong = 0; // lines longer than maxLineBytes, skipped whole
};

// The lines of a file that may be far larger than any of them (a configuration a user writes
// by hand): each line, without its new line, goes to onLine as it is read, so that no more than
// one line is ever held. Reads only a regular file, as readFileBytes does, and at most its first
// maxBytes; a line longer than maxLineBytes is skipped whole, never handed on cut (its start
// alone could read as a line it is not). Fails as readFileBytes does for a file it can't read.
juce::Result readFileLines(const juce::File& file, const std::function<void(std::string_view)>& onLine,
                           LinesRead* read = nullptr, juce::int64 maxBytes = kMaxFileBytes,
                           size_t maxLineBytes = 4096);

// The text of a file's bytes: UTF-16 with its byte-order mark, otherwise UTF-8 (a byte-order
// mark skipped) whose ill-formed sequences and NULs become U+FFFD. Reads only [data, data + size).
juce::String decodeFileText(const char* data, size_t size);

// readFileBytes, then decodeFileText.
juce::Result readFileText(const juce::File& file, juce::String& text, juce::int64 maxBytes = kMaxFileBytes);

// Whether JUCE's parser may be given this XML text: elements nest at most maxNesting deep, no
// attribute value holds more than kMaxReferencesPerAttribute character references, and there
// is no document type declaration. A failure says why.
juce::Result checkXmlText(std::string_view utf8, int maxNesting = kMaxXmlNesting);
inline juce::Result checkXmlText(const juce::String& text, int maxNesting = kMaxXmlNesting)
{
    return checkXmlText(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), maxNesting);
}

// The document element of the text, or nothing (with the reason in whyNot) when the text is
// refused by checkXmlText or is not well-formed.
std::unique_ptr<juce::XmlElement> parseXmlText(const juce::String& text, juce::String* whyNot = nullptr);

// readFileText, then parseXmlText; the failure names the file.
juce::Result readXmlFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& root,
                         juce::int64 maxBytes = kMaxFileBytes);

// Moves a file that could not be used out of the way, to "<name>.unreadable" beside it
// (replacing an older one), so that the next save does not write over what the user might
// still rescue. A folder is left where it is; of a link, the regular file it names is moved
// (beside that file) and the link stays, and a link to anything else moves nothing. Gives
// the place it was kept, or nothing.
juce::File setAsideUnreadable(const juce::File& file);
} // namespace qvr
