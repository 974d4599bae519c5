#pragma once

#include <cstdint>

#include "foundation/QueueShare.h"
#include "foundation/UUID.h"
#include "foundation/WireCursor.h"

// Largest message on the wire, header included; both peers hold one buffer of this size.
constexpr unsigned PROTOCOL_MAX_COMMAND_SIZE = 32768;
constexpr unsigned PROTOCOL_HEADER_SIZE = 44;
constexpr unsigned PROTOCOL_MAX_BODY_SIZE = PROTOCOL_MAX_COMMAND_SIZE - PROTOCOL_HEADER_SIZE;

// One message of either protocol: the 44-byte header, and in derived classes the body.
// A plain Command holds a header alone (what a receiving loop reads before it knows the class).
class Command
{
public:
    explicit Command(uint16_t commandType = 0, uint16_t version = 0);
    virtual ~Command() = default;

    // data holds the whole message (header at 0, body from 44) and size bytes of it.
    // Returns false when the header or a body field did not fit into size or bodySize_
    // (the fields not read keep their values); the reason is traced.
    virtual bool read(const char* data, unsigned size);

    // Writes header and body into data (capacity bytes) and sets bodySize_ to the body
    // length written. Returns false, with a trace, when the message does not fit.
    virtual bool write(char* data, unsigned capacity) const;

    // Total length on the wire after the last write (or read).
    unsigned messageSize() const { return PROTOCOL_HEADER_SIZE + bodySize_; }

    uint16_t commandType_ = 0;
    uint16_t headerWord1_ = 1;
    uint16_t headerWord2_ = 1;
    uint16_t headerWord3_ = 0;
    uint16_t version_ = 0;
    mutable uint16_t bodySize_ = 0;
    uint8_t reserved_[16] = {};
    DeviceID headerDeviceID_;
    // Not on the wire: the system whose connection delivered the command, set by the
    // receiving client. Receivers check the ids a peer claims against it.
    DeviceID senderID_;

    // Set by the server connection that received the command (see QueueShare).
    qvr::QueueShare queueShare_;

protected:
    // Header into the object; false (traced) when fewer than 44 bytes are there.
    bool readHeader(const char* data, unsigned size);
    // Header (with the current bodySize_) into offsets 0..43; false when capacity < 44.
    bool writeHeader(char* data, unsigned capacity) const;

    // The body of a received message: from 44 to the smaller of 44 + bodySize_ and size.
    // Traces when the buffer holds less than the header promises.
    qvr::WireReader bodyReader(const char* data, unsigned size) const;
    // Cursor for the body, bounded by capacity and by the largest message.
    static qvr::WireWriter bodyWriter(char* data, unsigned capacity);

    // Common ends of a derived read/write; name is the class for the trace line.
    bool finishRead(const qvr::WireReader& reader, const char* name) const;
    bool finishWrite(qvr::WireWriter& writer, char* data, unsigned capacity, const char* name) const;
};

// Base of every command of the bridge/plug-in protocol.
class QVRCommand : public Command
{
public:
    using Command::Command;
};

namespace TesselMeterHelper
{
// Base of every command of the helper protocol (the command set lives with the helper).
class QVKCommand : public Command
{
public:
    using Command::Command;
};
} // namespace TesselMeterHelper

// Declares the two directions of a command whose body is a static field list
// `template <typename Self, typename Cursor> static void body(Self&, Cursor&)`.
#define COMMAND_BODY_IO                                                                                      \
    bool read(const char* data, unsigned size) override;                                                     \
    bool write(char* data, unsigned capacity) const override;

// Defines them: one field list drives both reading and writing.
#define COMMAND_FIXED_BODY_IO(Class)                                                                         \
    bool Class::read(const char* data, unsigned size)                                                        \
    {                                                                                                        \
        if (!readHeader(data, size))                                                                         \
            return false;                                                                                    \
        if (bodySize_ == 0)                                                                                  \
            return true;                                                                                     \
        auto reader = bodyReader(data, size);                                                                \
        body(*this, reader);                                                                                 \
        return finishRead(reader, #Class);                                                                   \
    }                                                                                                        \
    bool Class::write(char* data, unsigned capacity) const                                                   \
    {                                                                                                        \
        auto writer = bodyWriter(data, capacity);                                                            \
        body(*this, writer);                                                                                 \
        return finishWrite(writer, data, capacity, #Class);                                                  \
    }
