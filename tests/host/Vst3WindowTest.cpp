// The built Velunara.vst3's window as a host embeds it (on a virtual X server): the size a
// host gives the window is first put to the plug-in's size check, which holds it to the
// editor's limits and shape, and a state the host restores while the window is open (a
// preset from the host's list) comes back to the host as no edit of the user's.

#include "FactoryPresets.h"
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
/** What a hosted plug-in's controller tells the host: values and gestures. */
struct ReportedEdits : juce::AudioProcessorListener
{
    int values = 0, gestures = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++values; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
};

TEST (Vst3Window, AStateTheHostRestoresIsNotReportedBackAsEdits)
{
    // The state of a host's preset file: "Dark Matter", saved by an instance.
    juce::String error;
    juce::MemoryBlock presetState;
    {
        auto source = PluginHost::load (juce::File (VELUNARA_VST3_PATH), 48000.0, 512, error);
        ASSERT_NE (source, nullptr) << error;
        const auto& preset = *findFactoryPreset ("Dark Matter");
        for (size_t i = 0; i < presetParameterIds.size(); ++i)
            PluginHost::setPlainValue (*source, presetParameterIds[i], preset.values[i]);
        source->getStateInformation (presetState);
    }

    // The host restores it with the plug-in's window closed, then open. The controller's
    // news that every value changed reaches the host as values in both; with the window open,
    // nothing more may (Ardour marks its preset edited on any value the plug-in reports).
    auto restore = [&] (bool withWindow)
    {
        ReportedEdits reported;
        auto plugin = PluginHost::load (juce::File (VELUNARA_VST3_PATH), 48000.0, 512, error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin == nullptr)
            return reported;
        std::unique_ptr<juce::AudioProcessorEditor> window;
        if (withWindow)
        {
            window.reset (plugin->createEditor());
            window->addToDesktop (0);
            window->setVisible (true);
        }
        for (int i = 0; i < 10; ++i)   // the window's first ticks
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        plugin->addListener (&reported);
        plugin->setStateInformation (presetState.getData(), (int) presetState.getSize());
        // Long enough for the editor's ticks at every visual quality and the deferred restart.
        for (int i = 0; i < 25; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        plugin->removeListener (&reported);

        EXPECT_NEAR (PluginHost::findParameter (*plugin, "decay")->getValue(), (12.0f - 0.3f) / 14.7f, 1e-4f);
        window.reset();
        return reported;
    };

    const auto closed = restore (false);
    const auto open = restore (true);
    EXPECT_EQ (open.gestures, 0) << "a host takes a gesture as the user editing its preset";
    EXPECT_EQ (closed.gestures, 0);
    EXPECT_EQ (open.values, closed.values) << "values reported with the window open beyond the restore's own";
}
} // namespace
