#include "foundation/UpdateMeterData.h"

#include <algorithm>
#include <cstring>

#include "foundation/MeterDataPool.h"

namespace
{
constexpr size_t kFixedBodySize = 40; // deviceID_, numSamples_, blockDuration_, numPlugins_, meterTypes_
constexpr size_t kEntrySize = 20;     // PluginID, channel count

enum class Series
{
    A,
    B,
    C
};

unsigned clampChannels(uint32_t count)
{
    return std::min<uint32_t>(count, UpdateMeterData::kMaxChannels);
}

// Values per channel in series A and B for the groups present in mask.
size_t valuesPerChannel(uint64_t mask)
{
    size_t values = 0;
    for (const auto& group : UpdateMeterData::kGroups)
        if ((mask & group.mask) != 0)
            values += group.secondTable < 0 ? 1 : 2;
    return values;
}

// Copies count values (at most a row) from the wire into a row of one table; returns the end
// of the run. Mostly one or two values: moved with fixed sizes rather than a call per run.
inline const char* copyRow(float* row, const char* in, unsigned count)
{
    const size_t bytes = size_t(count) * 4;
    if (bytes == 8)
        std::memcpy(row, in, 8);
    else if (bytes == 4)
        std::memcpy(row, in, 4);
    else
        std::memcpy(row, in, bytes);
    return in + bytes;
}

// Calls run(firstTable, secondTable, instance, channelBegin, channelEnd) for every stretch of
// values in the order they travel in one series. Reader and writer both go through here, so
// they cannot disagree about the order.
template <typename Run>
bool forEachRun(Series series, uint64_t mask, unsigned n, const uint32_t* clampedChannels, Run&& run)
{
    if (series == Series::C)
    {
        if ((mask & UpdateMeterData::kKMeterMask) == 0)
            return true;
        for (unsigned i = 0; i < n; ++i)
            if (clampedChannels[i] > 0 &&
                !run(UpdateMeterData::kKMeterPeakTable, -1, i, 0u, clampedChannels[i]))
                return false;
        return true;
    }
    for (const auto& group : UpdateMeterData::kGroups)
    {
        if ((mask & group.mask) == 0)
            continue;
        for (unsigned i = 0; i < n; ++i)
        {
            const unsigned c = clampedChannels[i];
            const unsigned begin = series == Series::A ? 0u : UpdateMeterData::kSeriesAChannels;
            const unsigned end = series == Series::A ? std::min(c, UpdateMeterData::kSeriesAChannels) : c;
            if (begin < end && !run(group.firstTable, group.secondTable, i, begin, end))
                return false;
        }
    }
    return true;
}
} // namespace

UpdateMeterData::UpdateMeterData() : QVRCommand(kCommandType, kVersion)
{
    std::fill_n(&valueTables_[0][0][0], kNumTables * kMaxPlugins * kMaxChannels, kUnsetLevel);
}

void UpdateMeterData::setPluginID(unsigned index, const PluginID& id)
{
    if (index < kMaxPlugins)
        pluginIDs_[index] = id;
}

size_t UpdateMeterData::messageSizeFor(unsigned n) const
{
    n = std::min(n, kMaxPlugins);
    const size_t perChannel = valuesPerChannel(meterTypes_) + ((meterTypes_ & kKMeterMask) != 0 ? 1 : 0);
    size_t channels = 0;
    for (unsigned i = 0; i < n; ++i)
        channels += clampChannels(numChannels_[i]);
    return PROTOCOL_HEADER_SIZE + kFixedBodySize + kEntrySize * n + 4 * perChannel * channels;
}

unsigned UpdateMeterData::fittingPluginCount() const
{
    // Sizes only grow with n, so the longest fitting prefix is what dropping trailing
    // instances one by one would leave.
    const unsigned n = std::min(numPlugins_, kMaxPlugins);
    const size_t perChannel = valuesPerChannel(meterTypes_) + ((meterTypes_ & kKMeterMask) != 0 ? 1 : 0);
    size_t size = PROTOCOL_HEADER_SIZE + kFixedBodySize;
    for (unsigned i = 0; i < n; ++i)
    {
        size += kEntrySize + 4 * perChannel * clampChannels(numChannels_[i]);
        if (size > PROTOCOL_MAX_COMMAND_SIZE)
            return i;
    }
    return n;
}

