/*
 * Finds where windows may lie and how much of them shows, asking the X server anew on each call
 * and turning physical pixels into the framework's logical ones. The work area path reads the
 * current desktop's rectangle, cuts it to one display and falls back to the framework's user area;
 * centring builds on that result. Two further functions walk from a peer's window up towards the
 * root, one to measure the outermost window, the other to intersect what the ancestors leave on
 * view. Without X11 those two give no value.
 */
#include <juce_core/system/juce_TargetPlatform.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
// The framework's X window system (its class and Xlib's declarations) is visible only with
// this set before its header; this file is compiled without the precompiled header for it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include "display/WorkArea.h"
#include "foundation/ThreadChecks.h"

namespace work_area
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
::Display* xDisplay()
{
    // Asking must not create the window system: before the framework has made it the answer is
    // null, and callers fall back or give no value.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

// CARDINALs of a window's property, from the index given; nothing unless all are there.
std::optional<std::vector<long>> cardinals(::Display* display, ::Window window, const char* name, int index,
                                           int count)
{
    // Looks the atom up without creating it, so a name that no client has used yet ends here.
    const auto atom = juce::XWindowSystemUtilities::Atoms::getIfExists(display, name);
    if (atom == None)
        return std::nullopt;
    // The index and count are in 32-bit items, not bytes; false leaves the property on the window.
    juce::XWindowSystemUtilities::GetXProperty property(display, window, atom, index, count, false,
                                                        XA_CARDINAL);
    if (!property.success || property.actualType != XA_CARDINAL || property.actualFormat != 32 ||
        property.numItems != static_cast<unsigned long>(count) || property.data == nullptr)
        return std::nullopt;
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const long*>(property.data);
    // Copied out, since the property object frees Xlib's buffer when it goes out of scope.
    return std::vector<long>(values, values + count);
}

// The window manager's work area of the current desktop, in physical pixels.
std::optional<juce::Rectangle<int>> desktopWorkArea()
{
    auto* display = xDisplay();
    if (display == nullptr)
        return std::nullopt;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    const auto root = x11->xRootWindow(display, x11->xDefaultScreen(display));
    // An unset desktop number counts as desktop 0. Desktop 2 starts at item 8, so items 8 to 11
    // are read; the limit of 255 bounds the index whatever the property holds.
    const auto desktop = cardinals(display, root, "_NET_CURRENT_DESKTOP", 0, 1);
    // Four values per desktop: left, top, width, height.
    const int first = 4 * static_cast<int>(juce::jlimit(0L, 255L, desktop ? desktop->front() : 0L));
    const auto area = cardinals(display, root, "_NET_WORKAREA", first, 4);
    if (!area)
        return std::nullopt;
    const auto& v = *area;
    // Checked while still long, so that the narrowing to int below cannot change a value. Negative
    // positions are allowed, an area without width or height is not.
    if (v[2] <= 0 || v[3] <= 0 || v[2] > 65535 || v[3] > 65535 || std::abs(v[0]) > 65535 ||
        std::abs(v[1]) > 65535)
        return std::nullopt;
    return juce::Rectangle<int>(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                static_cast<int>(v[3]));
}
#endif
} // namespace

juce::Rectangle<int> of(const juce::Displays::Display& display)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
#if JUCE_LINUX || JUCE_BSD
    if (const auto area = desktopWorkArea())
    {
        // One work area spans all monitors; each display keeps its own part of it.
        const auto logical = display.scale > 0.0 && display.scale != 1.0
                                 ? (area->toDouble() / display.scale).getSmallestIntegerContainer()
                                 : *area;
        // With an area of 3840x1048 at 0,32 over two 1920x1080 monitors side by side, the right
        // one at 1920,0 gets 1920x1048 at 1920,32.
        const auto part = logical.getIntersection(display.totalArea);
        if (!part.isEmpty())
            return part;
    }
#endif
    // Also reached on X11, when no usable area was read or it does not touch this display.
    return display.userArea;
}

juce::Rectangle<int> ofPrimaryDisplay()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr ? of(*display) : juce::Rectangle<int>();
}

juce::Rectangle<int> around(juce::Rectangle<int> screenArea)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(screenArea);
    return display != nullptr ? of(*display) : juce::Rectangle<int>();
}

void centre(juce::Component& window, int width, int height)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    const auto area = ofPrimaryDisplay();
    // With no area to fit into, the size asked is passed on uncut.
    if (area.isEmpty())
    {
        window.centreWithSize(width, height);
        return;
    }
    // Stays zero while the window has no peer or the peer does not know its frame yet; the window
    // is then placed as if it had none.
    juce::BorderSize<int> frame;
    if (const auto* peer = window.getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    // The largest content that fits with its frame: an area of 1920x1048 and a frame of 30 on top
    // and 1 on the other sides leave 1918x1017, to which a request for 2000x1200 is cut.
    const auto room = frame.subtractedFrom(area);
    // The content is grown by the frame before centring, so that the frame as a whole sits in the
    // middle and not the content alone.
    const auto framed = frame
                            .addedTo(juce::Rectangle<int>(std::min(width, room.getWidth()),
                                                          std::min(height, room.getHeight())))
                            .withCentre(area.getCentre())
                            .constrainedWithin(area);
    // The bounds of a component exclude the native frame, so it is taken off again.
    window.setBounds(frame.subtractedFrom(framed));
}

