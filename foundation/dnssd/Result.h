#pragma once

#include <cstdint>
#include <string>

namespace dnssd
{
// The outcome of a DNS-SD call. The browser reports its own errors with code 0 and a
// text, so a result is a success only when both the code is 0 and the text is empty.
class Result
{
public:
    Result() = default;
    // Fills the text from the daemon's error table ("DNSServiceError: (...)").
    explicit Result(int32_t errorCode);
    Result(int32_t errorCode, std::string message) : code(errorCode), text(std::move(message)) {}

    bool isSuccess() const { return code == 0 && text.empty(); }
    // The text for trace lines: "no error" when there is none.
    const char* describe() const { return text.empty() ? "no error" : text.c_str(); }

    // The table entry for a daemon error code; "Unknown error" outside the table.
    static const char* errorName(int32_t errorCode);

    int32_t code = 0;
    std::string text;
};
} // namespace dnssd
