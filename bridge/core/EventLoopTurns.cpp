#include "bridge/core/EventLoopTurns.h"

#include <deque>
#include <utility>

#include <juce_events/juce_events.h>

#include "foundation/ThreadChecks.h"

#if JUCE_LINUX
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace
{
// The pieces and the descriptor that makes the event loop call back after its next poll: it is
// readable only while pieces wait. Made on first use and gone with JUCE's message manager
// (deleted at shutdown, while the event loop still exists), so each JUCE session has its own.
class Turns : public juce::DeletedAtShutdown
{
public:
    Turns()
    {
#if JUCE_LINUX
        fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd_ >= 0)
            juce::LinuxEventLoop::registerFdCallback(fd_, [this](int) { runTurn(); });
#endif
    }
    ~Turns() override
    {
#if JUCE_LINUX
        if (fd_ >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback(fd_);
            ::close(fd_);
        }
#endif
        clearSingletonInstance();
    }

    void post(std::function<void()> piece)
    {
        pieces_.push_back(std::move(piece));
        arm();
    }
    int pending() const
    {
        return static_cast<int>(pieces_.size());
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(Turns)

private:
    void arm()
    {
        if (armed_)
            return;
        armed_ = true;
#if JUCE_LINUX
        if (fd_ >= 0)
        {
            const uint64_t one = 1;
            if (::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
                return;
        }
#endif
        // No descriptor to wait on: a message, after those waiting now.
        juce::MessageManager::callAsync(
            []
            {
                if (auto* turns = getInstanceWithoutCreating())
                    turns->runTurn();
            });
    }

    void runTurn()
    {
#if JUCE_LINUX
        if (fd_ >= 0)
        {
            uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof count);
        }
#endif
        armed_ = false;
        // Only the pieces waiting now: one posted by a piece waits for the next turn.
        auto count = pieces_.size();
        const double until = juce::Time::getMillisecondCounterHiRes() + EventLoopTurns::kTurnBudgetMs;
        while (count-- > 0 && !pieces_.empty())
        {
            auto piece = std::move(pieces_.front());
            pieces_.pop_front();
            if (piece)
                piece();
            if (juce::Time::getMillisecondCounterHiRes() > until)
                break;
        }
        if (!pieces_.empty())
            arm();
    }

    int fd_ = -1;
    bool armed_ = false;
    std::deque<std::function<void()>> pieces_;
};

JUCE_IMPLEMENT_SINGLETON(Turns)
} // namespace

namespace EventLoopTurns
{
void post(std::function<void()> piece)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    Turns::getInstance()->post(std::move(piece));
}

int pending()
{
    auto* turns = Turns::getInstanceWithoutCreating();
    return turns != nullptr ? turns->pending() : 0;
}
} // namespace EventLoopTurns
