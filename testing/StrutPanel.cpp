// tessel_strut_panel: a panel along an edge of the screen, as a desktop's task bar is: a dock
// window that reserves its rows or columns (_NET_WM_STRUT_PARTIAL), so that the window manager
// leaves them out of the work area. It stays until it is ended (SIGTERM). A line on its
// standard input ("<edge> <size>") moves it to another edge or gives it another size, along
// the screen as it is then, as a user who drags a panel does.
//   tessel_strut_panel [bottom|top|left|right] <size in pixels>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
enum Edge
{
    left,
    right,
    top,
    bottom
};

bool edgeOf(const std::string& name, Edge& edge)
{
    const char* names[] = {"left", "right", "top", "bottom"};
    for (int i = 0; i < 4; ++i)
        if (name == names[i])
        {
            edge = static_cast<Edge>(i);
            return true;
        }
    return false;
}

// The panel along the edge of the screen as it is now: its place, its reservation and the
// place the window manager is to keep.
void place(Display* display, Window panel, Edge edge, long size)
{
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth);
    const long w = width;
    const long h = height;
    long bounds[4] = {0, h - size, w, size}; // x, y, width, height
    // left, right, top, bottom, then the start and end of each along its edge.
    long strut[12] = {};
    switch (edge)
    {
    case left:
        bounds[0] = 0, bounds[1] = 0, bounds[2] = size, bounds[3] = h;
        strut[0] = size, strut[5] = h - 1;
        break;
    case right:
        bounds[0] = w - size, bounds[1] = 0, bounds[2] = size, bounds[3] = h;
        strut[1] = size, strut[7] = h - 1;
        break;
    case top:
        bounds[0] = 0, bounds[1] = 0, bounds[2] = w, bounds[3] = size;
        strut[2] = size, strut[9] = w - 1;
        break;
    case bottom:
        strut[3] = size, strut[11] = w - 1;
        break;
    }
    XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
    // Where it was made: the window manager places a window without a position of its own.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = static_cast<int>(bounds[0]);
    hints.y = static_cast<int>(bounds[1]);
    hints.width = static_cast<int>(bounds[2]);
    hints.height = static_cast<int>(bounds[3]);
    XSetWMNormalHints(display, panel, &hints);
    XMoveResizeWindow(display, panel, hints.x, hints.y, static_cast<unsigned>(hints.width),
                      static_cast<unsigned>(hints.height));
    XFlush(display);
    std::cout << "panel " << hints.width << " x " << hints.height << " at " << hints.x << " " << hints.y
              << std::endl;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || std::strcmp(argv[1], "--help") == 0)
    {
        std::cout << "Usage: tessel_strut_panel [bottom|top|left|right] <size in pixels>\n"
                     "A dock along an edge of the screen (the bottom when none is named) that reserves its\n"
                     "rows or columns, until it is ended. A line \"<edge> <size>\" on its standard input\n"
                     "moves it.\n";
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    Edge edge = bottom;
    if (argc == 3 && !edgeOf(argv[1], edge))
    {
        std::cerr << "tessel_strut_panel: no edge " << argv[1] << std::endl;
        return 2;
    }
    long size = std::strtol(argv[argc - 1], nullptr, 10);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || size <= 0)
    {
        std::cerr << "tessel_strut_panel: no display or no size" << std::endl;
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window panel =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0x404040);
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display, panel, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    XStoreName(display, panel, "tessel_strut_panel");
    place(display, panel, edge, size);
    XMapWindow(display, panel);
    XFlush(display);

    // The X connection's events and the lines that move the panel.
    std::string pending;
    bool reading = true;
    while (true)
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
        }
        fd_set ready;
        FD_ZERO(&ready);
        const int connection = ConnectionNumber(display);
        FD_SET(connection, &ready);
        if (reading)
            FD_SET(STDIN_FILENO, &ready);
        if (select(connection + 1, &ready, nullptr, nullptr, nullptr) < 0)
            continue;
        if (!reading || !FD_ISSET(STDIN_FILENO, &ready))
            continue;
        char buffer[256];
        const auto got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
        {
            reading = false; // no one to tell it more: it stays where it is
            continue;
        }
        pending.append(buffer, static_cast<size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n'))
        {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string name;
            long newSize = 0;
            Edge newEdge = edge;
            if (line >> name >> newSize && edgeOf(name, newEdge) && newSize > 0)
                place(display, panel, edge = newEdge, size = newSize);
            else
                std::cerr << "tessel_strut_panel: not \"<edge> <size>\"" << std::endl;
        }
    }
}