std::optional<OuterWindow> outermostWindow(juce::ComponentPeer& peer)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
#if JUCE_LINUX || JUCE_BSD
    auto* display = xDisplay();
    const auto own = reinterpret_cast<::Window>(peer.getNativeHandle());
    if (display == nullptr || own == 0)
        return std::nullopt;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    const auto root = x11->xRootWindow(display, x11->xDefaultScreen(display));
    // Bounds on the screen with the X border included. An inside of 400x300 whose corner lies at
    // 100,50, with a border of 2, gives 404x304 at 98,48.
    const auto screenBounds = [&](::Window window) -> std::optional<juce::Rectangle<int>>
    {
        ::Window geometryRoot = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (x11->xGetGeometry(display, window, &geometryRoot, &x, &y, &width, &height, &border, &depth) == 0)
            return std::nullopt;
        ::Window child = 0;
        // Overwrites the position from the geometry call, which is relative to the parent and not
        // to the root.
        if (x11->xTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0)
            return std::nullopt;
        const auto b = static_cast<int>(border);
        return juce::Rectangle<int>(x - b, y - b, static_cast<int>(width) + 2 * b,
                                    static_cast<int>(height) + 2 * b);
    };

    // Up the window tree to the child of the root: a reparenting window manager's frame, or
    // the top-level window itself.
    auto window = own;
    // The walk is bounded: after 64 steps it goes on with the window reached.
    for (int depth = 0; depth < 64; ++depth)
    {
        ::Window treeRoot = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (x11->xQueryTree(display, window, &treeRoot, &parent, &children, &count) == 0)
            return std::nullopt;
        // Xlib allocates the list of children on each query; only the parent is wanted, but the
        // list must still be freed.
        if (children != nullptr)
            x11->xFree(children);
        if (parent == 0 || parent == root)
            break;
        window = parent;
    }
    // For a top-level window that was not reparented both are the same rectangle, and only the
    // extents below can add a frame.
    auto inner = screenBounds(own);
    auto outer = screenBounds(window);
    if (!inner || !outer)
        return std::nullopt;
    // A window manager that draws its frame without reparenting tells its size on the window.
    // left, right, top, bottom
    if (const auto extents = cardinals(display, window, "_NET_FRAME_EXTENTS", 0, 4))
    {
        // The extents were asked of the outermost window reached, so extents set on a window
        // inside a reparenting frame are not added to that frame again.
        const auto extent = [&](int index)
        { return static_cast<int>(juce::jlimit(0L, 4096L, (*extents)[index])); };
        // BorderSize takes top, left, bottom, right: extents of 1, 2, 30, 4 become 30, 1, 4, 2.
        outer = juce::BorderSize<int>(extent(2), extent(0), extent(3), extent(1)).addedTo(*outer);
    }
    const auto scale = peer.getPlatformScaleFactor();
    if (scale > 0.0 && scale != 1.0)
    {
        outer = (outer->toDouble() / scale).getSmallestIntegerContainer();
        inner = (inner->toDouble() / scale).getSmallestIntegerContainer();
    }
    // An outer window of 1004x732 at 98,20 around an inner one of 1000x700 at 100,50 gives 30 on
    // top and 2 on the other sides. A peer reaching beyond its host would give negative sides,
    // which are cut to 0.
    return OuterWindow{*outer,
                       {std::max(0, inner->getY() - outer->getY()),
                        std::max(0, inner->getX() - outer->getX()),
                        std::max(0, outer->getBottom() - inner->getBottom()),
                        std::max(0, outer->getRight() - inner->getRight())}};
#else
    juce::ignoreUnused(peer);
    return std::nullopt;
#endif
}

std::optional<juce::Rectangle<int>> visiblePart(juce::ComponentPeer& peer)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
#if JUCE_LINUX || JUCE_BSD
    auto* display = xDisplay();
    const auto own = reinterpret_cast<::Window>(peer.getNativeHandle());
    if (display == nullptr || own == 0)
        return std::nullopt;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x11 = juce::X11Symbols::getInstance();
    // Unlike the measuring above, the position stays in the parent's coordinates, because the walk
    // adds up one step per level.
    const auto geometry = [&](::Window window) -> std::optional<juce::Rectangle<int>>
    {
        ::Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (x11->xGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0)
            return std::nullopt;
        // The position is of the border's outer corner in the parent, the size the inside's.
        return juce::Rectangle<int>(x + static_cast<int>(border), y + static_cast<int>(border),
                                    static_cast<int>(width), static_cast<int>(height));
    };
    const auto ownBox = geometry(own);
    if (!ownBox)
        return std::nullopt;
    auto visible = ownBox->withZeroOrigin();
    // Where the window being looked at lies in the peer's window's coordinates.
    juce::Point<int> offset;
    auto window = own;
    auto box = *ownBox;
    for (int depth = 0; depth < 64; ++depth)
    {
        ::Window treeRoot = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (x11->xQueryTree(display, window, &treeRoot, &parent, &children, &count) == 0)
            return std::nullopt;
        if (children != nullptr)
            x11->xFree(children);
        // The root, the screen, clips nothing a window manager's work area would not.
        if (parent == 0 || parent == treeRoot)
            break;
        const auto parentBox = geometry(parent);
        if (!parentBox)
            return std::nullopt;
        // Uses the child's box, so it must run before box becomes the parent's. A peer of 800x600
        // at 0,40 in a host of 700x500 puts the host at 0,-40 in the peer's coordinates, and
        // 700x460 at 0,0 stays visible.
        offset -= box.getPosition();
        visible = visible.getIntersection(parentBox->withZeroOrigin() + offset);
        window = parent;
        box = *parentBox;
    }
    const auto scale = peer.getPlatformScaleFactor();
    if (scale > 0.0 && scale != 1.0)
        visible = (visible.toDouble() / scale).getSmallestIntegerContainer();
    // An empty rectangle means that the ancestors leave nothing on view, which differs from no
    // value, a failed measurement.
    return visible;
#else
    juce::ignoreUnused(peer);
    return std::nullopt;
#endif
}
} // namespace work_area
