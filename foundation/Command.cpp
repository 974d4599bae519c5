/*
 * Moves commands between objects and wire bytes: a 44-byte header, then a body that derived
 * classes supply. A derived read calls readHeader first, because bodyReader takes its limit from
 * the bodySize_ just read, and it ends in finishRead. A derived write runs the other way round:
 * bodyWriter, the fields, then finishWrite, which measures the body and writes the header last.
 * Both directions share bodySize_, so messageSize() reflects whichever ran last.
 */
#include "foundation/Command.h"

#include <algorithm>
#include <cstring>

#include "foundation/Trace.h"

Command::Command(uint16_t commandType, uint16_t version) : commandType_(commandType), version_(version) {}

bool Command::read(const char* data, unsigned size)
{
    return readHeader(data, size);
}

bool Command::write(char* data, unsigned capacity) const
{
    // A plain command is a header alone.
    bodySize_ = 0;
    if (!writeHeader(data, capacity))
    {
        TRACE(kPriority_High | kCategory_Basic, "Command::write - buffer of %u bytes holds no header",
              capacity);
        return false;
    }
    return true;
}

bool Command::readHeader(const char* data, unsigned size)
{
    if (data == nullptr || size < PROTOCOL_HEADER_SIZE)
    {
        TRACE(kPriority_High | kCategory_Basic,
              "Command::read - message of %u bytes is shorter than the header", size);
        return false;
    }
    qvr::WireReader reader(data, 0, PROTOCOL_HEADER_SIZE);
    // The order must match writeHeader field for field. Six 16-bit fields take 12 bytes and
    // reserved_ 16, which leaves 16 of the 44 for headerDeviceID_.
    reader.read(commandType_);
    reader.read(headerWord1_);
    reader.read(headerWord2_);
    reader.read(headerWord3_);
    reader.read(version_);
    reader.read(bodySize_);
    reader.readArray(reserved_, sizeof(reserved_));
    reader.read(headerDeviceID_);
    if (bodySize_ > PROTOCOL_MAX_BODY_SIZE)
        TRACE(kPriority_High | kCategory_Basic,
              "Command::read - total size exceeds PROTOCOL_MAX_COMMAND_SIZE");
    return true;
}

bool Command::writeHeader(char* data, unsigned capacity) const
{
    if (data == nullptr || capacity < PROTOCOL_HEADER_SIZE)
        return false;
    qvr::WireWriter writer(data, 0, PROTOCOL_HEADER_SIZE);
    writer.write(commandType_);
    writer.write(headerWord1_);
    writer.write(headerWord2_);
    writer.write(headerWord3_);
    writer.write(version_);
    writer.write(bodySize_);
    writer.writeArray(reserved_, sizeof(reserved_));
    writer.write(headerDeviceID_);
    return true;
}

qvr::WireReader Command::bodyReader(const char* data, unsigned size) const
{
    // Never beyond what the header announces nor beyond what was received.
    const size_t end = std::min<size_t>(size, size_t(PROTOCOL_HEADER_SIZE) + bodySize_);
    // With bodySize_ 10 the end is 54 if 60 bytes arrived, but 50 if only 50 did.
    return qvr::WireReader(data, PROTOCOL_HEADER_SIZE, end);
}

qvr::WireWriter Command::bodyWriter(char* data, unsigned capacity)
{
    // A null buffer counts as capacity 0, which leaves the body no room.
    if (data == nullptr)
        capacity = 0;
    return qvr::WireWriter(data, PROTOCOL_HEADER_SIZE, std::min(capacity, PROTOCOL_MAX_COMMAND_SIZE));
}

bool Command::finishRead(const qvr::WireReader& reader, const char* name) const
{
    if (reader.ok())
        return true;
    TRACE(kPriority_High | kCategory_Commands,
          "%s::read - body ends before its fields (commandType %u, bodySize %u)", name,
          unsigned(commandType_), unsigned(bodySize_));
    return false;
}

bool Command::finishWrite(qvr::WireWriter& writer, char* data, unsigned capacity, const char* name) const
{
    if (writer.ok())
    {
        // The position counts from the start of the message, so ending at 52 means a body of 8
        // bytes. The header has to wait for this value.
        bodySize_ = static_cast<uint16_t>(writer.position() - PROTOCOL_HEADER_SIZE);
        return writeHeader(data, capacity);
    }
    // Nothing partial goes out: a header with an empty body is all that is left in the buffer.
    if (capacity >= PROTOCOL_MAX_COMMAND_SIZE)
        TRACE(kPriority_High | kCategory_Basic,
              "Command::write - total size exceeds PROTOCOL_MAX_COMMAND_SIZE");
    else
        TRACE(kPriority_High | kCategory_Basic, "%s::write - buffer of %u bytes too small", name, capacity);
    // Resetting the size also makes messageSize() return 44 after a failed write.
    bodySize_ = 0;
    writeHeader(data, capacity);
    return false;
}
