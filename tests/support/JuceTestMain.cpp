// GoogleTest entry for tests that need the framework's message manager (timers, parameter trees, hosting).

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // A test given no screen stays headless rather than drawing on whatever answers at ":0"
    // (tests/CMakeLists.txt says why).
    if (std::getenv ("DISPLAY") == nullptr)
        setenv ("DISPLAY", VELUNARA_NO_SCREEN, 1);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
