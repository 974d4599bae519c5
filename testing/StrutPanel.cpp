// tessel_strut_panel: a panel along the bottom of the screen, as a desktop's task bar is: a
// dock window that reserves its rows (_NET_WM_STRUT_PARTIAL), so that the window manager
// leaves them out of the work area. It stays until it is ended (SIGTERM).
//   tessel_strut_panel <height in pixels>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0)
    {
        std::cout << "Usage: tessel_strut_panel <height in pixels>\n"
                     "A dock along the screen's bottom that reserves its rows, until it is ended.\n";
        return argc == 2 ? 0 : 2;
    }
    const long height = std::strtol(argv[1], nullptr, 10);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || height <= 0)
    {
        std::cerr << "tessel_strut_panel: no display or no height" << std::endl;
        return 1;
    }
    const int screen = DefaultScreen(display);
    const long width = DisplayWidth(display, screen);
    const long screenHeight = DisplayHeight(display, screen);
    const Window panel =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, static_cast<int>(screenHeight - height),
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0x404040);

    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display, panel, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each along its edge.
    long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(display, panel, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
    // Where it was made: the window manager places a window without a position of its own.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 0;
    hints.y = static_cast<int>(screenHeight - height);
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetWMNormalHints(display, panel, &hints);
    XStoreName(display, panel, "tessel_strut_panel");
    XMapWindow(display, panel);
    XFlush(display);
    std::cout << "panel " << width << " x " << height << " at the bottom" << std::endl;

    XEvent event;
    while (true)
        XNextEvent(display, &event);
}
