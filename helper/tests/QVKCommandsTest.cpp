/*
 * Checks the wire form of the helper's commands: header, body size, round trips, and reads of cut
 * or oversized messages. writeToBytes turns a command into the bytes it would send; readFromBytes
 * takes the id from such bytes, has the factory make the matching command and lets it read them.
 * allCommands gives expected sizes and a fill function for each id from 1 to 15, which the
 * round-trip and truncation tests walk through. Messages with more text or tracks than a command
 * keeps are put together by hand, with the body size patched into the header afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/ForkedChild.h"
#include "helper/QVKCommandFactory.h"
#include "helper/QVKCommands.h"

using namespace TesselMeterHelper;

namespace
{
using Bytes = std::vector<char>;

// write has to come before messageSize: a track list that does not fit is shortened while it is
// written, and the size must be that of the shortened message. The 0x5A fill makes a byte that
// write skipped stand out where a test expects 0.
Bytes writeToBytes(const Command& command)
{
    std::vector<char> buffer(PROTOCOL_MAX_COMMAND_SIZE, '\x5A');
    EXPECT_TRUE(command.write(buffer.data(), unsigned(buffer.size())));
    buffer.resize(command.messageSize());
    return buffer;
}

// Reads bytes into a fresh command of the id in their header, from a heap block of exactly
// their length, so that a read past the end is caught by the address sanitizer.
std::unique_ptr<Command> readFromBytes(const Bytes& bytes, bool* ok = nullptr)
{
    // The id is the first two bytes of the header, so the caller must pass at least those. memcpy
    // takes them in the machine's own byte order and needs no alignment.
    uint16_t id = 0;
    std::memcpy(&id, bytes.data(), sizeof(id));
    QVKCommandFactory factory;
    std::unique_ptr<Command> command(factory.createCommand(id));
    // An id unknown to the factory gives null and leaves *ok as the caller set it.
    if (!command)
        return nullptr;
    std::unique_ptr<char[]> exact(new char[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    const bool result = command->read(exact.get(), unsigned(bytes.size()));
    if (ok != nullptr)
        *ok = result;
    return command;
}

// The dynamic cast checks the class the factory really made. The result refers to the command
// itself, so changes through it reach the command, and it must not outlive it.
template <typename T> T& as(Command& command)
{
    auto* typed = dynamic_cast<T*>(&command);
    EXPECT_NE(typed, nullptr);
    return *typed;
}

// The characters run through 26 values from the first and start again, so text(28) ends in "ab". A
// text that is shifted or cut in the wrong place then no longer compares equal.
std::string text(size_t length, char first = 'a')
{
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += char(first + i % 26);
    return s;
}

// Bit 0 of the index sets recordEnabled and bit 1 sets muted: track 1 is record-enabled but not
// muted, track 2 the reverse. With a one-digit index the id is 30 characters long, which the
// UpdateTrackInfo row of allCommands counts on.
PTTrackInfo track(int index, const std::string& name, const std::string& colour)
{
    PTTrackInfo t;
    t.id = "{00000000-2a000000-d4cbe0df-" + std::to_string(index) + "}";
    t.index = index;
    t.name = name;
    t.colour = colour;
    t.recordEnabled = uint8_t(index & 1);
    t.soloSafe = 1;
    t.muted = uint8_t((index >> 1) & 1);
    return t;
}

// Both sizes are for the body alone, without the header. An empty text already takes its length
// byte in the fresh size, so filling a text adds just its characters.
struct CommandCase
{
    uint16_t id;
    const char* className;
    uint16_t freshBodySize;
    // Runs on a command made for this id; the casts inside report a command of another class.
    std::function<void(Command&)> fill;
    uint16_t filledBodySize;
};

// Sixteen different bytes, so a device ID that is shifted or reordered on the wire does not
// compare equal.
const DeviceID kSomeID = DeviceID::fromString("00112233445566778899AABBCCDDEEFF");

// The sizes are written out here rather than asked of the commands, so a change to the wire layout
// fails the tests until its row is changed too.
std::vector<CommandCase> allCommands()
{
    return {
        {1, "GetDeviceInfo", 0, [](Command&) {}, 0},
        {2, "UpdateServerDeviceInfo", 21,
         [](Command& c)
         {
             // The fresh 21 bytes are 16 for the device ID, 1 for the length of the name and 4 for
             // the device type; "Helper" adds 6.
             auto& d = as<UpdateServerDeviceInfo>(c);
             d.deviceID_ = kSomeID;
             d.name_ = "Helper";
             d.deviceType_ = 7;
         },
         21 + 6},
        {3, "UpdateClientDeviceInfo", 18,
         [](Command& c)
         {
             // Two texts here: 16 + 1 + 1 bytes when both are empty, then 11 and 2 characters.
             auto& d = as<UpdateClientDeviceInfo>(c);
             d.deviceID_ = kSomeID;
             d.name_ = "Sprig Meter";
             d.additionalInfo_ = "xy";
         },
         18 + 11 + 2},
        {4, "GetDocumentInfo", 0, [](Command&) {}, 0},
        {5, "UpdateDocumentInfo", 24,
         [](Command& c)
         {
             // Six fields of 4 bytes each, so the values never change the size. The -1 takes a
             // negative number through the round trip.
             auto& d = as<UpdateDocumentInfo>(c);
             d.sampleRateCode_ = 2;
             d.timeCodeRateCode_ = 4;
             d.hours_ = 1;
             d.minutes_ = -1;
             d.seconds_ = 59;
             d.frames_ = 29;
         },
         24},
        {6, "DocumentClosed", 0, [](Command&) {}, 0},
        {7, "UpdateTrackInfo", 5,
         [](Command& c)
         {
             // The 13 fixed bytes of a track are three length bytes, a 4-byte index and six
             // one-byte flags.
             auto& d = as<UpdateTrackInfo>(c);
             d.setNumTracks(2);
             d.setTrack(0, track(1, "Vox", "ffbc1e0d"));
             d.setTrack(1, track(2, "Gtr", "ff00ff00"));
             d.trailingByte_ = 9;
         },
         // 4 + per track 13 + id 30 + name 3 + colour 8, + 1
         uint16_t(4 + (13 + 30 + 3 + 8) * 2 + 1)},
        {8, "GetMarkerButtons", 0, [](Command&) {}, 0},
        {9, "AddMarkerButton", 40,
         [](Command& c)
         {
             // Texts left empty still send their length bytes, so the body grows only by "a" and
             // "dddd": 40 + 1 + 4 = 45.
             auto& d = as<AddMarkerButton>(c);
             d.markerButtonID_ = qvr::UUID::fromString("FFEEDDCCBBAA99887766554433221100");
             d.texts_[0] = "a";
             d.texts_[3] = "dddd";
             d.values_[4] = 42;
         },
         40 + 5},
        {10, "RemoveMarkerButton", 16,
         [](Command& c) {
             as<RemoveMarkerButton>(c).markerButtonID_ =
                 qvr::UUID::fromString("0102030405060708090A0B0C0D0E0F10");
         },
         16},
        {11, "ClearMarkerButtons", 0, [](Command&) {}, 0},
        {12, "RequestSetMarker", 39,
         [](Command& c)
         {
             auto& d = as<RequestSetMarker>(c);
             d.texts_[1] = "bb";
             d.values_[0] = 3;
         },
         39 + 2},
        {13, "SystemLatencyCheck", 12,
         [](Command& c)
         {
             auto& d = as<SystemLatencyCheck>(c);
             d.counter_ = 77;
             d.timeMs_ = 1700000000123ULL;
         },
         12},
        {14, "SystemLatencyCheckResponse", 12,
         [](Command& c)
         {
             auto& d = as<SystemLatencyCheckResponse>(c);
             d.counter_ = 78;
             d.timeMs_ = 1700000000456ULL;
         },
         12},
        {15, "UpdateTimecode", 16, [](Command& c) { as<UpdateTimecode>(c).values_[2] = 0xDEADBEEF; }, 16},
    };
}

// The body size is a 16-bit number at offset 10 of the header. Tests that build a message by hand
// patch the same two bytes.
uint16_t bodySizeIn(const Bytes& bytes)
{
    uint16_t size = 0;
    std::memcpy(&size, bytes.data() + 10, sizeof(size));
    return size;
}
} // namespace

// Every id: the factory's class, the common header, the body sizes of a fresh and a filled
// command, and a byte-exact round trip through a receiving command of the same id.
TEST(QVKCommands, EveryIdRoundTripsWithItsBodySize)
{
    QVKCommandFactory factory;
    for (const auto& c : allCommands())
    {
        SCOPED_TRACE(c.className);
        std::unique_ptr<Command> fresh(factory.createCommand(c.id));
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(dynamic_cast<QVKCommand*>(fresh.get()), nullptr);
        EXPECT_EQ(fresh->commandType_, c.id);
        EXPECT_EQ(fresh->headerWord1_, 1);
        EXPECT_EQ(fresh->headerWord2_, 1);
        EXPECT_EQ(fresh->headerWord3_, 0);
        EXPECT_EQ(fresh->version_, 0);
        EXPECT_TRUE(fresh->headerDeviceID_.isNull());

        // Taken before fill, so that these bytes can also serve as the yardstick for the shared
        // command below.
        const Bytes freshBytes = writeToBytes(*fresh);
        EXPECT_EQ(bodySizeIn(freshBytes), c.freshBodySize);
        EXPECT_EQ(freshBytes.size(), PROTOCOL_HEADER_SIZE + c.freshBodySize);

        auto shared = factory.createSharedCommand(c.id);
        ASSERT_TRUE(shared);
        EXPECT_EQ(writeToBytes(*shared), freshBytes) << "shared and owned commands start alike";

        c.fill(*fresh);
        const Bytes filled = writeToBytes(*fresh);
        EXPECT_EQ(bodySizeIn(filled), c.filledBodySize);

        bool ok = false;
        auto received = readFromBytes(filled, &ok);
        ASSERT_NE(received, nullptr);
        EXPECT_TRUE(ok);
        // typeid of the dereferenced pointers gives the class of the object, not the declared
        // Command.
        EXPECT_EQ(typeid(*received), typeid(*fresh));
        // Writing the received command again shows a field that read missed: it would go out with
        // its default and differ from the sent bytes.
        EXPECT_EQ(writeToBytes(*received), filled);
    }
}

// Compares values rather than bytes. A writer that always sent 0 for some field would still give a
// byte-exact round trip, but it fails here.
TEST(QVKCommands, FieldsSurviveTheRoundTrip)
{
    UpdateTrackInfo sent;
    sent.setNumTracks(2);
    sent.setTrack(0, track(1, "Vox", "ffbc1e0d"));
    sent.setTrack(1, track(2, "Gtr", "ff00ff00"));
    auto received = readFromBytes(writeToBytes(sent));
    auto& tracks = as<UpdateTrackInfo>(*received);
    ASSERT_EQ(tracks.getNumTracks(), 2u);
    // Equality of PTTrackInfo takes in the flags too, so this also covers recordEnabled on track 1
    // and muted on track 2.
    EXPECT_EQ(tracks.getTrack(0), track(1, "Vox", "ffbc1e0d"));
    EXPECT_EQ(tracks.getTrack(1), track(2, "Gtr", "ff00ff00"));

    UpdateDocumentInfo doc;
    doc.sampleRateCode_ = 6;
    doc.timeCodeRateCode_ = 19;
    doc.hours_ = -1;
    doc.frames_ = 119;
    auto docBack = readFromBytes(writeToBytes(doc));
    auto& d = as<UpdateDocumentInfo>(*docBack);
    EXPECT_EQ(d.sampleRateCode_, 6u);
    EXPECT_EQ(d.timeCodeRateCode_, 19u);
    EXPECT_EQ(d.hours_, -1);
    EXPECT_EQ(d.frames_, 119);
}

TEST(QVKCommandFactory, UnknownIdsGiveNothingAndAreTraced)
{
    // 0 and 16 lie directly outside the known ids 1 to 15, and 65535 is the largest id two bytes
    // can hold.
    for (unsigned short id : {0, 16, 25, 1000, 65535})
    {
        SCOPED_TRACE(id);
        QVKCommandFactory factory;
        EXPECT_FALSE(QVKCommandFactory::isKnownCommandType(id));
        const std::string trace = testing_support::traceOf(
            [&]
            {
                QVKCommandFactory f;
                Command* c = f.createCommand(id);
                auto s = f.createSharedCommand(id);
                if (c != nullptr || s)
                    _exit(3);
            });
        const std::string line = "QVKCommandFactory::CreateCommand - failed - " + std::to_string(id);
        // The second search starts behind the first hit, so it needs another copy of the line: one
        // from createCommand, one from createSharedCommand.
        const auto first = trace.find(line);
        ASSERT_NE(first, std::string::npos) << trace;
        EXPECT_NE(trace.find(line, first + line.size()), std::string::npos) << "owned and shared both trace";
        // Null must be accepted; the check is that the call returns.
        factory.deleteCommand(nullptr);
    }
}

// A length byte promising more than the body holds: nothing is read past the received
// bytes, and fields after the bad text keep their defaults.
TEST(QVKCommands, TextLengthRunningPastTheBodyStopsAtItsEnd)
{
    // The body is 16 + 1 + 3 + 1 + 6 = 27 bytes, and the length byte of the name stands at body
    // offset 16, right behind the device ID.
    UpdateClientDeviceInfo sent;
    sent.deviceID_ = kSomeID;
    sent.name_ = "abc";
    sent.additionalInfo_ = "second";
    Bytes bytes = writeToBytes(sent);
    bytes[PROTOCOL_HEADER_SIZE + 16] = char(200); // name claims 200 bytes, body has 3 + 7 left

    // Starts as true, so that the check below passes only if read itself reported the failure.
    bool ok = true;
    auto received = readFromBytes(bytes, &ok);
    auto& info = as<UpdateClientDeviceInfo>(*received);
    EXPECT_FALSE(ok);
    // The device ID stands before the bad length byte and has already been read when the text
    // fails.
    EXPECT_EQ(info.deviceID_, kSomeID);
    EXPECT_TRUE(info.name_.empty());
    EXPECT_TRUE(info.additionalInfo_.empty());
}

// A received text longer than 64 bytes keeps its first 64, and the next field is read from
// where the sender put it.
TEST(QVKCommands, LongReceivedTextKeeps64BytesAndTheNextFieldStaysInPlace)
{
    // 64 just fits, 65 is the first length to be cut, and 255 is the most a length byte can
    // announce. 200 and 255 would also turn negative if the byte were taken as signed.
    for (size_t length : {64u, 65u, 200u, 255u})
    {
        SCOPED_TRACE(length);
        const std::string name = text(length);
        // The message is built by hand because a command cuts its own texts to 64 bytes and could
        // not send a longer one.
        Bytes bytes(PROTOCOL_HEADER_SIZE);
        UpdateServerDeviceInfo header;
        header.write(bytes.data(), unsigned(bytes.size())); // header only, body size patched below
        bytes.insert(bytes.end(), kSomeID.data(), kSomeID.data() + 16);
        bytes.push_back(char(uint8_t(length)));
        bytes.insert(bytes.end(), name.begin(), name.end());
        // Four different bytes, so a read that starts at the wrong place gives another value.
        const uint32_t deviceType = 0xA1B2C3D4;
        bytes.insert(bytes.end(), reinterpret_cast<const char*>(&deviceType),
                     reinterpret_cast<const char*>(&deviceType) + 4);
        // For a length of 200 this is 16 + 1 + 200 + 4 = 221.
        const uint16_t bodySize = uint16_t(bytes.size() - PROTOCOL_HEADER_SIZE);
        std::memcpy(bytes.data() + 10, &bodySize, 2);

        bool ok = false;
        auto received = readFromBytes(bytes, &ok);
        auto& info = as<UpdateServerDeviceInfo>(*received);
        EXPECT_TRUE(ok);
        EXPECT_EQ(info.name_.str(), name.substr(0, 64));
        EXPECT_EQ(info.deviceType_, deviceType);
    }
}

// Every command, every message cut at every length, and every body size in the header
// larger than what arrived: reads stay inside the received block (checked under ASan).
TEST(QVKCommands, TruncatedMessagesNeverReadPastTheReceivedBytes)
{
    QVKCommandFactory factory;
    for (const auto& c : allCommands())
    {
        SCOPED_TRACE(c.className);
        std::unique_ptr<Command> command(factory.createCommand(c.id));
        c.fill(*command);
        const Bytes whole = writeToBytes(*command);
        // The shortest part is the bare header. Commands without a body never enter this loop, as
        // their whole message is already that short.
        for (size_t cut = PROTOCOL_HEADER_SIZE; cut < whole.size(); ++cut)
        {
            // The copied header still promises the full body, so read has to report failure at
            // every cut, even one that falls between two fields.
            Bytes part(whole.begin(), whole.begin() + long(cut));
            bool ok = true;
            auto received = readFromBytes(part, &ok);
            ASSERT_NE(received, nullptr);
            EXPECT_FALSE(ok) << "cut at " << cut;
        }
    }
}

// The limit of 256 is checked on both ways in: setNumTracks on the sending side and read on the
// receiving side, each with a trace line of its own.
TEST(QVKCommands, ThreeHundredTracksAreKeptAs256)
{
    const std::string trace = testing_support::traceOf(
        []
        {
            UpdateTrackInfo info;
            info.setNumTracks(300);
            if (info.getNumTracks() != 256)
                _exit(3);
        });
    EXPECT_NE(trace.find("UpdateTrackInfo::setNumTracks - iValue 300 greater than maxNumberOfTracks_ (256)"),
              std::string::npos)
        << trace;

    // A received message announcing and carrying 300 tracks yields the first 256.
    Bytes bytes(PROTOCOL_HEADER_SIZE);
    UpdateTrackInfo header;
    header.write(bytes.data(), unsigned(bytes.size()));
    const uint32_t announced = 300;
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(&announced),
                 reinterpret_cast<const char*>(&announced) + 4);
    // The 300 names take 10 * 2 + 90 * 3 + 200 * 4 = 1090 bytes, so the body comes to 4 + 300 * 13
    // + 1090 + 1 = 4995 and fits the 16-bit size.
    for (int i = 0; i < 300; ++i)
    {
        const std::string name = "T" + std::to_string(i);
        bytes.push_back(0); // id
        bytes.insert(bytes.end(), reinterpret_cast<const char*>(&i), reinterpret_cast<const char*>(&i) + 4);
        bytes.push_back(char(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0); // colour
        // The six flags, all set, so that muted can be checked on the last track kept.
        bytes.insert(bytes.end(), 6, char(1));
    }
    // The single byte that follows the track list, which the body size has to include.
    bytes.push_back(0);
    const uint16_t bodySize = uint16_t(bytes.size() - PROTOCOL_HEADER_SIZE);
    std::memcpy(bytes.data() + 10, &bodySize, 2);

    std::unique_ptr<Command> received;
    const std::string readTrace = testing_support::traceOf([&] { received = readFromBytes(bytes); });
    EXPECT_NE(
        readTrace.find("UpdateTrackInfo::read - numberOfTracks_ 300 greater than maxNumberOfTracks_ (256)"),
        std::string::npos)
        << readTrace;
    // Read once more outside traceOf, so that the checks below do not depend on what the traced
    // lambda assigned.
    received = readFromBytes(bytes);
    auto& tracks = as<UpdateTrackInfo>(*received);
    ASSERT_EQ(tracks.getNumTracks(), 256u);
    // Index 255 is the last one kept. Its name and index show that the leading tracks survive, in
    // the order they were sent.
    EXPECT_EQ(tracks.getTrack(255).name, "T255");
    EXPECT_EQ(tracks.getTrack(255).index, 255);
    EXPECT_EQ(tracks.getTrack(255).muted, 1);
}

// With every text at 64 bytes or more, all 256 tracks would take 49 + 256 * 205 = 52529 bytes. The
// writer must then leave out whole tracks from the end and announce only those it sent.
TEST(QVKCommands, TrackListThatDoesNotFitSendsTheLeadingTracksThatDo)
{
    UpdateTrackInfo info;
    info.setNumTracks(256);
    // The 70-byte names and colours go out as 64 bytes each. The first letter of the name changes
    // from track to track, so neighbours differ.
    for (uint32_t i = 0; i < 256; ++i)
        info.setTrack(i, track(int(i), text(70, char('a' + i % 3)), text(70)));
    // Replaces the ids that track() made, whose length varies with the index. Now every track
    // takes the same 205 bytes and the expected count is a plain division.
    for (uint32_t i = 0; i < 256; ++i)
        info.id_[i] = text(64);
    const Bytes bytes = writeToBytes(info);
    // 44 + 4 + 1 bytes, then 3 * 65 + 10 per track.
    const uint32_t expected = (PROTOCOL_MAX_COMMAND_SIZE - 49) / 205;
    // The track count is the first four bytes of the body, directly after the header.
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + PROTOCOL_HEADER_SIZE, 4);
    EXPECT_EQ(count, expected);
    EXPECT_EQ(bytes.size(), 49 + expected * 205);
    EXPECT_LE(bytes.size(), PROTOCOL_MAX_COMMAND_SIZE);
    EXPECT_EQ(info.getNumTracks(), expected) << "the writer keeps the count it sent";
    // The list now holds only what fits, so nothing more is dropped.
    EXPECT_EQ(writeToBytes(info), bytes) << "a second write sends the same";

    auto received = readFromBytes(bytes);
    auto& back = as<UpdateTrackInfo>(*received);
    EXPECT_EQ(back.getNumTracks(), expected);
    EXPECT_EQ(back.getTrack(0).name, text(64, 'a'))
        << "a 70-byte name reaches the wire as its first 64 bytes";
}

TEST(QVKCommands, SmallestBodies)
{
    UpdateTrackInfo empty;
    const Bytes bytes = writeToBytes(empty);
    // An empty track list still sends its 4-byte count and the trailing byte.
    EXPECT_EQ(bodySizeIn(bytes), 5);
    // All 49 bytes are compared, 44 of header and 5 of body. Because of the fill in writeToBytes,
    // each 0 must really have been written.
    EXPECT_EQ(bytes, Bytes({7, 0, 1, 0, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A received UpdateDocumentInfo without a body leaves all six fields 0.
    UpdateDocumentInfo headerOnly;
    Bytes header(PROTOCOL_HEADER_SIZE);
    // The qualified name goes past virtual dispatch to the writer of the base class, which writes
    // the header alone and so fits the 44-byte buffer.
    static_cast<const Command&>(headerOnly).Command::write(header.data(), unsigned(header.size()));
    bool ok = false;
    auto received = readFromBytes(header, &ok);
    auto& doc = as<UpdateDocumentInfo>(*received);
    EXPECT_TRUE(ok);
    EXPECT_EQ(doc.commandType_, 5);
    EXPECT_EQ(doc.sampleRateCode_ + doc.timeCodeRateCode_, 0u);
    // Or-ing the four signed fields gives 0 only if each of them is 0; in a sum, a negative and a
    // positive value could cancel out.
    EXPECT_EQ(doc.hours_ | doc.minutes_ | doc.seconds_ | doc.frames_, 0);
}

// One probe written to three connections gives three identical 56-byte messages.
TEST(QVKCommands, OneCommandWrittenThreeTimesGivesTheSameBytes)
{
    SystemLatencyCheck probe;
    probe.counter_ = 5;
    probe.timeMs_ = 123456789;
    const Bytes first = writeToBytes(probe);
    // 44 bytes of header and 12 of body.
    EXPECT_EQ(first.size(), 56u);
    EXPECT_EQ(writeToBytes(probe), first);
    EXPECT_EQ(writeToBytes(probe), first);
    // The size is set anew by each write and does not add up: after three writes it is 12, not 36.
    EXPECT_EQ(probe.bodySize_, 12);
}
