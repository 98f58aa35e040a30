// The first stage of every chunk: the fifteen parameters' 30 ms glides, and the input taken in
// with NaN and infinity cleared. Audio thread; resting moves the glides on through the same members.

#include "ReverbEngine.h"

#include "InstructionSets.h"

#include <algorithm>
#include <cmath>

using velunara::engine::runOn;

namespace
{
inline float finiteOrZero (float x) noexcept
{
    // A broken upstream plug-in can hand us NaN or infinity; one such sample would
    // otherwise circulate in the tank forever.
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

std::array<float*, velunara::param::count> ReverbEngine::smoothedValues() noexcept
{
    namespace param = velunara::param;
    std::array<float*, param::count> s {};
    s[param::dry] = &drySmoothed;
    s[param::wet] = &wetSmoothed;
    s[param::decay] = &decaySmoothed;
    s[param::tone] = &toneSmoothed;
    s[param::shimmer] = &shimmerSmoothed;
    s[param::velune] = &veluneSmoothed;
    s[param::harmony] = &harmonySmoothed;
    s[param::evolution] = &evolutionSmoothed;
    s[param::depth] = &depthSmoothed;
    s[param::rate] = &rateSmoothed;
    s[param::freeze] = &freezeSmoothed;
    s[param::clarity] = &claritySmoothed;
    s[param::space] = &spaceSmoothed;
    s[param::low] = &lowSmoothed;
    s[param::high] = &highSmoothed;
    return s;
}

std::array<float*, velunara::param::count> ReverbEngine::parameterLanes() noexcept
{
    namespace param = velunara::param;
    auto& c = scratch;
    std::array<float*, param::count> lanes {};
    lanes[param::dry] = c.dry.data();
    lanes[param::wet] = c.wet.data();
    lanes[param::decay] = c.decay.data();
    lanes[param::tone] = c.tone.data();
    lanes[param::shimmer] = c.shimmer.data();
    lanes[param::velune] = c.velune.data();
    lanes[param::harmony] = c.harmony.data();
    lanes[param::evolution] = c.evolution.data();
    lanes[param::depth] = c.depth.data();
    lanes[param::rate] = c.rate.data();
    lanes[param::freeze] = c.freeze.data();
    lanes[param::clarity] = c.clarity.data();
    lanes[param::space] = c.space.data();
    lanes[param::low] = c.low.data();
    lanes[param::high] = c.high.data();
    return lanes;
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
    runOn (instructionSet, [&]() VELUNARA_STAGE
    {
        auto& c = scratch;
        const auto count = (size_t) n;
        const float k = smoothingCoeff;

        const auto smoothed = smoothedValues();
        const auto lanes = parameterLanes();
        constexpr size_t numGlides = velunara::param::count;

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
    });
}
