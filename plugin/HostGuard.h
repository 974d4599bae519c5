#pragma once

#include <exception>

#include "foundation/Trace.h"

// Every entry point a host calls (construction, prepare, process, state, editor, and the
// timers and listeners the host's message loop runs) goes through here: an exception from
// the plug-in's own code is traced and ends that one call, never the host.
namespace host_guard
{
// Runs step; false when it threw. Allocates nothing on the way through, so it also
// serves the audio thread.
template <typename Step> bool run(const char* where, Step&& step) noexcept
{
    try
    {
        step();
        return true;
    }
    catch (const std::exception& e)
    {
        TRACE(kPriority_High | kCategory_Basic, "%s - exception: %s", where, e.what());
    }
    catch (...)
    {
        TRACE(kPriority_High | kCategory_Basic, "%s - unknown exception", where);
    }
    return false;
}
} // namespace host_guard
