// A test program started without a display opens none. JUCE falls back to ":0.0" when
// DISPLAY is unset, so a program that reaches for a screen (the track host does, hosting the
// VST3) would join whatever X server owns :0 on the machine. Here a listener takes the
// abstract socket an X server on :0 listens on, which Xlib tries first; abstract sockets
// belong to the network namespace, so inside the private test network
// (scripts/netns-run.sh) it stands in for a foreign X server without touching the machine's.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "testing/ChildProgram.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;

// Listens on the abstract "/tmp/.X11-unix/X0" and counts who connects.
class ForeignXServer
{
public:
    ForeignXServer()
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X0";
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~ForeignXServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool listening() const { return listening_; }

    int connections()
    {
        for (;;)
        {
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer < 0)
                return accepted_;
            ::close(peer);
            ++accepted_;
        }
    }

private:
    int fd_ = -1;
    bool listening_ = false;
    int accepted_ = 0;
};

TEST(NoDisplaySystemTest, ATrackHostStartedWithoutADisplayOpensNone)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    ForeignXServer foreign;
    ASSERT_TRUE(foreign.listening());

    testing_support::TempDirectory home;
    testing_support::ChildProgram::Options options;
    options.arguments = {"--tracks", "1"};
    options.environment["HOME"] = home.get().getFullPathName().toStdString();
    options.environment["DISPLAY"] = std::nullopt;
    options.outputFile = home.file("host.txt").getFullPathName().toStdString();
    testing_support::ChildProgram host(TESSEL_TRACK_HOST_EXECUTABLE, options);
    // A program that joined the foreign server waits for its answer and never gets going.
    const bool loaded = testing_support::waitUntil(
        [&] { return host.output().find("loaded 1 tracks") != std::string::npos; }, 60s);
    // Its meter-data server, instance and timers have all started by now.
    testing_support::waitUntil([] { return false; }, 1s);
    EXPECT_EQ(foreign.connections(), 0) << "the track host opened the display of another program";
    EXPECT_TRUE(loaded) << host.output();
    host.terminate();
}
} // namespace
