#pragma once

#include <memory>

// Where the window system is X11, the library handles its events when its connection to the
// X server has data to read. Its own requests that wait for an answer (and the application's,
// such as the stacking of its modal windows) read meanwhile every event that came into the
// connection's queue, where nothing looks at them until more data arrives: an idle window
// then left its Expose unanswered. An alert raised above the dialog it blocks kept showing
// the dialog's pixels until the mouse moved; a closed file chooser stayed painted between the
// meter strips of the main window. This looks at the queue every few milliseconds and, when
// events wait in it, sends the application an event of its own, so that the library's reading
// of the connection runs and handles them all. Elsewhere it does nothing. Message thread.
class QueuedEventsWake
{
public:
    QueuedEventsWake();
    ~QueuedEventsWake();

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};
