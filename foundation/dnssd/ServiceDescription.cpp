#include "foundation/dnssd/ServiceDescription.h"

#include <cstring>

namespace dnssd
{
std::string ServiceDescription::description() const
{
    std::string out = "fullname: " + fullname + ", name: " + name + ", type: " + type +
                      ", domain: " + domain + ", hostTarget: " + hostTarget +
                      ", port: " + std::to_string(port) + ", txtRecord: ";
    for (const auto& [key, value] : txtRecord)
        out += key + "=" + value + ", ";
    out += "addresses: ";
    for (const auto& [index, set] : addresses)
    {
        out += "interface " + std::to_string(index) + ": ";
        for (const auto& address : set)
            out += address + ", ";
    }
    return out;
}

std::map<std::string, std::string> decodeTxtRecord(const void* bytes, size_t length)
{
    std::map<std::string, std::string> result;
    if (bytes == nullptr)
        return result;
    const auto* data = static_cast<const unsigned char*>(bytes);
    size_t pos = 0;
    while (pos < length)
    {
        const size_t entryLength = data[pos++];
        if (entryLength > length - pos)
            break; // a malformed record: stop rather than read past its end
        const char* entry = reinterpret_cast<const char*>(data + pos);
        pos += entryLength;
        const void* equals = std::memchr(entry, '=', entryLength);
        const size_t keyLength = equals ? size_t(static_cast<const char*>(equals) - entry) : entryLength;
        // The key ends at a zero byte too, as the platform's readers hand it out as a C string.
        std::string key(entry, strnlen(entry, keyLength));
        if (key.empty())
            continue;
        std::string value =
            equals ? std::string(entry + keyLength + 1, entryLength - keyLength - 1) : std::string();
        result.emplace(std::move(key), std::move(value)); // emplace keeps the first occurrence
    }
    return result;
}
} // namespace dnssd
