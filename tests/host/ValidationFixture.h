#pragma once

// What the validation cases share: the loaded module, the hostile inputs, the automation a
// careless host sends, and the check every output block must pass.

#include "ParameterTable.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace velunara::testing
{
inline const juce::File validationModule { VELUNARA_VST3_PATH };

/** Loads the built module as a DAW does; fails the test when it cannot. */
inline std::unique_ptr<juce::AudioPluginInstance> loadForValidation (double rate, int maxBlock)
{
    juce::String error;
    auto plugin = PluginHost::load (validationModule, rate, maxBlock, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

/** Distinct values for every one of our parameters of a hosted instance: a state worth saving. */
inline void setEveryHostedParameterAwayFromItsDefault (juce::AudioProcessor& plugin)
{
    const float values[] = { 0.7f, 0.5f, 9.0f, 0.2f, 0.8f, 0.3f, 0.6f, 0.4f, 0.9f, 2.0f, 1.0f, 0.1f, 0.55f, -6.0f, 4.0f };
    for (size_t i = 0; i < parameterTable.size(); ++i)
        PluginHost::setPlainValue (plugin, parameterTable[i].id, values[i]);
}

/** Every one of our parameters of two hosted instances holds the same value. */
inline void expectSameParameters (juce::AudioProcessor& actual, juce::AudioProcessor& expected)
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        auto* a = PluginHost::findParameter (actual, parameterTable[i].id);
        auto* b = PluginHost::findParameter (expected, parameterTable[i].id);
        ASSERT_TRUE (a != nullptr && b != nullptr) << parameterTable[i].id;
        EXPECT_NEAR (a->getValue(), b->getValue(), 1e-6) << parameterTable[i].id;
    }
}

/** The inputs a plug-in meets in real sessions, including the ones a broken upstream plug-in sends. */
enum class Input { silence, noise, dc, spike, nanBurst, infinityBurst, denormals, kinds };

inline const char* inputName (Input kind)
{
    static const char* names[] = { "silence", "full-scale noise", "DC", "1e6 spike", "NaN burst", "infinity burst", "denormals" };
    return names[(int) kind];
}

/** Fills the first n samples of both channels with one kind of input. */
inline void fillInput (juce::AudioBuffer<float>& b, int n, Input kind, std::mt19937& rng)
{
    std::uniform_real_distribution<float> full (-1.0f, 1.0f);
    std::uniform_int_distribution<int> where (0, std::max (0, n - 1));
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        float* x = b.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            switch (kind)
            {
                case Input::noise:         x[i] = full (rng); break;
                case Input::dc:            x[i] = 1.0f; break;
                case Input::denormals:     x[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 1e-39f * (float) (1 + i % 7); break;
                case Input::silence:
                case Input::spike:
                case Input::nanBurst:
                case Input::infinityBurst:
                case Input::kinds:         x[i] = 0.0f; break;
            }
        }
        if (n > 0 && kind == Input::spike)
            x[where (rng)] = 1e6f;
        if (n > 0 && (kind == Input::nanBurst || kind == Input::infinityBurst))
        {
            const float bad = kind == Input::nanBurst ? std::numeric_limits<float>::quiet_NaN()
                                                      : (c == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
            const int start = where (rng);
            for (int i = start; i < std::min (n, start + 64); ++i)
                x[i] = bad;
        }
    }
}

/** Every output sample finite and at most 1.0 in magnitude; names the first that is not. */
inline ::testing::AssertionResult outputIsSane (const juce::AudioBuffer<float>& b, int n)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
        {
            const float x = b.getSample (c, i);
            if (! std::isfinite (x) || std::fabs (x) > 1.0f)
                return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << " is " << x;
        }
    return ::testing::AssertionSuccess();
}

/**
    Moves every one of our parameters through the host interface, as automation lanes and
    careless hosts do: mostly random normalised values, regularly the extremes 0 and 1, and
    now and then values outside 0..1 that a well-behaved host would never send. Freeze flips
    on every call. Returns the number of parameter changes sent.
*/
inline int automateEverything (juce::AudioPluginInstance& plugin, std::mt19937& rng, long call)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    int sent = 0;
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        auto* p = PluginHost::findParameter (plugin, parameterTable[i].id);
        if (p == nullptr)
        {
            ADD_FAILURE() << "the host does not see parameter " << parameterTable[i].id;
            continue;
        }
        float v = unit (rng);
        if (parameterTable[i].id == "freeze")
            v = call % 2 == 0 ? 1.0f : 0.0f;
        else if ((call + (long) i) % 7 == 0)
            v = 0.0f;
        else if ((call + (long) i) % 11 == 0)
            v = 1.0f;
        else if ((call + (long) i) % 13 == 0)
            v = (call % 2 == 0) ? -0.75f : 1.75f;
        p->setValue (v);
        ++sent;
    }
    return sent;
}
} // namespace velunara::testing