bool UpdateMeterData::write(char* data, unsigned capacity) const
{
    const unsigned n = fittingPluginCount();
    // Written only when it changes: a message that fits is written for many connections
    // without touching the object.
    if (numPlugins_ != n)
        numPlugins_ = n;
    uint32_t channels[kMaxPlugins];
    for (unsigned i = 0; i < n; ++i)
        channels[i] = clampChannels(numChannels_[i]);

    auto writer = bodyWriter(data, capacity);
    writer.write(deviceID_);
    writer.write(numSamples_);
    writer.write(blockDuration_);
    writer.write(uint32_t(n));
    writer.write(meterTypes_);
    for (unsigned i = 0; i < n; ++i)
    {
        writer.write(pluginIDs_[i]);
        writer.write(channels[i]);
    }

    auto writeRun = [&](int first, int second, unsigned row, unsigned begin, unsigned end)
    {
        const unsigned count = end - begin;
        if (second < 0)
            return writer.writeArray(&valueTables_[first][row][begin], count);
        char* out = writer.take(size_t(count) * 8);
        if (out == nullptr)
            return false;
        for (unsigned ch = begin; ch < end; ++ch, out += 8)
        {
            std::memcpy(out, &valueTables_[first][row][ch], 4);
            std::memcpy(out + 4, &valueTables_[second][row][ch], 4);
        }
        return true;
    };
    // All three series are written whatever version_ holds; the header says version 2.
    forEachRun(Series::A, meterTypes_, n, channels, writeRun);
    forEachRun(Series::B, meterTypes_, n, channels, writeRun);
    forEachRun(Series::C, meterTypes_, n, channels, writeRun);
    return finishWrite(writer, data, capacity, "UpdateMeterData");
}

bool UpdateMeterData::read(const char* data, unsigned size)
{
    return readInto(data, size, nullptr);
}

UpdateMeterData::Footprint UpdateMeterData::footprint() const
{
    Footprint result;
    result.plugins = std::min(std::max(filledPlugins_, numPlugins_), kMaxPlugins);
    result.types = filledTypes_ | meterTypes_;
    for (unsigned i = 0; i < result.plugins; ++i)
        result.channels[i] =
            static_cast<uint8_t>(std::max<unsigned>(filledChannels_[i], clampChannels(numChannels_[i])));
    return result;
}

bool UpdateMeterData::readReplacing(const char* data, unsigned size)
{
    const Footprint old = footprint();
    // The tables are settled by the read.
    resetAllButTables(old.plugins);
    return readInto(data, size, &old);
}

void UpdateMeterData::resetAllButTables(unsigned plugins)
{
    std::fill_n(numChannels_, plugins, 0u);
    std::fill_n(filledChannels_, plugins, uint8_t(0));
    std::fill_n(pluginIDs_, plugins, PluginID());
    filledPlugins_ = 0;
    filledTypes_ = 0;
    deviceID_ = DeviceID();
    numSamples_ = 0;
    blockDuration_ = 0;
    numPlugins_ = 0;
    meterTypes_ = 0;
    static_cast<Command&>(*this) = Command(kCommandType, kVersion);
}

unsigned UpdateMeterData::filledChannelLimit(int table) const
{
    if (table == kKMeterPeakTable)
        return version_ >= 2 && (meterTypes_ & kKMeterMask) != 0 ? kMaxChannels : 0u;
    for (const auto& group : kGroups)
        if ((meterTypes_ & group.mask) != 0 && (group.firstTable == table || group.secondTable == table))
            return version_ >= 1 ? kMaxChannels : kSeriesAChannels;
    return 0;
}

