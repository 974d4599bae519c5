/*
 * Builds the commands and ids that the wire tests share. makeSample takes a SampleCase, lets the
 * factory create the command and lets the case's fill set its fields; bytesOf writes a command
 * out, and readThroughFactory turns bytes into a command again. The tests compare a case's
 * bodySize with what write really gives, so a change to a field's width needs a change to the sum
 * beside it.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommands.h"

namespace wire_test
{
// All sixteen bytes differ from one another and none occurs in deviceB, so a shifted, reordered or
// swapped id shows in a comparison.
inline DeviceID deviceA()
{
    return DeviceID::fromString("00112233445566778899AABBCCDDEEFF");
}
inline DeviceID deviceB()
{
    return DeviceID::fromString("F0E1D2C3B4A5968778695A4B3C2D1E0F");
}
// n goes into the last two bytes, high byte first, so ids stay distinct up to 65535: 255 ends in
// 00 FF and 300 in 01 2C. The fixed first bytes keep the id for n = 0 from being all zeros.
inline PluginID pluginNo(unsigned n)
{
    uint8_t bytes[16] = {0xA0, 0xB1};
    bytes[14] = uint8_t(n >> 8);
    bytes[15] = uint8_t(n);
    return PluginID(bytes);
}

// The whole message as the command writes it.
inline std::vector<uint8_t> bytesOf(const Command& command)
{
    // Has room for the largest command. What lies past the header and the written body is cut off
    // below, and a failed write gives an empty vector.
    std::vector<uint8_t> buffer(PROTOCOL_MAX_COMMAND_SIZE, 0);
    if (!command.write(reinterpret_cast<char*>(buffer.data()), PROTOCOL_MAX_COMMAND_SIZE))
        return {};
    buffer.resize(PROTOCOL_HEADER_SIZE + command.bodySize_);
    return buffer;
}

// Reads a message through the factory, as a receiving loop does; null when the id is unknown.
inline std::unique_ptr<Command> readThroughFactory(const std::vector<uint8_t>& bytes, bool* ok = nullptr)
{
    QVRCommandFactory factory;
    // With fewer than two bytes the id stays 0, which the tests expect the factory to refuse, so
    // the result is null and ok is left untouched.
    uint16_t id = 0;
    if (bytes.size() >= 2)
        id = uint16_t(bytes[0] | (bytes[1] << 8));
    std::unique_ptr<Command> command(factory.createCommand(id));
    if (command == nullptr)
        return nullptr;
    // A failed read still returns the command, so a caller that cares has to look at ok.
    const bool result = command->read(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()));
    if (ok != nullptr)
        *ok = result;
    return command;
}

// The reference cast throws std::bad_cast for a wrong class, so a mix-up cannot be read as the
// wrong type. The result is valid only as long as the command lives.
template <typename T> T& as(Command& command)
{
    return dynamic_cast<T&>(command);
}

// Every command id with fields set away from their defaults, and the body size that gives.
struct SampleCase
{
    uint16_t id;
    const char* name;
    std::function<void(Command&)> fill;
    unsigned bodySize;
};

inline void fillMeterData(UpdateMeterData& m)
{
    m.deviceID_ = deviceA();
    m.numSamples_ = 0x0102030405060708ULL;
    m.blockDuration_ = 11609;
    m.meterTypes_ = 0x7FFF;
    m.numPlugins_ = 3;
    // 20 channels in all. The plugin without channels still takes its 20-byte entry but adds no
    // values.
    const uint32_t channels[3] = {2, 18, 0};
    for (unsigned i = 0; i < 3; ++i)
    {
        m.setPluginID(i, pluginNo(i + 1));
        m.numChannels_[i] = channels[i];
        // Each cell gets a value of its own, since i * 10 + ch stays below 100: table 1, plugin 1,
        // channel 5 gives -115 / 7, about -16.43. A value read into the wrong cell therefore
        // shows.
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned ch = 0; ch < channels[i]; ++ch)
                m.valueTables_[t][i][ch] = -float(t * 100 + i * 10 + ch) / 7.0f;
    }
}

inline const std::vector<SampleCase>& sampleCases()
{
    static const std::vector<SampleCase> cases = {
        {2, "UpdateDeviceInfo",
         [](Command& c)
         {
             auto& m = as<UpdateDeviceInfo>(c);
             m.deviceID_ = deviceA();
             m.name_ = "Studio B";
             m.deviceType_ = 4;
         },
         16 + 1 + 8 + 4},
        {3, "GetDocumentInfo", [](Command&) {}, 0},
        {6, "UpdatePlugins",
         [](Command& c)
         {
             // An entry takes 19 bytes plus its name, so Kick gives 23 and Overheads 28. With 20
             // bytes before them and one after, the body has 72.
             auto& m = as<UpdatePlugins>(c);
             m.deviceID_ = deviceB();
             m.numPlugins_ = 2;
             m.plugins_[0] = {pluginNo(1), "Kick", 1, 1};
             m.plugins_[1] = {pluginNo(2), "Overheads", 2, 2};
         },
         16 + 4 + (19 + 4) + (19 + 9) + 1},
        {8, "RequestZoomMeter",
         [](Command& c)
         {
             as<RequestZoomMeter>(c).pluginID_ = pluginNo(8);
             as<RequestZoomMeter>(c).zoom_ = 1;
         },
         17},
        {9, "UpdateZoomMeter",
         [](Command& c)
         {
             as<UpdateZoomMeter>(c).pluginID_ = pluginNo(9);
             as<UpdateZoomMeter>(c).zoom_ = 1;
         },
         17},
        {10, "ClearMeterClipIndicator",
         [](Command& c) { as<ClearMeterClipIndicator>(c).pluginID_ = pluginNo(10); }, 16},
        {11, "UpdatePluginColor",
         [](Command& c)
         {
             auto& m = as<UpdatePluginColor>(c);
             m.pluginID_ = pluginNo(11);
             m.numColors_ = 3;
             m.colors_[0] = {0.0f, 0xFFFF0000u};
             m.colors_[1] = {-18.5f, 0xFF00FF00u};
             m.colors_[2] = {-100.0f, 0x80000000u};
         },
         16 + 4 + 3 * 8},
        {12, "GetPluginColor", [](Command& c) { as<GetPluginColor>(c).pluginID_ = pluginNo(12); }, 16},
        {13, "GetAllPluginColors", [](Command&) {}, 0},
        {14, "SystemLatencyCheck",
         [](Command& c)
         {
             as<SystemLatencyCheck>(c).counter_ = 0xDEADBEEF;
             as<SystemLatencyCheck>(c).timeMs_ = 1765900000123ULL;
         },
         12},
        {15, "SystemLatencyCheckResponse",
         [](Command& c)
         {
             as<SystemLatencyCheckResponse>(c).counter_ = 7;
             as<SystemLatencyCheckResponse>(c).timeMs_ = 0xFFFFFFFFFFFFFFFFULL;
         },
         12},
        {16, "UpdateMeterData", [](Command& c) { fillMeterData(as<UpdateMeterData>(c)); },
         // 12 values per channel with every group; 20 channels in all.
         40 + 3 * 20 + 4 * 12 * 20},
        {17, "RequestMeasureMeterTypes",
         [](Command& c) { as<RequestMeasureMeterTypes>(c).meterTypes_ = 0x8000000000000001ULL; }, 8},
        {18, "UpdateMeasureMeterTypes",
         [](Command& c)
         {
             as<UpdateMeasureMeterTypes>(c).deviceID_ = deviceB();
             as<UpdateMeasureMeterTypes>(c).meterTypes_ = 0x7C21;
         },
         24},
        {19, "RequestTransportState", [](Command&) {}, 0},
        {20, "UpdateTransportState",
         [](Command& c)
         {
             as<UpdateTransportState>(c).deviceID_ = deviceA();
             as<UpdateTransportState>(c).transportState_ = 3;
         },
         20},
        {22, "RequestCollapseMeter",
         [](Command& c)
         {
             as<RequestCollapseMeter>(c).pluginID_ = pluginNo(22);
             as<RequestCollapseMeter>(c).collapsed_ = 1;
         },
         17},
        {23, "UpdateCollapseMeter",
         [](Command& c)
         {
             as<UpdateCollapseMeter>(c).pluginID_ = pluginNo(23);
             as<UpdateCollapseMeter>(c).collapsed_ = 1;
         },
         17},
        {24, "SendMeterData",
         [](Command& c)
         {
             as<SendMeterData>(c).deviceID_ = deviceB();
             as<SendMeterData>(c).sendMeterData_ = 1;
         },
         17},
        {25, "UpdatePluginTrackInfo",
         [](Command& c)
         {
             auto& m = as<UpdatePluginTrackInfo>(c);
             m.deviceID_ = deviceA();
             m.numberOfTracks_ = 2;
             // The six flags alternate, and the second track has them the other way round, so a
             // flag read from its neighbour's place shows.
             m.tracks_[0] = {pluginNo(1), 1, 0, 1, 0, 1, 0};
             m.tracks_[1] = {pluginNo(2), 0, 1, 0, 1, 0, 1};
         },
         16 + 4 + 2 * 22},
    };
    return cases;
}

// A filled command of the case, with a header DeviceID so that field shows up too.
inline std::unique_ptr<Command> makeSample(const SampleCase& sample)
{
    QVRCommandFactory factory;
    // An id the factory does not know gives null, and fill is not run.
    std::unique_ptr<Command> command(factory.createCommand(sample.id));
    if (command != nullptr)
    {
        command->headerDeviceID_ = deviceB();
        sample.fill(*command);
    }
    return command;
}
} // namespace wire_test
