/*
 * Fetches the track list through the client and flattens each entry of the answer into a
 * PTTrackInfo, with the attribute states as 0 or 1 and the colour as bare digits. No answer and an
 * uncompleted one both give an empty list, which looks the same to the caller as a session without
 * tracks.
 */
#include "helper/app/GetTrackList.h"

#include "foundation/Trace.h"

namespace
{
constexpr auto kTraceWord = kPriority_Medium | kCategory_Scripting;

// Pro Tools writes colours as "#AARRGGBB"; the plug-ins take the eight digits.
std::string colourOf(const std::string& color)
{
    // Only the length is tested: "#ff102030" has nine characters and becomes "ff102030", while
    // "#102030" has seven and gets the fallback colour.
    if (color.size() == 9)
        return color.substr(1);
    TRACE(kTraceWord, "PTSL GetTrackList - Failed to get color from PT in right format - %s", color.c_str());
    return "ff0000ff";
}
} // namespace

std::vector<PTTrackInfo> getTrackList(ptsl::PTSLClient& client)
{
    std::vector<PTTrackInfo> tracks;
    const auto answer = client.getTrackList();
    if (!answer)
    {
        TRACE(kTraceWord, "PTSL GetTrackList - error no response received");
        return tracks;
    }
    if (answer->status != ptsl::TaskStatus::Completed)
        return tracks;

    tracks.reserve(answer->trackList.size());
    for (const auto& track : answer->trackList)
    {
        const auto& attributes = track.trackAttributes;
        PTTrackInfo info;
        info.id = track.id;
        info.index = track.index;
        info.name = track.name;
        info.colour = colourOf(track.color);
        info.recordEnabled = attributes.isRecordEnabled ? 1 : 0;
        info.recordSafe = attributes.isRecordEnabledSafe ? 1 : 0;
        // Input monitoring counts only when it is set explicitly on the track.
        info.inputMonitoringOn =
            attributes.isInputMonitoringOn == ptsl::TrackAttributeState::SetExplicitly ? 1 : 0;
        info.soloed = attributes.isSoloed ? 1 : 0;
        info.soloSafe = attributes.isSoloedSafe ? 1 : 0;
        info.muted = attributes.isMuted ? 1 : 0;
        tracks.push_back(std::move(info));
    }
    return tracks;
}
