// The first stage of every chunk: the fifteen parameters' 30 ms glides, and the input taken in
// with NaN and infinity cleared. Audio thread; resting moves the glides on through the same members.

#include "ReverbEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
inline float finiteOrZero (float x) noexcept
{
    // A broken upstream plug-in can hand us NaN or infinity; one such sample would
    // otherwise circulate in the tank forever.
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

std::array<float*, 15> ReverbEngine::smoothedValues() noexcept
{
    return { &drySmoothed, &wetSmoothed, &decaySmoothed, &toneSmoothed, &shimmerSmoothed,
             &veluneSmoothed, &harmonySmoothed, &evolutionSmoothed, &depthSmoothed, &rateSmoothed,
             &freezeSmoothed, &claritySmoothed, &spaceSmoothed, &lowSmoothed, &highSmoothed };
}

bool ReverbEngine::glidesSettled (const Targets& t) noexcept
{
    // A glide whose next step changes nothing stays put for good.
    const auto smoothed = smoothedValues();
    bool settled = true;
    for (size_t g = 0; g < smoothed.size(); ++g)
        settled = settled && *smoothed[g] + smoothingCoeff * (t[g] - *smoothed[g]) == *smoothed[g];
    return settled;
}

void ReverbEngine::glideAndTakeInput (const float* left, const float* right, int n, const Targets& t) noexcept
{
    auto& c = scratch;
    const auto count = (size_t) n;
    const float k = smoothingCoeff;

    const auto smoothed = smoothedValues();
    float* const lanes[] = { c.dry.data(), c.wet.data(), c.decay.data(), c.tone.data(), c.shimmer.data(),
                             c.velune.data(), c.harmony.data(), c.evolution.data(), c.depth.data(), c.rate.data(),
                             c.freeze.data(), c.clarity.data(), c.space.data(), c.low.data(), c.high.data() };
    constexpr size_t numGlides = std::tuple_size_v<Targets>;

    // 30 ms one-pole glides; each stops half an ulp short once the step no longer changes it.
    // A glide whose next step changes nothing stays put for good, so once all have settled
    // (nearly always, between gestures) the chunk's values are constants.
    float values[numGlides];
    for (size_t g = 0; g < numGlides; ++g)
        values[g] = *smoothed[g];

    if (glidesSettled (t))
    {
        for (size_t g = 0; g < numGlides; ++g)
            std::fill_n (lanes[g], count, values[g]);
    }
    else
    {
        for (size_t u = 0; u < count; ++u)
            for (size_t g = 0; g < numGlides; ++g)
                lanes[g][u] = values[g] += k * (t[g] - values[g]);

        for (size_t g = 0; g < numGlides; ++g)
            *smoothed[g] = values[g];
    }

    // The envelope follower waits for the output stage, where its chain of dependent
    // steps overlaps the shelves' chains.
    for (size_t u = 0; u < count; ++u)
    {
        c.inLeft[u] = finiteOrZero (left[u]);
        c.inRight[u] = finiteOrZero (right[u]);
    }
}
