/*
 * Packs a map of strings into length-prefixed entries in one pass, skipping those that do not fit.
 */
#include "helper/BonjourTxtRecord.h"

#include <algorithm>

namespace dnssd
{
namespace
{
constexpr size_t kMaxEntryLength = 255;
// Keeps getLength() exact, as it returns 16 bits.
constexpr size_t kMaxRecordLength = 65535;

bool isValidKey(const std::string& key)
{
    return !key.empty() &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '='; });
}
} // namespace

BonjourTxtRecord::BonjourTxtRecord(const std::map<std::string, std::string>& entries)
{
    for (const auto& [key, value] : entries)
    {
        // The 1 counts the "=": key "a" with value "bc" gives 4, stored as the byte 4 before
        // "a=bc".
        const size_t entryLength = key.size() + 1 + value.size();
        if (!isValidKey(key) || entryLength > kMaxEntryLength ||
            bytes_.size() + 1 + entryLength > kMaxRecordLength)
            continue;
        bytes_.push_back(static_cast<unsigned char>(entryLength));
        bytes_.insert(bytes_.end(), key.begin(), key.end());
        bytes_.push_back('=');
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
}
} // namespace dnssd
