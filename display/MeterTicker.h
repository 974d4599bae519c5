#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// One message-thread timer for all meters of one tick interval. Meters with timers of their
// own tick at scattered phases, so a window's frame timer finds their repaints spread over
// several paint passes; ticked together, a frame's repaints land in one. Once every meter of
// the tick has run, the windows they repainted are painted at once instead of at their next
// frame, so a new level reaches the screen one frame-timer wait sooner.
//
// A ticker exists while it has meters. Message thread only.
class MeterTicker : private juce::Timer
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void meterTick() = 0;
        // The component whose window is painted after the tick.
        virtual juce::Component& meterComponent() = 0;
    };

    // Moves the client to the ticker of this interval (ms); 0 or less takes it off its ticker.
    static void attach(Client& client, int intervalMs);
    static void detach(Client& client, int intervalMs);

    ~MeterTicker() override;

private:
    explicit MeterTicker(int intervalMs);
    void timerCallback() override;
    void flushWindows();

    int intervalMs_;
    std::vector<Client*> clients_;
    // Windows painted after a tick, kept between ticks so that a tick allocates nothing.
    std::vector<juce::ComponentPeer*> peers_;
    bool ticking_ = false;
    bool removedWhileTicking_ = false;
};
