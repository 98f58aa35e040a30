#pragma once

// What the visibility tests do to the X server behind the framework's back, kept apart from
// the tests themselves: the X headers' macros must not meet the rest of the code.

namespace velunara::testing
{
/** Installs an X error handler that counts errors instead of ending the process, in place of a host's. */
void countXErrors();
/** Puts back the error handler that countXErrors replaced. */
void stopCountingXErrors();
/** The X errors counted since the last call, flushing what is pending first. */
int takeXErrors();
/** Destroys a native window (and the windows inside it) as a host closing its window does. */
void destroyNativeWindow (void* window);
/** One pixel of a native window as the X server shows it, as 0xRRGGBB. */
unsigned int windowPixel (void* window, int x, int y);
/** The framework's answer whether one native window contains another. */
bool frameworkSaysParentOf (void* window, void* possibleChild);

/** What a host's GUI thread saw of its own X error handling while the plug-in ran beside it. */
struct HostErrorHandling
{
    int errorsProvoked = 0;           // requests of its own that the X server refused
    int errorsHeard = 0;              // of those, the ones its handler was called for
    int handlerReplacedUnderIt = 0;   // times its handler was not the one it had installed
};

/** Starts a host's GUI thread on an X connection of its own: it installs its error handler
    again and again (one of two, in turn) and provokes an X error after each. */
void startHostGuiThread();
/** Stops the host's GUI thread, puts back the handler it found, and says what it saw. */
HostErrorHandling stopHostGuiThread();
} // namespace velunara::testing
