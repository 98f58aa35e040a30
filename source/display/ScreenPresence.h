#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velunara
{
/** True while a component can be seen: it is showing (visible up to a window on the desktop
    that is not minimised) and its native window is mapped on screen together with every
    window above it, so an editor embedded in a host's window that the host has hidden counts
    as unseen. A window merely covered by others still counts as seen. Message thread only. */
bool isOnScreen (const juce::Component& component);
} // namespace velunara
