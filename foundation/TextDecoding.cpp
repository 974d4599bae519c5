#include "foundation/TextDecoding.h"

#include <cstdint>

namespace qvr
{
namespace
{
constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed sequence at `at`, or 0 when it is ill-formed; `valid` then
// tells how many of its bytes were still right (at least 1 is skipped), and `cutShort`
// whether the input ended before a sequence that was right so far was complete.
size_t sequenceLength(std::string_view bytes, size_t at, size_t& valid, bool& cutShort)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(at);
    valid = 1;
    cutShort = false;
    if (lead == 0)
        return 0;
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // below: an overlong form
        else if (lead == 0xED)
            high = 0x9F; // above: a surrogate
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // below: an overlong form
        else if (lead == 0xF4)
            high = 0x8F; // above: past U+10FFFF
    }
    else
        return 0; // a continuation byte, an overlong two-byte lead (C0, C1) or F5..FF

    for (size_t i = 1; i < length; ++i)
    {
        if (at + i >= bytes.size())
        {
            cutShort = true;
            return 0;
        }
        const uint8_t next = byte(at + i);
        if (next < low || next > high)
            return 0;
        low = 0x80;
        high = 0xBF;
        valid = i + 1;
    }
    return length;
}
} // namespace

std::string_view firstBytesOf(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // A continuation byte (10xxxxxx) at the cut belongs to the character before it.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool isWellFormedText(std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size();)
    {
        size_t valid = 0;
        bool cutShort = false;
        const size_t length = sequenceLength(bytes, at, valid, cutShort);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string wellFormedText(std::string_view bytes)
{
    if (isWellFormedText(bytes))
        return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 8);
    for (size_t at = 0; at < bytes.size();)
    {
        size_t valid = 0;
        bool cutShort = false;
        const size_t length = sequenceLength(bytes, at, valid, cutShort);
        if (length > 0)
        {
            text.append(bytes.data() + at, length);
            at += length;
            continue;
        }
        if (cutShort)
            break;
        // One replacement for the longest start of a sequence that was still right.
        text.append(kReplacement);
        at += valid;
    }
    return text;
}

juce::String decodeText(const char* bytes, size_t length)
{
    if (bytes == nullptr || length == 0)
        return {};
    const std::string text = wellFormedText(std::string_view(bytes, length));
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace qvr
