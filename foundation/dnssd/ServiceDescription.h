#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace dnssd
{
// What is known of one discovered service instance; the browser keeps one per full name.
struct ServiceDescription
{
    std::string fullname;
    std::string name;
    std::string type;
    std::string domain;
    std::string hostTarget;
    uint16_t port = 0;
    std::map<std::string, std::string> txtRecord;
    // One entry per interface the service is announced on, with the host's addresses there.
    std::map<uint32_t, std::set<std::string>> addresses;

    // One line for the trace log.
    std::string description() const;
};

// Reads a TXT record's bytes into a key/value map. The first occurrence of a key wins, a
// key without "=" has an empty value, an entry whose length byte runs past the record ends
// the reading (nothing past the record is read), and empty keys are skipped.
std::map<std::string, std::string> decodeTxtRecord(const void* bytes, size_t length);
} // namespace dnssd
