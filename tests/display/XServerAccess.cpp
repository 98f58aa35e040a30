#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XServerAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>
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

unsigned int windowPixel (void* window, int x, int y)
{
    auto* x11 = juce::X11Symbols::getInstance();
    auto* image = x11->xGetImage (display(), toWindow (window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0xffffffffu;
    const auto pixel = (unsigned int) (XGetPixel (image, 0, 0) & 0xffffff);
    x11->xDestroyImage (image);
    return pixel;
}

bool frameworkSaysParentOf (void* window, void* possibleChild)
{
    return juce::XWindowSystem::getInstance()->isParentWindowOf (toWindow (window), toWindow (possibleChild));
}
namespace
{
std::atomic<::Display*> hostDisplay { nullptr };
std::atomic<int> hostErrorsHeard { 0 };
int hostHandlerA (::Display* d, XErrorEvent*) { if (d == hostDisplay.load()) ++hostErrorsHeard; return 0; }
int hostHandlerB (::Display* d, XErrorEvent*) { if (d == hostDisplay.load()) ++hostErrorsHeard; return 0; }

std::thread hostThread;
std::atomic<bool> hostShouldStop { false };
HostErrorHandling hostSaw;

void runHostGuiThread()
{
    auto* x11 = juce::X11Symbols::getInstance();
    auto* own = x11->xOpenDisplay (nullptr);
    if (own == nullptr)
        return;
    hostDisplay = own;

    auto installed = hostHandlerA;
    const auto found = x11->xSetErrorHandler (installed);
    while (! hostShouldStop.load())
    {
        const auto next = installed == hostHandlerA ? hostHandlerB : hostHandlerA;
        if (x11->xSetErrorHandler (next) != installed)
            ++hostSaw.handlerReplacedUnderIt;
        installed = next;

        // Window 0 is never a window: the X server refuses the question, and Xlib calls the
        // handler in force before the call returns.
        XWindowAttributes attributes {};
        x11->xGetWindowAttributes (own, 0, &attributes);
        ++hostSaw.errorsProvoked;
    }
    x11->xSetErrorHandler (found);
    hostDisplay = nullptr;
    x11->xCloseDisplay (own);
}
} // namespace

void startHostGuiThread()
{
    hostSaw = {};
    hostErrorsHeard = 0;
    hostShouldStop = false;
    hostThread = std::thread (runHostGuiThread);
}

HostErrorHandling stopHostGuiThread()
{
    hostShouldStop = true;
    hostThread.join();
    hostSaw.errorsHeard = hostErrorsHeard.load();
    return hostSaw;
}
} // namespace velunara::testing
