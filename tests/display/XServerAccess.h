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
/** The framework's answer whether one native window contains another. */
bool frameworkSaysParentOf (void* window, void* possibleChild);
} // namespace velunara::testing
