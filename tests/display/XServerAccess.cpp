#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XServerAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace velunara::testing
{
namespace
{
int errors = 0;
int countError (::Display*, XErrorEvent*) { ++errors; return 0; }
XErrorHandler replaced = nullptr;
::Display* display() { return juce::XWindowSystem::getInstance()->getDisplay(); }
::Window toWindow (void* w) { return (::Window) (juce::pointer_sized_uint) w; }
} // namespace

void countXErrors() { replaced = juce::X11Symbols::getInstance()->xSetErrorHandler (countError); }
void stopCountingXErrors() { juce::X11Symbols::getInstance()->xSetErrorHandler (replaced); }

int takeXErrors()
{
    juce::X11Symbols::getInstance()->xSync (display(), False);
    return std::exchange (errors, 0);
}

void destroyNativeWindow (void* window)
{
    juce::X11Symbols::getInstance()->xDestroyWindow (display(), toWindow (window));
    juce::X11Symbols::getInstance()->xSync (display(), False);
}

bool frameworkSaysParentOf (void* window, void* possibleChild)
{
    return juce::XWindowSystem::getInstance()->isParentWindowOf (toWindow (window), toWindow (possibleChild));
}
} // namespace velunara::testing
