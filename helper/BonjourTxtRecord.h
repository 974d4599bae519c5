#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <dns_sd.h>

namespace dnssd
{
// A TXT record built by the platform from a key/value map, entries in the map's key order.
// A value longer than 255 bytes (the record's one-byte length) is left out rather than cut,
// so a peer never reads a silently shortened value.
class BonjourTxtRecord
{
public:
    explicit BonjourTxtRecord(const std::map<std::string, std::string>& entries);
    ~BonjourTxtRecord();

    BonjourTxtRecord(const BonjourTxtRecord&) = delete;
    BonjourTxtRecord& operator=(const BonjourTxtRecord&) = delete;

    uint16_t getLength() const { return TXTRecordGetLength(&record_); }
    const void* getBytes() const { return TXTRecordGetBytesPtr(&record_); }

private:
    TXTRecordRef record_;
};
} // namespace dnssd
