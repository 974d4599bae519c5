// Kept apart from the JUCE code: X11's headers define macros that clash with JUCE's names.
#include "plugin/benchmarks/DisplayRefreshRate.h"

#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

// The connection stays open for the process's life: Xvfb forgets its modes when its last
// client leaves.
bool reportRefreshRate(int hz)
{
    static Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* screen = XRRGetScreenResources(display, root);
    if (screen == nullptr || screen->noutput < 1)
        return false;
    RROutput output = screen->outputs[0];
    XRROutputInfo* outputInfo = XRRGetOutputInfo(display, screen, output);
    XRRCrtcInfo* crtc = outputInfo != nullptr && outputInfo->crtc != 0
                            ? XRRGetCrtcInfo(display, screen, outputInfo->crtc)
                            : nullptr;
    bool done = false;
    if (crtc != nullptr)
    {
        // Blanking as a monitor's timing has it; only the ratio of clock to totals matters.
        XRRModeInfo mode{};
        mode.width = crtc->width;
        mode.height = crtc->height;
        mode.hSyncStart = crtc->width + 88;
        mode.hSyncEnd = crtc->width + 216;
        mode.hTotal = crtc->width + 432;
        mode.vSyncStart = crtc->height + 3;
        mode.vSyncEnd = crtc->height + 10;
        mode.vTotal = crtc->height + 39;
        mode.dotClock =
            static_cast<unsigned long>(mode.hTotal) * mode.vTotal * static_cast<unsigned long>(hz);
        std::string name =
            std::to_string(crtc->width) + "x" + std::to_string(crtc->height) + "_" + std::to_string(hz);
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned int>(name.size());
        const RRMode id = XRRCreateMode(display, root, &mode);
        XRRAddOutputMode(display, output, id);
        done = XRRSetCrtcConfig(display, screen, outputInfo->crtc, CurrentTime, crtc->x, crtc->y, id,
                                crtc->rotation, &output, 1) == Success;
        long workArea[4] = {0, 0, static_cast<long>(crtc->width), static_cast<long>(crtc->height)};
        XChangeProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(workArea), 4);
        XSync(display, False);
        XRRFreeCrtcInfo(crtc);
    }
    if (outputInfo != nullptr)
        XRRFreeOutputInfo(outputInfo);
    XRRFreeScreenResources(screen);
    return done;
}
