#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <juce_core/juce_core.h>

// Text that comes from outside (a peer's command, a document, a settings file, a DNS-SD
// record) is checked before anything takes it for UTF-8: JUCE's decoder trusts its input,
// and a lead byte without its continuation bytes makes it read past the text.
namespace qvr
{
// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) without NUL.
bool isWellFormedText(std::string_view bytes);

// The bytes as well-formed UTF-8: each ill-formed sequence and each NUL becomes U+FFFD; a
// sequence cut short at the very end (a sender cut the text to its field) is dropped.
// Well-formed text comes back unchanged.
std::string wellFormedText(std::string_view bytes);

// The longest start of well-formed text that keeps to maxBytes bytes and ends between two
// characters: a field that holds a number of bytes never ends in part of a character.
std::string_view firstBytesOf(std::string_view text, size_t maxBytes);

// The same, as a juce::String; never reads past bytes + length.
juce::String decodeText(const char* bytes, size_t length);
inline juce::String decodeText(std::string_view bytes)
{
    return decodeText(bytes.data(), bytes.size());
}
} // namespace qvr
