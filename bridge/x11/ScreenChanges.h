#pragma once

#include <functional>
#include <memory>

// Follows the screen as it changes while the application runs: a new size of the screen (a
// monitor's mode changed, one plugged in or out) and a new work area (a panel that comes, goes
// or moves). The library reads its displays once and keeps them, so that windows opened after
// such a change were centred and limited for the screen as it was; here, once the X server
// tells of a change (the root window's _NET_WORKAREA, its new size), the library reads its
// displays again and the callback runs, so that what follows the work area can take the new
// one. Elsewhere it does nothing. Message thread.
class ScreenChanges
{
public:
    explicit ScreenChanges(std::function<void()> onChange);
    ~ScreenChanges();
    ScreenChanges(const ScreenChanges&) = delete;
    ScreenChanges& operator=(const ScreenChanges&) = delete;

private:
    struct Hook;
    std::unique_ptr<Hook> hook_;
};
