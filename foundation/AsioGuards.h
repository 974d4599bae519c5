#pragma once

#include <string>

#include <asio.hpp>

namespace qvr
{
// The endpoint's address as text, "?" when it cannot be formatted.
inline std::string addressText(const asio::ip::tcp::endpoint& endpoint)
{
    try
    {
        return endpoint.address().to_string();
    }
    catch (...)
    {
        return "?";
    }
}

// Runs one completion step of a network thread; anything it throws is handled as a failure
// of that step, because an exception leaving the network thread would take the whole host
// process down.
template <typename Step, typename OnThrow> void runGuarded(Step&& step, OnThrow&& onThrow)
{
    try
    {
        step();
    }
    catch (...)
    {
        try
        {
            onThrow();
        }
        catch (...)
        {
        }
    }
}
} // namespace qvr
