// Whether the display can be seen at all. Its own translation unit: it asks the X server
// directly, and the X headers' macros must not meet the rest of the code.

// The framework declares its X window system only where there is one.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ScreenPresence.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib-xcb.h>

 #include <cstdlib>
 #include <memory>
#endif

namespace velunara
{
bool isOnScreen (const juce::Component& component)
{
   #if JUCE_LINUX || JUCE_BSD
    // Visible all the way up to a window on the desktop...
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;

    // ...and that window viewable: mapped, and every window above it mapped too. A window
    // manager unmaps a minimised window (or the frame around it), and a host that hides its
    // plug-in window unmaps its own window around the editor's, which the framework alone
    // cannot tell. One question to the X server answers both.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return component.isShowing();

    // A host that closes its plug-in window may destroy it, and the editor's window inside it
    // with it, before the editor is deleted: the question then fails with BadWindow. Xlib
    // would hand that error to the process-wide error handler, which in a plug-in is the
    // host's (GDK's ends the host) and which the host's own GUI thread may be using or
    // replacing at this moment. So the question is a checked XCB request on the framework's
    // connection: its error comes back in its own reply, and nothing of the process changes.
    // A window that is gone is seen by nobody.
    auto* connection = XGetXCBConnection (display);
    const auto window = (xcb_window_t) (juce::pointer_sized_uint) peer->getNativeHandle();
    xcb_generic_error_t* error = nullptr;
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype (&std::free)> attributes {
        xcb_get_window_attributes_reply (connection, xcb_get_window_attributes (connection, window), &error),
        &std::free
    };
    std::free (error);
    return attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
   #else
    return component.isShowing();
   #endif
}
} // namespace velunara
