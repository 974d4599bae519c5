#pragma once

// Entry points that belong to one thread say so with an assertion the sanitizer and debug
// builds check (TESSEL_THREAD_CHECKS): a call from the wrong thread aborts with where it
// happened, so a test that takes a wrong road fails instead of racing quietly. Release
// builds compile the checks away.

namespace qvr
{
// True on the message thread, on a thread that holds the message-manager lock, and in a
// process without a message manager (a unit test that drives the model from its own thread).
bool isMessageThreadOrHoldsItsLock();

[[noreturn]] void reportWrongThread(const char* file, int line, const char* function, const char* expected);
} // namespace qvr

#if TESSEL_THREAD_CHECKS
#define TESSEL_ASSERT_MESSAGE_THREAD()                                                                       \
    do                                                                                                       \
    {                                                                                                        \
        if (!qvr::isMessageThreadOrHoldsItsLock())                                                           \
            qvr::reportWrongThread(__FILE__, __LINE__, __func__, "the message thread");                      \
    } while (false)
#else
#define TESSEL_ASSERT_MESSAGE_THREAD()                                                                       \
    do                                                                                                       \
    {                                                                                                        \
    } while (false)
#endif
