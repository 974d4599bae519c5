#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dnssd
{
// A DNS-SD TXT record built from a key/value map, entries ("key=value", each led by its
// length byte) in the map's key order. An entry the record cannot hold is left out whole
// rather than cut, so a peer never reads a silently shortened value: a key that is empty,
// holds "=" or a byte outside printable ASCII, or an entry longer than 255 bytes.
class BonjourTxtRecord
{
public:
    explicit BonjourTxtRecord(const std::map<std::string, std::string>& entries);

    uint16_t getLength() const { return static_cast<uint16_t>(bytes_.size()); }
    const void* getBytes() const { return bytes_.data(); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};
} // namespace dnssd
