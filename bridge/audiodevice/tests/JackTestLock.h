#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testing_support
{
// Held by every test process that talks to JACK (a server of its own, or JUCE's JACK
// device type looking for one). JACK keeps one metadata database per user in /dev/shm
// (jack_db-<uid>) that its servers and clients share, and parallel processes opening it
// at the same moment break each other's clients. Tests that talk to JACK therefore take
// turns; the other tests still run in parallel. Released (and the server stopped first)
// when the object goes.
class JackTestLock
{
public:
    JackTestLock() : fd_(::open("/dev/shm/tessel-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0)
            {
            }
    }
    ~JackTestLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    JackTestLock(const JackTestLock&) = delete;
    JackTestLock& operator=(const JackTestLock&) = delete;

private:
    int fd_;
};
} // namespace testing_support
