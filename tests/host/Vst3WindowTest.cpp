// The built Velunara.vst3's window as a host embeds it (on a virtual X server): the size a
// host gives the window is first put to the plug-in's size check, which holds it to the
// editor's limits and shape.

#include "MessageLoop.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

namespace
{
using namespace velunara;
using velunara::testing::settle;

TEST (Vst3Window, TheSizeCheckHoldsAHostsSizeToTheEditorsLimits)
{
    juce::String error;
    auto plugin = PluginHost::load (juce::File (VELUNARA_VST3_PATH), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditor());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (0);
    window->setVisible (true);
    ASSERT_TRUE (settle ([&] { return window->getWidth() == 800 && window->getHeight() == 440; }))
        << "opened at " << window->getWidth() << " x " << window->getHeight();

    // The framework's host asks the plug-in's check on every resize and takes its answer.
    struct Case { int width, height, expectedWidth, expectedHeight; };
    const Case cases[] {
        { 100, 50, 640, 352 },      // below the minimum
        { 2400, 1300, 1600, 880 },  // above the maximum
        { 1200, 660, 1200, 660 },   // inside, the editor's own shape
        { 3000, 440, 800, 440 },    // too wide: held to the shape
    };
    for (const auto& c : cases)
    {
        window->setSize (c.width, c.height);
        settle ([&] { return window->getWidth() == c.expectedWidth && window->getHeight() == c.expectedHeight; });
        EXPECT_EQ (window->getWidth(), c.expectedWidth) << c.width << " x " << c.height;
        EXPECT_EQ (window->getHeight(), c.expectedHeight) << c.width << " x " << c.height;
    }

    window.reset();
    plugin.reset();
}
} // namespace
