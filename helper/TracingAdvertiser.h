#pragma once

#include <string>

#include "helper/BonjourAdvertiser.h"

namespace dnssd
{
// An advertiser that traces what the daemon made of its registration (the name registered,
// a conflict and the next name tried, an error), each line led by its owner's name.
class TracingAdvertiser : public BonjourAdvertiser
{
public:
    explicit TracingAdvertiser(std::string owner) : owner_(std::move(owner)) {}

    void onAdvertiserRegisteredAsync(const std::string& name) override;
    void onAdvertiserNameConflictAsync(const std::string& taken, const std::string& next) override;
    void onAdvertiserErrorAsync(const Result& result) override;

private:
    std::string owner_;
};
} // namespace dnssd
