#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/Command.h"

namespace qvr
{
class MeterDataPool;
}

// The meter values of every plug-in instance of one plug-in system for one meter cycle.
//
// The meter-type mask is packed into eight value groups, always in this order:
//   G1 0x1, G2 0x2, G3 0x4, G4 0x8 (one value per channel: tables 0..3),
//   G5 0x10 (level, peak: tables 4, 5), G6 0xE0 (K-meter level: table 6; its peak, table 7,
//   travels only in series C), G7 0x300 (tables 8, 9), G8 0x7C00 (tables 10, 11).
// After the entries come three series: A (channels 0..15 of every instance), B (channels
// 16.. of instances with 17 or more channels; version 1 and up) and C (the K-meter peaks of
// every channel; version 2, when G6 is present). Values carry no positions: the counts decide.
class UpdateMeterData : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 16;
    static constexpr uint16_t kVersion = 2;
    static constexpr unsigned kMaxPlugins = 256;
    static constexpr unsigned kMaxChannels = 64;
    static constexpr unsigned kNumTables = 12;
    static constexpr unsigned kNumGroups = 8;
    // Channels that series A carries per instance; the rest go in series B.
    static constexpr unsigned kSeriesAChannels = 16;
    static constexpr float kUnsetLevel = -100.0f;

    struct Group
    {
        uint64_t mask;
        int firstTable;
        int secondTable; // -1 for a one-value group in series A and B
    };
    static constexpr Group kGroups[kNumGroups] = {
        {0x1, 0, -1}, {0x2, 1, -1},  {0x4, 2, -1},  {0x8, 3, -1},
        {0x10, 4, 5}, {0xE0, 6, -1}, {0x300, 8, 9}, {0x7C00, 10, 11},
    };
    static constexpr uint64_t kKMeterMask = 0xE0;
    static constexpr int kKMeterPeakTable = 7;

    UpdateMeterData();
    // A copy holds the same message but no place in the pool of the original.
    UpdateMeterData(const UpdateMeterData&) = default;
    UpdateMeterData& operator=(const UpdateMeterData&) = default;
    ~UpdateMeterData() override;

    bool read(const char* data, unsigned size) override;
    // Reads a message over whatever this one held: the result is exactly that of
    // clearReceived() and then read(), but a row the new message fills again is written once,
    // not cleared first (how a pooled message is refilled on the network thread).
    bool readReplacing(const char* data, unsigned size);
    // Drops trailing instances until the message fits in PROTOCOL_MAX_COMMAND_SIZE and
    // stores the number it kept in numPlugins_, so the message says what went out.
    bool write(char* data, unsigned capacity) const override;

    // Index 256 or more is ignored.
    void setPluginID(unsigned index, const PluginID& id);

    // Back to the state of a new message. Touches only what reads and the fields left since
    // then filled (a few KB for a full message, not the whole tables): how a pooled message
    // is made ready for the next one.
    void clearReceived();

    // How many of the first min(numPlugins_, 256) instances the writer sends.
    unsigned fittingPluginCount() const;
    // Message size (header included) for the first n instances.
    size_t messageSizeFor(unsigned n) const;

    DeviceID deviceID_;
    uint64_t numSamples_ = 0;
    uint32_t blockDuration_ = 0;
    // Set back by write() to the count that fitted (the same on every later write).
    mutable uint32_t numPlugins_ = 0;
    uint64_t meterTypes_ = 0;
    PluginID pluginIDs_[kMaxPlugins];
    uint32_t numChannels_[kMaxPlugins] = {};
    // [table][instance][channel], every cell kUnsetLevel until filled.
    float valueTables_[kNumTables][kMaxPlugins][kMaxChannels];

private:
    friend class qvr::MeterDataPool;

    // The pool a message taken from one goes back to; never copied with the message.
    struct PoolPlace
    {
        PoolPlace() = default;
        PoolPlace(const PoolPlace&) {}
        PoolPlace& operator=(const PoolPlace&) { return *this; }
        std::shared_ptr<qvr::MeterDataPool> pool;
    };
    PoolPlace pool_;

    // The cells earlier reads may have filled: instances, their channels, meter types.
    struct Footprint
    {
        unsigned plugins = 0;
        uint64_t types = 0;
        uint8_t channels[kMaxPlugins];
    };
    Footprint footprint() const;
    bool readInto(const char* data, unsigned size, const Footprint* old);
    // The cells of the footprint's tables in its rows, back to kUnsetLevel; with keepFilled,
    // only those the message just read left unfilled.
    void clearTables(const Footprint& footprint, bool keepFilled);
    // Everything but the tables as in a new message, over the first plugins instances.
    void resetAllButTables(unsigned plugins);
    // The channels up to which this message's read fills a row of the table (each row also
    // only up to its instance's count).
    unsigned filledChannelLimit(int table) const;
    // Series A of a body known to hold every value; returns where series B begins.
    const char* readSeriesA(const char* in);
    // Series C of a body known to hold every value; returns its end.
    const char* readSeriesC(const char* in);

    // What reads filled since the message was new: instances, their channels, meter types.
    uint32_t filledPlugins_ = 0;
    uint64_t filledTypes_ = 0;
    uint8_t filledChannels_[kMaxPlugins] = {};
};
