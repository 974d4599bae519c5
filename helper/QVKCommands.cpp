/*
 * Moves the bodies of the protocol's commands to and from message bytes. UpdateTrackInfo is
 * written out by hand, as its body grows with the number of tracks and the length of their texts.
 * It keeps the tracks as parallel arrays, one per field, and numberOfTracks_ tells how many
 * leading slots count. setTrack and getTrack convert between a slot and a PTTrackInfo, while read
 * and write carry the leading slots over the wire and have to agree on the order of the fields.
 */
#include "helper/QVKCommands.h"

#include <algorithm>

#include "foundation/Trace.h"

namespace TesselMeterHelper
{

COMMAND_FIXED_BODY_IO(UpdateServerDeviceInfo)
COMMAND_FIXED_BODY_IO(UpdateClientDeviceInfo)
COMMAND_FIXED_BODY_IO(UpdateDocumentInfo)
COMMAND_FIXED_BODY_IO(AddMarkerButton)
COMMAND_FIXED_BODY_IO(RemoveMarkerButton)
COMMAND_FIXED_BODY_IO(RequestSetMarker)
COMMAND_FIXED_BODY_IO(SystemLatencyCheck)
COMMAND_FIXED_BODY_IO(SystemLatencyCheckResponse)
COMMAND_FIXED_BODY_IO(UpdateTimecode)

// ---------------------------------------------------------------------------------------------

void UpdateTrackInfo::setNumTracks(uint32_t iValue)
{
    // A count above the maximum is lowered to it, not refused, as the count bounds loops over the
    // arrays.
    if (iValue > maxNumberOfTracks_)
    {
        TRACE(kPriority_High | kCategory_Commands,
              "UpdateTrackInfo::setNumTracks - iValue %d greater than maxNumberOfTracks_ (%d)", int(iValue),
              int(maxNumberOfTracks_));
        iValue = maxNumberOfTracks_;
    }
    numberOfTracks_ = iValue;
}

// Fills one slot and leaves numberOfTracks_ alone: the track is sent only if setNumTracks covers
// its index. An index past the arrays is ignored.
void UpdateTrackInfo::setTrack(uint32_t i, const PTTrackInfo& track)
{
    if (i >= maxNumberOfTracks_)
        return;
    id_[i] = track.id;
    index_[i] = track.index;
    name_[i] = track.name;
    colour_[i] = track.colour;
    recordEnabled_[i] = track.recordEnabled;
    recordSafe_[i] = track.recordSafe;
    inputMonitoringOn_[i] = track.inputMonitoringOn;
    soloed_[i] = track.soloed;
    soloSafe_[i] = track.soloSafe;
    muted_[i] = track.muted;
}

// Checks the index against the capacity, not numberOfTracks_, so a slot beyond the count returns
// whatever it holds. An index past the arrays gives a default track.
PTTrackInfo UpdateTrackInfo::getTrack(uint32_t i) const
{
    PTTrackInfo track;
    if (i >= maxNumberOfTracks_)
        return track;
    track.id = id_[i].str();
    track.index = index_[i];
    track.name = name_[i].str();
    track.colour = colour_[i].str();
    track.recordEnabled = recordEnabled_[i];
    track.recordSafe = recordSafe_[i];
    track.inputMonitoringOn = inputMonitoringOn_[i];
    track.soloed = soloed_[i];
    track.soloSafe = soloSafe_[i];
    track.muted = muted_[i];
    return track;
}

bool UpdateTrackInfo::read(const char* data, unsigned size)
{
    if (!readHeader(data, size))
        return false;
    // A message without a body is accepted, and the track fields are not touched here.
    if (bodySize_ == 0)
        return true;
    auto reader = bodyReader(data, size);
    uint32_t count = 0;
    if (reader.read(count) && count > maxNumberOfTracks_)
    {
        TRACE(kPriority_High | kCategory_Commands,
              "UpdateTrackInfo::read - numberOfTracks_ %d greater than maxNumberOfTracks_ (%d)", int(count),
              int(maxNumberOfTracks_));
        // The count comes from the message and indexes the arrays below, so it is capped before
        // the loop.
        count = maxNumberOfTracks_;
    }
    uint32_t entries = 0;
    for (; entries < count; ++entries)
    {
        // Into locals first: a track cut short by the end of the body is not kept at all.
        ShortString id, name, colour;
        int32_t index = 0;
        uint8_t flags[6] = {};
        // The && chain reads in wire order and stops at the first field that is missing.
        if (!(reader.read(id) && reader.read(index) && reader.read(name) && reader.read(colour) &&
              reader.readArray(flags, 6)))
            break;
        id_[entries] = id;
        index_[entries] = index;
        name_[entries] = name;
        colour_[entries] = colour;
        recordEnabled_[entries] = flags[0];
        recordSafe_[entries] = flags[1];
        inputMonitoringOn_[entries] = flags[2];
        soloed_[entries] = flags[3];
        soloSafe_[entries] = flags[4];
        muted_[entries] = flags[5];
    }
    // Counts the tracks read whole, not those announced: a count of 5 in a body that ends inside
    // the third track gives 2.
    numberOfTracks_ = entries;
    reader.read(trailingByte_);
    return finishRead(reader, "UpdateTrackInfo");
}

bool UpdateTrackInfo::write(char* data, unsigned capacity) const
{
    uint32_t count = numberOfTracks_;
    if (count > maxNumberOfTracks_)
    {
        TRACE(kPriority_High | kCategory_Commands,
              "UpdateTrackInfo::write - numberOfTracks_ %d greater than maxNumberOfTracks_ (%d)", int(count),
              int(maxNumberOfTracks_));
        count = maxNumberOfTracks_;
    }
    // 256 tracks of long texts do not fit one message: the leading tracks that fit go out.
    size_t messageSize = PROTOCOL_HEADER_SIZE + 4 + 1;
    uint32_t kept = 0;
    for (; kept < count; ++kept)
    {
        // messageSize already includes the header, the 4 bytes of the count and the trailing byte,
        // so the limit holds for the whole message. The first track that does not fit ends the
        // loop even if a later one is shorter, which keeps the sent slots contiguous from 0.
        const size_t next = messageSize + trackWireSize(kept);
        if (next > PROTOCOL_MAX_COMMAND_SIZE)
            break;
        messageSize = next;
    }
    // Changed even though write is const: afterwards the count tells how many tracks were put into
    // the message, whatever finishWrite returns.
    if (numberOfTracks_ != kept)
        numberOfTracks_ = kept;

    auto writer = bodyWriter(data, capacity);
    writer.write(kept);
    // Same order as in read, which takes the last six fields back as one array of 6 bytes; a
    // change here needs the same change there.
    for (uint32_t i = 0; i < kept; ++i)
    {
        writer.write(id_[i]);
        writer.write(index_[i]);
        writer.write(name_[i]);
        writer.write(colour_[i]);
        writer.write(recordEnabled_[i]);
        writer.write(recordSafe_[i]);
        writer.write(inputMonitoringOn_[i]);
        writer.write(soloed_[i]);
        writer.write(soloSafe_[i]);
        writer.write(muted_[i]);
    }
    writer.write(trailingByte_);
    return finishWrite(writer, data, capacity, "UpdateTrackInfo");
}
} // namespace TesselMeterHelper
