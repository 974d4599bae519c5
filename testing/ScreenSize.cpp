// tessel_screen_size: gives the X server's screen another size, as a monitor's new mode does
// (RandR): the first output shows a mode of that size (made when the server has none) and the
// screen takes its size; the clients hear it as a user's do. Xvfb grows no larger than it
// started.
//   tessel_screen_size <width> <height>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
int failed = 0;

int onError(Display*, XErrorEvent* error)
{
    failed = error->error_code;
    return 0;
}

RRMode modeOfSize(Display* display, Window root, XRRScreenResources* resources, int width, int height)
{
    for (int i = 0; i < resources->nmode; ++i)
        if (static_cast<int>(resources->modes[i].width) == width &&
            static_cast<int>(resources->modes[i].height) == height)
            return resources->modes[i].id;
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(width);
    info.height = static_cast<unsigned>(height);
    info.hTotal = info.width;
    info.vTotal = info.height;
    info.dotClock = static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * 60UL;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode mode = XRRCreateMode(display, root, &info);
    XRRAddOutputMode(display, resources->outputs[0], mode);
    return mode;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0)
    {
        std::cout << "Usage: tessel_screen_size <width> <height>\n"
                     "Gives the X screen (DISPLAY) that size through RandR, as a monitor's new mode does.\n";
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || width <= 0 || height <= 0)
    {
        std::cerr << "tessel_screen_size: no display or no size" << std::endl;
        return 1;
    }
    XSetErrorHandler(onError);
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    if (resources == nullptr || resources->noutput < 1 || resources->ncrtc < 1)
    {
        std::cerr << "tessel_screen_size: the server has no RandR output" << std::endl;
        return 1;
    }
    const RRMode mode = modeOfSize(display, root, resources, width, height);
    XSync(display, False);
    const int millimetresWide = static_cast<int>(width * 25.4 / 96.0);
    const int millimetresHigh = static_cast<int>(height * 25.4 / 96.0);
    const bool grows = width > DisplayWidth(display, DefaultScreen(display)) ||
                       height > DisplayHeight(display, DefaultScreen(display));
    // The screen holds the output's mode at every step: larger first when it grows.
    XGrabServer(display);
    if (grows)
        XRRSetScreenSize(display, root, width, height, millimetresWide, millimetresHigh);
    const Status set = XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode,
                                        RR_Rotate_0, resources->outputs, 1);
    if (!grows)
        XRRSetScreenSize(display, root, width, height, millimetresWide, millimetresHigh);
    XUngrabServer(display);
    XSync(display, False);
    XRRFreeScreenResources(resources);
    if (set != RRSetConfigSuccess || failed != 0)
    {
        std::cerr << "tessel_screen_size: the server refused " << width << " x " << height << " (error "
                  << failed << ")" << std::endl;
        return 1;
    }
    std::cout << "screen " << width << " x " << height << std::endl;
    XCloseDisplay(display);
    return 0;
}
