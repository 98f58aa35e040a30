#pragma once

// Waiting on the framework's message loop for what a window system does in its own time.

#include <juce_events/juce_events.h>

#include <functional>

namespace velunara::testing
{
/** Runs the message loop until a condition holds, for at most a few seconds (the X server's pace). */
inline bool settle (const std::function<bool()>& condition)
{
    for (int i = 0; i < 200 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return condition();
}
} // namespace velunara::testing
