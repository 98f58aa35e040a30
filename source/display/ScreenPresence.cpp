// Whether the display can be seen at all. Its own translation unit: it asks the X server
// directly, and the X headers' macros must not meet the rest of the code.

// The framework declares its X window system only where there is one.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ScreenPresence.h"

namespace velunara
{
bool isOnScreen (const juce::Component& component)
{
    if (! component.isShowing())
        return false;

    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;

   #if JUCE_LINUX || JUCE_BSD
    // A host that hides its plug-in window unmaps its own window around the editor's; the
    // framework still counts the editor as showing, so ask the X server whether the editor's
    // window is viewable (mapped, and every ancestor mapped too).
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return true;

    XWindowAttributes attributes {};
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
            return true;
    }
    return attributes.map_state == IsViewable;
   #else
    return true;
   #endif
}
} // namespace velunara