void UpdateMeterData::clearTables(const Footprint& old, bool keepFilled)
{
    // Whether this read's rows reach as far as the earlier ones in every instance: then a
    // table this read fills to the instances' full counts has nothing left to clear (a stream
    // whose layout stays the same clears nothing).
    bool rowsCoverOld = keepFilled && old.plugins <= numPlugins_;
    for (unsigned i = 0; rowsCoverOld && i < old.plugins; ++i)
        rowsCoverOld = numChannels_[i] >= old.channels[i];
    auto clearTable = [&](int table)
    {
        const unsigned limit = keepFilled ? filledChannelLimit(table) : 0u;
        if (rowsCoverOld && limit == kMaxChannels)
            return;
        for (unsigned i = 0; i < old.plugins; ++i)
        {
            const unsigned from = i < numPlugins_ ? std::min(limit, numChannels_[i]) : 0u;
            if (from < old.channels[i])
                std::fill(valueTables_[table][i] + from, valueTables_[table][i] + old.channels[i],
                          kUnsetLevel);
        }
    };
    for (const auto& group : kGroups)
        if ((old.types & group.mask) != 0)
        {
            clearTable(group.firstTable);
            if (group.secondTable >= 0)
                clearTable(group.secondTable);
        }
    if ((old.types & kKMeterMask) != 0)
        clearTable(kKMeterPeakTable);
}

bool UpdateMeterData::readInto(const char* data, unsigned size, const Footprint* old)
{
    // Without a whole body the earlier cells are cleared first, as in a new message.
    if (!readHeader(data, size))
    {
        if (old != nullptr)
            clearTables(*old, false);
        return false;
    }
    if (bodySize_ == 0)
    {
        if (old != nullptr)
            clearTables(*old, false);
        return true;
    }

    auto reader = bodyReader(data, size);
    reader.read(deviceID_);
    reader.read(numSamples_);
    reader.read(blockDuration_);
    uint32_t count = 0;
    reader.read(count);
    reader.read(meterTypes_);
    count = std::min(count, kMaxPlugins);

    // The entries that arrived whole are bounds-checked at once; one cut short fails the read.
    const unsigned entriesRead =
        static_cast<unsigned>(std::min<size_t>(count, reader.remaining() / kEntrySize));
    // Channels of all instances, and those that series A carries.
    size_t allChannels = 0;
    size_t seriesAChannels = 0;
    if (const char* entry = reader.take(size_t(entriesRead) * kEntrySize))
        for (unsigned i = 0; i < entriesRead; ++i, entry += kEntrySize)
        {
            std::memcpy(pluginIDs_[i].data(), entry, 16);
            uint32_t channels = 0;
            std::memcpy(&channels, entry + 16, 4);
            const unsigned c = clampChannels(channels);
            numChannels_[i] = c;
            filledChannels_[i] = static_cast<uint8_t>(std::max<unsigned>(filledChannels_[i], c));
            allChannels += c;
            seriesAChannels += std::min(c, kSeriesAChannels);
        }
    if (entriesRead < count)
        reader.has(kEntrySize);
    // Only entries that arrived whole count as instances.
    numPlugins_ = entriesRead;
    filledPlugins_ = std::max(filledPlugins_, entriesRead);
    filledTypes_ |= meterTypes_;

    // Runs are short (a stereo instance is two values): copied value by value inline rather
    // than through a memcpy call per run.
    auto copyRun = [this](int first, int second, unsigned row, unsigned begin, unsigned end, const char* in)
    {
        if (second < 0)
        {
            float* out = valueTables_[first][row];
            for (unsigned ch = begin; ch < end; ++ch, in += 4)
                std::memcpy(out + ch, in, 4);
            return;
        }
        float* out1 = valueTables_[first][row];
        float* out2 = valueTables_[second][row];
        for (unsigned ch = begin; ch < end; ++ch, in += 8)
        {
            std::memcpy(out1 + ch, in, 4);
            std::memcpy(out2 + ch, in + 4, 4);
        }
    };
    if (reader.ok())
    {
        // The bytes every series this version carries needs, from the counts just read: series
        // A and B hold every group's values of their channels, series C one K-meter peak each.
        const bool anyInSeriesB = allChannels > seriesAChannels;
        size_t values = valuesPerChannel(meterTypes_) * (version_ >= 1 ? allChannels : seriesAChannels);
        if (version_ >= 2 && (meterTypes_ & kKMeterMask) != 0)
            values += allChannels;
        const bool whole = reader.remaining() >= values * 4;
        // A whole body fills every row of its footprint: only the earlier cells beyond it
        // are cleared. A short one fills some runs only: everything earlier goes first.
        if (old != nullptr)
            clearTables(*old, whole);
        // A body that holds them all is checked once; a short one run by run, so that
        // exactly the runs that arrived whole are filled.
        const char* in = whole ? reader.take(values * 4) : nullptr;
        auto readRun = [&](int first, int second, unsigned row, unsigned begin, unsigned end)
        {
            const size_t bytes = size_t(end - begin) * (second < 0 ? 4 : 8);
            const char* from = whole ? in : reader.take(bytes);
            if (from == nullptr)
                return false;
            copyRun(first, second, row, begin, end, from);
            if (whole)
                in += bytes;
            return true;
        };
        if (whole)
            in = readSeriesA(in);
        else
            forEachRun(Series::A, meterTypes_, numPlugins_, numChannels_, readRun);
        // Series B holds values only for instances of more than 16 channels: with none, its
        // walk over every group and instance is skipped.
        if (version_ >= 1 && anyInSeriesB)
            forEachRun(Series::B, meterTypes_, numPlugins_, numChannels_, readRun);
        if (version_ >= 2 && whole)
            in = readSeriesC(in);
        else if (version_ >= 2)
            forEachRun(Series::C, meterTypes_, numPlugins_, numChannels_, readRun);
    }
    else if (old != nullptr)
    {
        clearTables(*old, false);
    }
    return finishRead(reader, "UpdateMeterData");
}

