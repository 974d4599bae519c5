/*
 * Turns the commands of the bridge/plug-in protocol into bytes and back. Commands with a fixed set
 * of fields take one macro line here, while the three that carry a counted array have a
 * hand-written read and write. Such a read checks the header, takes the fields in wire order,
 * limits the count to the array and keeps the entries that arrived whole. Its write has to put out
 * the same fields in the same order, so the two change together.
 */
#include "foundation/QVRCommands.h"

#include <algorithm>

#include "foundation/Trace.h"

COMMAND_FIXED_BODY_IO(UpdateDeviceInfo)
COMMAND_FIXED_BODY_IO(RequestZoomMeter)
COMMAND_FIXED_BODY_IO(UpdateZoomMeter)
COMMAND_FIXED_BODY_IO(ClearMeterClipIndicator)
COMMAND_FIXED_BODY_IO(GetPluginColor)
COMMAND_FIXED_BODY_IO(SystemLatencyCheck)
COMMAND_FIXED_BODY_IO(SystemLatencyCheckResponse)
COMMAND_FIXED_BODY_IO(RequestMeasureMeterTypes)
COMMAND_FIXED_BODY_IO(UpdateMeasureMeterTypes)
COMMAND_FIXED_BODY_IO(UpdateTransportState)
COMMAND_FIXED_BODY_IO(RequestCollapseMeter)
COMMAND_FIXED_BODY_IO(UpdateCollapseMeter)
COMMAND_FIXED_BODY_IO(SendMeterData)

// ---------------------------------------------------------------------------------------------

bool UpdatePlugins::read(const char* data, unsigned size)
{
    if (!readHeader(data, size))
        return false;
    // A message without a body is accepted: the result is true and the fields keep the values they
    // had.
    if (bodySize_ == 0)
        return true;
    auto reader = bodyReader(data, size);
    reader.read(deviceID_);
    uint32_t count = 0;
    reader.read(count);
    // Keeps the index inside plugins_; an announced count of 300 becomes 256.
    count = std::min(count, kMaxPlugins);
    unsigned entries = 0;
    for (; entries < count; ++entries)
    {
        // Read into a local first, so that a body ending in mid-entry leaves the array slot as it
        // was. With a count of 3 and data for two and a half entries, the loop stops at the third
        // and numPlugins_ becomes 2.
        PluginEntry entry;
        if (!(reader.read(entry.pluginID_) && reader.read(entry.name_) && reader.read(entry.channelFormat_) &&
              reader.read(entry.numChannels_)))
            break;
        plugins_[entries] = entry;
    }
    // Only entries that arrived whole count as instances.
    numPlugins_ = entries;
    if (version_ != 0)
        reader.read(trailingByte_);
    return finishRead(reader, "UpdatePlugins");
}

bool UpdatePlugins::write(char* data, unsigned capacity) const
{
    // The limited count is also the one sent, so the number on the wire matches the entries that
    // follow it.
    const uint32_t count = std::min(numPlugins_, kMaxPlugins);
    auto writer = bodyWriter(data, capacity);
    writer.write(deviceID_);
    writer.write(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        writer.write(plugins_[i].pluginID_);
        writer.write(plugins_[i].name_);
        writer.write(plugins_[i].channelFormat_);
        writer.write(plugins_[i].numChannels_);
    }
    // Has to be the same condition as in read, or the two sides would disagree on where the body
    // ends.
    if (version_ != 0)
        writer.write(trailingByte_);
    return finishWrite(writer, data, capacity, "UpdatePlugins");
}

// ---------------------------------------------------------------------------------------------

bool UpdatePluginColor::read(const char* data, unsigned size)
{
    if (!readHeader(data, size))
        return false;
    if (bodySize_ == 0)
        return true;
    auto reader = bodyReader(data, size);
    reader.read(pluginID_);
    // Used only if the read below succeeds; a body that ends after the id leaves numColors_ and
    // colors_ untouched, whereas UpdatePlugins sets its count to 0 in that case.
    uint32_t count = numColors_;
    if (reader.read(count))
    {
        count = std::min(count, kMaxColors);
        unsigned pairs = 0;
        for (; pairs < count; ++pairs)
        {
            ColorPoint point;
            if (!(reader.read(point.position_) && reader.read(point.color_)))
                break;
            colors_[pairs] = point;
        }
        // With 100 pairs announced and 10 received, the count is first cut to 64 and then ends as
        // 10. Points from an earlier read may remain behind that, so numColors_ decides which ones
        // are valid.
        numColors_ = pairs;
    }
    return finishRead(reader, "UpdatePluginColor");
}

bool UpdatePluginColor::write(char* data, unsigned capacity) const
{
    // Clamped like the reader does, so a wrong count can never run past colors_.
    const uint32_t count = std::min(numColors_, kMaxColors);
    auto writer = bodyWriter(data, capacity);
    writer.write(pluginID_);
    writer.write(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        writer.write(colors_[i].position_);
        writer.write(colors_[i].color_);
    }
    return finishWrite(writer, data, capacity, "UpdatePluginColor");
}

// ---------------------------------------------------------------------------------------------

bool UpdatePluginTrackInfo::read(const char* data, unsigned size)
{
    if (!readHeader(data, size))
        return false;
    if (bodySize_ == 0)
        return true;
    auto reader = bodyReader(data, size);
    reader.read(deviceID_);
    uint32_t count = 0;
    // Too large a count is traced and cut instead of ending the read here: of 300 announced tracks
    // at most 256 are taken.
    if (reader.read(count) && count > maxNumberOfTracks_)
    {
        TRACE(kPriority_High | kCategory_Commands,
              "UpdatePluginTrackInfo::read - numberOfTracks_ %d greater than maxNumberOfTracks_ (%d)",
              int(count), int(maxNumberOfTracks_));
        count = maxNumberOfTracks_;
    }
    unsigned entries = 0;
    for (; entries < count; ++entries)
    {
        TrackEntry entry;
        // The chain stops at the first field that is missing, so an entry counts only when all
        // seven were read.
        if (!(reader.read(entry.pluginID_) && reader.read(entry.recordEnabled_) &&
              reader.read(entry.recordEnabledSafe_) && reader.read(entry.inputMonitoringOn_) &&
              reader.read(entry.soloed_) && reader.read(entry.soloedSafe_) && reader.read(entry.muted_)))
            break;
        tracks_[entries] = entry;
    }
    numberOfTracks_ = entries;
    return finishRead(reader, "UpdatePluginTrackInfo");
}

bool UpdatePluginTrackInfo::write(char* data, unsigned capacity) const
{
    // Limited in a local, as the method is const; numberOfTracks_ keeps its value even when fewer
    // entries are sent.
    uint32_t count = numberOfTracks_;
    if (count > maxNumberOfTracks_)
    {
        TRACE(kPriority_High | kCategory_Commands,
              "UpdatePluginTrackInfo::write - numberOfTracks_ %d greater than maxNumberOfTracks_ (%d)",
              int(count), int(maxNumberOfTracks_));
        count = maxNumberOfTracks_;
    }
    auto writer = bodyWriter(data, capacity);
    writer.write(deviceID_);
    writer.write(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const TrackEntry& entry = tracks_[i];
        writer.write(entry.pluginID_);
        writer.write(entry.recordEnabled_);
        writer.write(entry.recordEnabledSafe_);
        writer.write(entry.inputMonitoringOn_);
        writer.write(entry.soloed_);
        writer.write(entry.soloedSafe_);
        writer.write(entry.muted_);
    }
    return finishWrite(writer, data, capacity, "UpdatePluginTrackInfo");
}
