/*
 * Reads a text file of timecode pairs into the list MTCReader uses. Each usable line holds a
 * position and a target; the position, moved on by one frame, becomes the key, and the value is
 * the distance in seconds from key to target. Lines go through a staging map first, so that a
 * later line can replace an earlier one before the targets are compared with their keys. A missing
 * or unreadable file gives an empty list, and a bad line costs only itself.
 */
#include <juce_core/juce_core.h>

#include "bridge/app/MTCReader.h"
#include "bridge/core/DocumentFile.h"

namespace ovk
{
using Dodez::TcUtils::Framerate;
using Dodez::TcUtils::Timecode;
using Dodez::TcUtils::WrapMode;

int timecodeListRateCode(int frameRateSetting)
{
    // Codes 0 to 6 pass through unchanged; anything else, such as -1 or 7, becomes 5.
    return frameRateSetting >= 0 && frameRateSetting <= 6 ? frameRateSetting : 5;
}

namespace
{
// A position: "feet+frames" (16 frames a foot) or timecode text.
Timecode parsePosition(const juce::String& token, Framerate rate)
{
    if (token.contains("+"))
    {
        // "10+8" gives 10 * 16 + 8 = 168 frames. Text that is not a number counts as 0.
        const int feet = token.upToFirstOccurrenceOf("+", false, false).getIntValue();
        const int frames = token.fromLastOccurrenceOf("+", false, false).getIntValue();
        return Timecode(rate, static_cast<Dodez::TcUtils::Frames>(feet * 16 + frames), WrapMode::Wrap24Hours);
    }
    return Timecode(rate, token.toStdString(), WrapMode::Wrap24Hours);
}

juce::StringArray tokensOf(const juce::String& line)
{
    // A tab opens or closes a stretch whose blanks do not split, and stays in the token.
    juce::StringArray tokens;
    tokens.addTokens(line.trim(), " ", "\t");
    // Runs from the end so that a removal does not shift the tokens still to be looked at.
    for (int i = tokens.size(); --i >= 0;)
        if (tokens[i].trim().isEmpty())
            tokens.remove(i);
    return tokens;
}
} // namespace

MTCReader::TimecodeList readTimecodeList(const juce::File& file, int rateCode)
{
    MTCReader::TimecodeList list;
    if (!file.existsAsFile())
        return list;
    const auto rate = static_cast<Framerate>(rateCode);
    juce::String fileText;
    if (!DocumentFile::readText(file, fileText).wasOk())
        return list;
    const auto text = fileText.replace("\r\n", "\n").replace("\r", "\n");

    std::map<Timecode, Timecode> staging;
    juce::StringArray lines;
    lines.addTokens(text, "\n", {});
    for (const auto& line : lines)
    {
        const auto tokens = tokensOf(line);
        if (tokens.size() != 2)
            continue;
        try
        {
            const Timecode position = parsePosition(tokens[0], rate);
            if (position.isUnset() || position.toSeconds() < 0.0)
                continue;
            const Timecode target(rate, tokens[1].toStdString(), WrapMode::Wrap24Hours);
            const Timecode oneFrame(rate, static_cast<Dodez::TcUtils::Frames>(1), WrapMode::Wrap24Hours);
            const Timecode key = Timecode::fromSeconds(rate, position.toSeconds() + oneFrame.toSeconds(),
                                                       WrapMode::Wrap24Hours);
            // emplace() leaves an existing key alone, so the erase is what lets the last line for
            // a position win.
            staging.erase(key);
            staging.emplace(key, target);
        }
        catch (const std::exception&)
        {
            // A line the timecode type refuses is skipped by itself.
        }
    }
    for (const auto& [key, target] : staging)
    {
        try
        {
            // Only targets later than their key are kept, so every offset is above zero: a key at
            // 10 s with a target at 3610 s stores 3600.
            if (key < target)
                list.emplace(key, target.toSeconds() - key.toSeconds());
        }
        catch (const std::exception&)
        {
        }
    }
    return list;
}
} // namespace ovk
