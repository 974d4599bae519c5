// tessel_window_snapshot: writes a PNG of an X window (by id, as xdotool gives it) or of the
// whole screen, for runs under Xvfb where no screenshot program is installed.
//   tessel_window_snapshot <out.png> [window id]
#include <cstdlib>
#include <iostream>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <juce_graphics/juce_graphics.h>

#include "foundation/ProgramFront.h"

int main(int argc, char** argv)
{
    qvr::ProgramDescription program;
    program.command = "tessel_window_snapshot";
    program.name = "tessel_window_snapshot";
    program.version = "3.0.5";
    program.help = "Writes a PNG of an X window (by id, as xdotool gives it) or of the whole screen.\n"
                   "\n"
                   "Usage: tessel_window_snapshot <out.png> [window id]\n"
                   "       tessel_window_snapshot --help | --version\n";
    if (const auto status = qvr::answerBeforeStart(argc, argv, program, std::cout, std::cerr))
        return *status;
    if (argc < 2)
    {
        std::cerr << "usage: tessel_window_snapshot <out.png> [window id]" << std::endl;
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::cerr << "tessel_window_snapshot: no display" << std::endl;
        return 1;
    }
    Window window =
        argc > 2 ? static_cast<Window>(std::strtoul(argv[2], nullptr, 0)) : DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width <= 0 ||
        attributes.height <= 0)
    {
        std::cerr << "tessel_window_snapshot: no such window" << std::endl;
        XCloseDisplay(display);
        return 1;
    }
    XImage* grabbed = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (grabbed == nullptr)
    {
        std::cerr << "tessel_window_snapshot: the window cannot be read (not mapped?)" << std::endl;
        XCloseDisplay(display);
        return 1;
    }
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::Image image(juce::Image::RGB, attributes.width, attributes.height, false);
        {
            juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                {
                    const auto value = XGetPixel(grabbed, x, y);
                    pixels.setPixelColour(
                        x, y,
                        juce::Colour(static_cast<juce::uint8>((value & grabbed->red_mask) >> 16),
                                     static_cast<juce::uint8>((value & grabbed->green_mask) >> 8),
                                     static_cast<juce::uint8>(value & grabbed->blue_mask)));
                }
        }
        juce::File out(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(image, stream))
        {
            std::cerr << "tessel_window_snapshot: cannot write " << argv[1] << std::endl;
            status = 1;
        }
    }
    XDestroyImage(grabbed);
    XCloseDisplay(display);
    return status;
}
