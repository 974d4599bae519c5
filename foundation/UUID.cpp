/*
 * Converts 16-byte ids to and from 32 hexadecimal digits and makes random ones by passing the text
 * of a juce::Uuid through the same parser.
 */
#include "foundation/UUID.h"

#include <juce_core/juce_core.h>

namespace qvr::uuid_detail
{
namespace
{
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

void bytesFromString(std::string_view text, uint8_t* bytes16)
{
    std::memset(bytes16, 0, 16);
    if (text.size() != 32)
        return;
    for (size_t i = 0; i < 16; ++i)
    {
        // Like strtol on the pair: a character that is not a hex digit ends the number.
        const int high = hexDigit(text[2 * i]);
        // The byte stays 0 when its first character is no digit: "G1" gives 0, "1G" gives 1 and
        // "1F" gives 31.
        if (high < 0)
            continue;
        const int low = hexDigit(text[2 * i + 1]);
        bytes16[i] = static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
    }
}

std::string bytesToString(const uint8_t* bytes16)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (size_t i = 0; i < 16; ++i)
    {
        text[2 * i] = digits[bytes16[i] >> 4];
        text[2 * i + 1] = digits[bytes16[i] & 0x0F];
    }
    return text;
}

void randomBytes(uint8_t* bytes16)
{
    // toString() gives 32 digits without dashes, the one length bytesFromString() accepts.
    const juce::Uuid uuid;
    bytesFromString(uuid.toString().toStdString(), bytes16);
}
} // namespace qvr::uuid_detail
