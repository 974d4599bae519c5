/*
 * Copies a window's rectangle out of the root window into a JUCE image, pixel by pixel, over a
 * display connection that is opened and closed within the call.
 */
#include "bridge/app/tests/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testing_support
{
juce::Image captureXWindow(unsigned long windowId)
{
    // A null name makes Xlib use the DISPLAY environment variable.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    const Window root = DefaultRootWindow(display);
    const Window window = windowId != 0 ? static_cast<Window>(windowId) : root;
    XWindowAttributes attributes;
    juce::Image out;
    int left = 0;
    int top = 0;
    Window child = 0;
    // Read from the root window, so that windows above this one show as on the screen.
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.width > 0 &&
        attributes.height > 0 && XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child) != 0)
        if (XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap))
        {
            // Allocated only once the pixels have been read, so until then the result stays an
            // invalid image.
            out = juce::Image(juce::Image::RGB, attributes.width, attributes.height, false);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    // The fixed shifts expect eight bits per channel with red on top: pixel
                    // 0x336699 gives red 0x33, green 0x66 and blue 0x99.
                    out.setPixelAt(x, y,
                                   juce::Colour(static_cast<juce::uint8>((pixel & image->red_mask) >> 16),
                                                static_cast<juce::uint8>((pixel & image->green_mask) >> 8),
                                                static_cast<juce::uint8>(pixel & image->blue_mask)));
                }
            // Frees the pixel data along with the XImage structure.
            XDestroyImage(image);
        }
    XCloseDisplay(display);
    return out;
}
} // namespace testing_support
