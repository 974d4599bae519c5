#include "plugin/DisplayAnchor.h"

#if defined(__linux__)

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace host_display
{
namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One wait for a greeting: a server that has not answered by then is asked again on a new
// connection (a server stuck on one connection may well answer the next).
constexpr auto kLongestWaitForOneAnswer = 1000ms;
// Between two tries on a server that refused the anchor while resetting.
constexpr auto kPauseAfterRefusal = 50ms;
// An authority file beyond this is not the user's cookie list.
constexpr off_t kLargestAuthorityFile = 1 << 20;
// A set-up reply beyond this is no X server's.
constexpr size_t kLargestGreeting = 1 << 22;

constexpr uint16_t kFamilyLocal = 256;
constexpr uint16_t kFamilyWild = 65535;
constexpr const char* kCookieName = "MIT-MAGIC-COOKIE-1";

// The display number of a local display name (":N", ":N.S", "unix:N"), if it is one.
std::optional<int> localDisplayNumber(const std::string& name)
{
    const auto colon = name.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const auto host = name.substr(0, colon);
    if (!host.empty() && host != "unix")
        return std::nullopt;
    const auto number = name.substr(colon + 1, name.find('.', colon) - colon - 1);
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::atoi(number.c_str());
}

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The cookie Xlib would send for the display: the user's authority file's MIT cookie for this
// host (or any host) and this display number (or any). Empty when there is none.
std::vector<uint8_t> cookieFor(int displayNumber)
{
    std::string path;
    if (const char* named = std::getenv("XAUTHORITY"); named != nullptr && *named != '\0')
        path = named;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        path = std::string(home) + "/.Xauthority";
    if (path.empty())
        return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info
    {
    };
    std::vector<uint8_t> file;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kLargestAuthorityFile)
    {
        file.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < file.size())
        {
            const auto n = ::read(fd, file.data() + got, file.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        file.resize(got);
    }
    ::close(fd);

    char hostName[256] = {};
    ::gethostname(hostName, sizeof(hostName) - 1);
    const std::string number = std::to_string(displayNumber);
    size_t at = 0;
    const auto readShort = [&](uint16_t& value)
    {
        if (file.size() - at < 2)
            return false;
        value = static_cast<uint16_t>(file[at] << 8 | file[at + 1]);
        at += 2;
        return true;
    };
    const auto readCounted = [&](std::string& value)
    {
        uint16_t length = 0;
        if (!readShort(length) || file.size() - at < length)
            return false;
        value.assign(reinterpret_cast<const char*>(file.data() + at), length);
        at += length;
        return true;
    };
    for (;;)
    {
        uint16_t family = 0;
        std::string address, entryNumber, name, data;
        if (!readShort(family) || !readCounted(address) || !readCounted(entryNumber) || !readCounted(name) ||
            !readCounted(data))
            return {};
        const bool thisHost = family == kFamilyWild || (family == kFamilyLocal && address == hostName);
        if (thisHost && (entryNumber.empty() || entryNumber == number) && name == kCookieName)
            return std::vector<uint8_t>(data.begin(), data.end());
    }
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, remainingMs(deadline)) > 0)
                continue;
        }
        return false;
    }
    return true;
}

enum class Received
{
    kAll,
    kClosed,
    kTimedOut
};

Received receiveAll(int fd, uint8_t* into, size_t size, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < size)
    {
        const auto n = ::recv(fd, into + got, size - got, 0);
        if (n > 0)
        {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return Received::kClosed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Received::kClosed;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remainingMs(deadline));
        if (ready == 0)
            return Received::kTimedOut;
        if (ready < 0 && errno != EINTR)
            return Received::kClosed;
    }
    return Received::kAll;
}

// A non-blocking connection to the display's abstract socket, else to its socket file (as
// Xlib tries them); -1 when neither takes it, with busy set when one is there but its queue
// of connections waiting is full.
int connectToDisplay(int displayNumber, bool& busy)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(displayNumber);
    for (const bool abstract : {true, false})
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return fd;
        busy = busy || errno == EAGAIN;
        ::close(fd);
    }
    return -1;
}

