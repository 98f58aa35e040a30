// Whether the display can be seen at all. Its own translation unit: it asks the X server
// directly, and the X headers' macros must not meet the rest of the code.

// The framework declares its X window system only where there is one.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ScreenPresence.h"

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

    XWindowAttributes attributes {};
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
            return component.isShowing();
    }
    return attributes.map_state == IsViewable;
   #else
    return component.isShowing();
   #endif
}
} // namespace velunara