const char* UpdateMeterData::readSeriesA(const char* in)
{
    constexpr unsigned kPrefetchRows = 8;
    // The order of forEachRun for series A, written out for a body known to be whole: this
    // walk over every group and instance is most of a large message's read. Its runs are a
    // few values each (mostly one or two channels): copied with fixed-size moves, since a
    // general loop per run costs more in set-up than the copy.
    const unsigned n = numPlugins_;
    uint8_t counts[kMaxPlugins];
    for (unsigned i = 0; i < n; ++i)
        counts[i] = static_cast<uint8_t>(std::min(numChannels_[i], kSeriesAChannels));
    for (const auto& group : kGroups)
    {
        if ((meterTypes_ & group.mask) == 0)
            continue;
        float(*first)[kMaxChannels] = valueTables_[group.firstTable];
        if (group.secondTable < 0)
        {
            // A one-value group's run lies in its row as on the wire.
            for (unsigned i = 0; i < n; ++i)
            {
                // Rows lie a whole row apart and each takes a cache line of its own: asked
                // for a few rows ahead, they are there when their values arrive.
                __builtin_prefetch(first[i + kPrefetchRows], 1);
                in = copyRow(first[i], in, counts[i]);
            }
            continue;
        }
        // A two-value group interleaves its tables channel by channel.
        float(*second)[kMaxChannels] = valueTables_[group.secondTable];
        for (unsigned i = 0; i < n; ++i)
        {
            __builtin_prefetch(first[i + kPrefetchRows], 1);
            __builtin_prefetch(second[i + kPrefetchRows], 1);
            const unsigned c = counts[i];
            if (c == 2)
            {
                std::memcpy(&first[i][0], in, 4);
                std::memcpy(&second[i][0], in + 4, 4);
                std::memcpy(&first[i][1], in + 8, 4);
                std::memcpy(&second[i][1], in + 12, 4);
                in += 16;
                continue;
            }
            for (unsigned ch = 0; ch < c; ++ch, in += 8)
            {
                std::memcpy(&first[i][ch], in, 4);
                std::memcpy(&second[i][ch], in + 4, 4);
            }
        }
    }
    return in;
}

const char* UpdateMeterData::readSeriesC(const char* in)
{
    constexpr unsigned kPrefetchRows = 8;
    // The order of forEachRun for series C, for a body known to be whole.
    if ((meterTypes_ & kKMeterMask) == 0)
        return in;
    float(*peaks)[kMaxChannels] = valueTables_[kKMeterPeakTable];
    for (unsigned i = 0; i < numPlugins_; ++i)
    {
        __builtin_prefetch(peaks[i + kPrefetchRows], 1);
        in = copyRow(peaks[i], in, numChannels_[i]);
    }
    return in;
}

UpdateMeterData::~UpdateMeterData()
{
    // A pooled message deleted instead of given back frees its place in the pool.
    if (pool_.pool)
        pool_.pool->forget();
}

void UpdateMeterData::clearReceived()
{
    const Footprint old = footprint();
    clearTables(old, false);
    resetAllButTables(old.plugins);
}
