#include "helper/BonjourTxtRecord.h"

#include "foundation/dnssd/Result.h"

namespace dnssd
{
namespace
{
constexpr size_t kMaxValueLength = 255;
} // namespace

BonjourTxtRecord::BonjourTxtRecord(const std::map<std::string, std::string>& entries)
{
    TXTRecordCreate(&record_, 0, nullptr);
    for (const auto& [key, value] : entries)
    {
        if (value.size() > kMaxValueLength)
            continue;
        // A refused entry (for instance a key holding "=") leaves the others standing.
        [[maybe_unused]] const Result result(
            TXTRecordSetValue(&record_, key.c_str(), static_cast<uint8_t>(value.size()), value.data()));
    }
}

BonjourTxtRecord::~BonjourTxtRecord()
{
    TXTRecordDeallocate(&record_);
}
} // namespace dnssd
