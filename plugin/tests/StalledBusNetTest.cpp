// A host loads its first instance on its message thread, while a session opens; the system
// bus may be busy then. Nothing of the instance's construction may wait for the bus: the
// advertisement of the plug-in system and the browse for the helper go to the daemon in the
// background.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"
#include "testing/TestSupport.h"

namespace
{
using Clock = std::chrono::steady_clock;

// A system bus that takes every connection and never says a word: to its clients, a bus too
// busy to answer. A D-Bus client waits for an answer up to its time-out of 25 s.
class SilentBus
{
public:
    SilentBus()
    {
        char pattern[] = "/tmp/tessel-silent-bus-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern))
            folder_ = dir;
        path_ = folder_ + "/bus";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listening_ = listener_ >= 0 &&
                     ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 64) == 0;
        if (listening_)
            thread_ = std::thread([this] { acceptAll(); });
    }

    ~SilentBus()
    {
        ::shutdown(listener_, SHUT_RDWR); // ends the accept
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
        hangUp();
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }

    bool listening() const { return listening_; }
    std::string address() const { return "unix:path=" + path_; }
    int accepted() const { return accepted_.load(); }

    // Closes every connection, and from now on each new one at once: its client's waiting
    // call fails.
    void hangUp()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hungUp_ = true;
        for (int client : clients_)
        {
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
        clients_.clear();
    }

private:
    void acceptAll()
    {
        for (;;)
        {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            ++accepted_;
            if (hungUp_)
                ::close(client);
            else
                clients_.push_back(client);
        }
    }

    std::string folder_;
    std::string path_;
    int listener_ = -1;
    bool listening_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> clients_;
    bool hungUp_ = false;
    std::atomic<int> accepted_{0};
};

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Far below the bus's 25 s reply time-out that a waiting call would take, far above what a
// construction takes on a busy machine.
constexpr long long kPromptMs = 5000;

TEST(StalledBusNetTest, FirstInstanceIsMadePromptlyWhileTheBusDoesNotAnswer)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    // The bus library keeps the bus address of its first use: a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SilentBus bus;
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
            MeterDataServer::setNetworkEnabled(true);

            const auto start = Clock::now();
            auto instance = std::make_unique<QVRMeterAudioProcessor>();
            const long long made = millisecondsSince(start);

            // The daemon calls did go to the bus (in the background), and wait there.
            const bool reached = testing_support::waitUntil([&] { return bus.accepted() > 0; });
            // The last instance's destruction waits for a daemon call that is under way (it
            // cannot be called off); once the bus hangs up, nothing is left to wait for.
            bus.hangUp();
            const auto stopping = Clock::now();
            instance.reset();
            const long long gone = millisecondsSince(stopping);

            std::fprintf(stderr,
                         "bus listening %d, reached %d (%d connections); first instance made in %lld ms, "
                         "destroyed in %lld ms\n",
                         int(bus.listening()), int(reached), bus.accepted(), made, gone);
            std::_Exit(bus.listening() && reached && made < kPromptMs && gone < kPromptMs ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "first instance made in");
}
} // namespace
