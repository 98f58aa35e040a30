// Whether the display can be seen at all. Its own translation unit: it asks the X server
// directly, and the X headers' macros must not meet the rest of the code.

// The framework declares its X window system only where there is one.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ScreenPresence.h"

namespace velunara
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
int ignoreXError (::Display*, XErrorEvent*) { return 0; }
} // namespace
#endif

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
    // with it, before the editor is deleted: the question then fails with BadWindow. Inside a
    // plug-in the host's X error handler would hear of that, and GDK's ends the host, so the
    // question is asked with errors ignored. A window that is gone is seen by nobody.
    XWindowAttributes attributes {};
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x11 = juce::X11Symbols::getInstance();
        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        const auto previousHandler = x11->xSetErrorHandler (ignoreXError);
        const auto status = x11->xGetWindowAttributes (display, window, &attributes);
        x11->xSetErrorHandler (previousHandler);
        if (status == 0)
            return false;
    }
    return attributes.map_state == IsViewable;
   #else
    return component.isShowing();
   #endif
}
} // namespace velunara