// The connection set-up: byte order, protocol 11.0, the cookie's name and data, each padded
// to four bytes.
std::vector<uint8_t> connectionRequest(const std::vector<uint8_t>& cookie)
{
    const auto padded = [](size_t n) { return (n + 3) & ~size_t{3}; };
    const size_t nameLength = cookie.empty() ? 0 : std::strlen(kCookieName);
    std::vector<uint8_t> request(12 + padded(nameLength) + padded(cookie.size()), 0);
    const auto putShort = [&](size_t at, size_t value)
    {
        request[at] = static_cast<uint8_t>(value & 0xFF);
        request[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    request[0] = 'l';
    putShort(2, 11);
    putShort(4, 0);
    putShort(6, nameLength);
    putShort(8, cookie.size());
    std::memcpy(request.data() + 12, kCookieName, nameLength);
    if (!cookie.empty())
        std::memcpy(request.data() + 12 + padded(nameLength), cookie.data(), cookie.size());
    return request;
}

// One try: the answer, with the connection in fd when the server greeted it.
DisplayAnchor::Answer tryOnce(int displayNumber, const std::vector<uint8_t>& request,
                              Clock::time_point deadline, int& fd)
{
    bool busy = false;
    fd = connectToDisplay(displayNumber, busy);
    if (fd < 0)
        return busy ? DisplayAnchor::Answer::kNoAnswer : DisplayAnchor::Answer::kNoServer;
    const auto closeIt = [&](DisplayAnchor::Answer answer)
    {
        ::close(fd);
        fd = -1;
        return answer;
    };
    // A server refuses or closes a connection while it resets: that is an answer to try again.
    if (!sendAll(fd, request, deadline))
        return closeIt(DisplayAnchor::Answer::kNoAnswer);
    uint8_t header[8] = {};
    const auto heard = receiveAll(fd, header, sizeof(header), deadline);
    if (heard != Received::kAll)
        return closeIt(DisplayAnchor::Answer::kNoAnswer);
    // The rest of the greeting (the screens and formats, in units of four bytes).
    const size_t rest = static_cast<size_t>(header[6] | header[7] << 8) * 4;
    if (header[0] != 1)
        return closeIt(DisplayAnchor::Answer::kRefusedUs);
    if (rest > kLargestGreeting)
        return closeIt(DisplayAnchor::Answer::kRefusedUs);
    std::vector<uint8_t> greeting(rest);
    if (receiveAll(fd, greeting.data(), greeting.size(), deadline) != Received::kAll)
        return closeIt(DisplayAnchor::Answer::kNoAnswer);
    return DisplayAnchor::Answer::kAnswered;
}
} // namespace

DisplayAnchor::~DisplayAnchor()
{
    closeHeld();
}

DisplayAnchor::Answer DisplayAnchor::hold(const std::string& displayName, std::chrono::milliseconds patience)
{
    const std::lock_guard<std::mutex> held(lock_);
    if (fd_ >= 0 && heldName_ == displayName && heldConnectionLives())
        return Answer::kAnswered;
    closeHeld();
    const auto number = localDisplayNumber(displayName);
    if (!number)
        return Answer::kNotLocal;

    const auto request = connectionRequest(cookieFor(*number));
    const auto giveUp = Clock::now() + patience;
    for (;;)
    {
        const auto deadline = std::min(giveUp, Clock::now() + kLongestWaitForOneAnswer);
        const auto started = Clock::now();
        int fd = -1;
        const auto answer = tryOnce(*number, request, deadline, fd);
        if (answer == Answer::kAnswered)
        {
            fd_ = fd;
            heldName_ = displayName;
        }
        if (answer != Answer::kNoAnswer || Clock::now() >= giveUp)
            return answer;
        // Refused at once: give the reset a moment before the next try.
        if (Clock::now() - started < kPauseAfterRefusal)
            std::this_thread::sleep_for(kPauseAfterRefusal);
    }
}

void DisplayAnchor::release()
{
    const std::lock_guard<std::mutex> held(lock_);
    closeHeld();
}

bool DisplayAnchor::heldConnectionLives() const
{
    // The server sends the anchor nothing: anything to read is the connection's end.
    pollfd readable{fd_, POLLIN, 0};
    return ::poll(&readable, 1, 0) == 0;
}

void DisplayAnchor::closeHeld()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    heldName_.clear();
}

const char* DisplayAnchor::describe(Answer answer)
{
    switch (answer)
    {
    case Answer::kAnswered:
        return "the server answered";
    case Answer::kRefusedUs:
        return "the server answered and refused the connection";
    case Answer::kNoServer:
        return "no server listens for it";
    case Answer::kNotLocal:
        return "not a local display";
    case Answer::kNoAnswer:
        return "the server did not answer";
    }
    return "";
}
} // namespace host_display

#else

namespace host_display
{
DisplayAnchor::~DisplayAnchor() = default;

DisplayAnchor::Answer DisplayAnchor::hold(const std::string&, std::chrono::milliseconds)
{
    return Answer::kNotLocal;
}

void DisplayAnchor::release() {}

bool DisplayAnchor::heldConnectionLives() const
{
    return false;
}

void DisplayAnchor::closeHeld() {}

const char* DisplayAnchor::describe(Answer)
{
    return "";
}
} // namespace host_display

#endif
