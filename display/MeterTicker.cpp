#include "display/MeterTicker.h"

#include <algorithm>
#include <map>
#include <memory>

namespace
{
std::map<int, std::unique_ptr<MeterTicker>>& tickers()
{
    static std::map<int, std::unique_ptr<MeterTicker>> all;
    return all;
}
} // namespace

MeterTicker::MeterTicker(int intervalMs) : intervalMs_(intervalMs)
{
    startTimer(intervalMs_);
}

MeterTicker::~MeterTicker()
{
    stopTimer();
}

void MeterTicker::attach(Client& client, int intervalMs)
{
    if (intervalMs <= 0)
        return;
    auto& all = tickers();
    auto& ticker = all[intervalMs];
    if (ticker == nullptr)
        ticker.reset(new MeterTicker(intervalMs));
    ticker->clients_.push_back(&client);
}

void MeterTicker::detach(Client& client, int intervalMs)
{
    auto& all = tickers();
    const auto it = all.find(intervalMs);
    if (it == all.end())
        return;
    auto& ticker = *it->second;
    auto& clients = ticker.clients_;
    const auto found = std::find(clients.begin(), clients.end(), &client);
    if (found == clients.end())
        return;
    if (ticker.ticking_)
    {
        // The tick walks the list by index: the slot is emptied now and closed up after it.
        *found = nullptr;
        ticker.removedWhileTicking_ = true;
        return;
    }
    clients.erase(found);
    if (clients.empty())
        all.erase(it);
}

void MeterTicker::timerCallback()
{
    ticking_ = true;
    // Meters attached during the tick (a still meter woken by another's tick) wait for the next.
    const size_t count = clients_.size();
    for (size_t i = 0; i < count; ++i)
        if (auto* client = clients_[i])
            client->meterTick();
    ticking_ = false;

    flushWindows();

    if (removedWhileTicking_)
    {
        removedWhileTicking_ = false;
        clients_.erase(std::remove(clients_.begin(), clients_.end(), nullptr), clients_.end());
        if (clients_.empty())
        {
            tickers().erase(intervalMs_); // deletes this ticker: nothing may follow
            return;
        }
    }
}

void MeterTicker::flushWindows()
{
    peers_.clear();
    for (auto* client : clients_)
    {
        if (client == nullptr)
            continue;
        auto* peer = client->meterComponent().getPeer();
        if (peer != nullptr && std::find(peers_.begin(), peers_.end(), peer) == peers_.end())
            peers_.push_back(peer);
    }
    // A window with nothing to repaint does nothing here.
    for (auto* peer : peers_)
        peer->performAnyPendingRepaintsNow();
}
