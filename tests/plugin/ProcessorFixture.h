#pragma once

#include "FlushDenormals.h"
#include "ParameterTable.h"
#include "Velune.h"

#include <random>

namespace velunara::testing
{
/** Sets a parameter of a processor to a plain value the way a host or a control does. */
inline void setPlain (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plain)
{
    auto* p = tree.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

/** The fifteen plain values the processor currently holds, in host order. */
inline ParameterValues currentValues (juce::AudioProcessorValueTreeState& tree)
{
    ParameterValues v {};
    for (size_t i = 0; i < parameterTable.size(); ++i)
        v[i] = tree.getRawParameterValue (juce::String (parameterTable[i].id.data(), parameterTable[i].id.size()))->load();
    return v;
}

/** Stereo noise in a framework buffer. */
inline juce::AudioBuffer<float> noiseBuffer (int channels, int samples, unsigned seed, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

/** Distinct, in-range, on-grid values for every parameter: a state worth saving. */
inline void setEveryParameterAwayFromItsDefault (juce::AudioProcessorValueTreeState& tree)
{
    const float values[] = { 0.8f, 0.42f, 7.5f, 0.31f, 0.66f, 0.57f, 0.23f, 0.71f, 0.88f, 1.37f, 1.0f, 0.44f, 0.19f, -4.5f, 6.25f };
    for (size_t i = 0; i < parameterTable.size(); ++i)
        setPlain (tree, juce::String (parameterTable[i].id.data(), parameterTable[i].id.size()), values[i]);
}
} // namespace velunara::testing
