// The first stage of every chunk: the fifteen parameters' 30 ms glides, the input taken in with
// NaN and infinity cleared, the wet path's 5 Hz DC blocker and the motion oscillator's phase.
// Audio thread; resting moves the glides and the phase on through the same members.

#include "ReverbEngine.h"

#include "EngineMaths.h"
#include "InstructionSets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace velunara::engine;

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
    runOn (instructionSet, [&] (auto) VELUNARA_STAGE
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
            // Lanes that already hold these values, bit for bit, from an earlier chunk are left as they are.
            static_assert (sizeof values == sizeof settledLaneValues);
            if (settledLanesLength < n || std::memcmp (values, settledLaneValues.data(), sizeof values) != 0)
            {
                for (size_t g = 0; g < numGlides; ++g)
                    std::fill_n (lanes[g], count, values[g]);
                std::copy_n (values, numGlides, settledLaneValues.begin());
                settledLanesLength = n;
            }
        }
        else
        {
            for (size_t u = 0; u < count; ++u)
                for (size_t g = 0; g < numGlides; ++g)
                    lanes[g][u] = values[g] += k * (t[g] - values[g]);

            for (size_t g = 0; g < numGlides; ++g)
                *smoothed[g] = values[g];
            settledLanesLength = 0;
        }

        // The recurrences that hang on nothing but the input and the parameters run in one
        // pass, so that their chains of dependent steps overlap: the DC blocker and the phases
        // of the pitch shifters and of the motion oscillator. (The envelope follower waits for
        // the output stage, where its chain overlaps the shelves'.)
        //
        // The DC blocker, y = gain (x - x1) + pole y1 with y flushed when tiny, runs its two
        // channels as lanes of one vector. Both next values (from y1 as it is and from a
        // flushed y1, where pole * 0 adds 0) are worked out while the flush test runs, so the
        // test stays off the chain.
        const Float4 gain = { dcBlockGain, dcBlockGain, 0.0f, 0.0f };
        const Float4 pole = { dcBlockCoeff, dcBlockCoeff, 0.0f, 0.0f };
        const Float4 zero = {};
        Float4 x1 = { dcBlockInputLeft, dcBlockInputRight, 0.0f, 0.0f };
        Float4 y1 = { dcBlockOutputLeft, dcBlockOutputRight, 0.0f, 0.0f };
        Int4 flushed = {};   // lanes whose y1 counts as 0

        // The four phases as the lanes of two two-double vectors (the width every build has
        // instructions for): the octave up and the fifth up, the octave down and the motion
        // oscillator, which runs whether or not the motion's blend is on. The left and right
        // shifters of a layer share theirs. The octave, the fifth and the oscillator step up and
        // only ever wrap past 1; the octave down steps down and only ever wraps below 0. Both
        // tests look at the stepped phase, so they stay side by side in the chain. The rate
        // lives in a local: a member would be reloaded after every store.
        Double2 upPhases = { octaveUpLeft.phase, fifthUpLeft.phase };
        Double2 downAndMotionPhases = { octaveDownLeft.phase, motionPhase };
        const Double2 upSteps = { 1.0 / (double) octaveUpLeft.windowLength, fifthUpLeft.phaseIncrement };
        Double2 downAndMotionSteps = { octaveDownLeft.phaseIncrement, cachedRateStep };
        float rate = cachedRate;

        auto stepOn = [] (Double2 phases, Double2 steps) noexcept
        {
            phases += steps;
            return phases >= 1.0 ? phases - 1.0 : phases < 0.0 ? phases + 1.0 : phases;
        };

        for (size_t u = 0; u < count; ++u)
        {
            const Float4 x = { finiteOrZero (left[u]), finiteOrZero (right[u]), 0.0f, 0.0f };
            c.inLeft[u] = x[0];
            c.inRight[u] = x[1];

            const Float4 drive = gain * (x - x1);
            const Float4 kept = drive + pole * y1;
            const Float4 dropped = drive + pole * zero;
            y1 = select (flushed, dropped, kept);
            flushed = tinyLanes (y1);
            x1 = x;
            const Float4 y = flushTiny (y1);
            c.left[u] = y[0];
            c.right[u] = y[1];

            c.octavePhases[u] = upPhases[0];
            c.fifthPhases[u] = upPhases[1];
            c.downPhases[u] = downAndMotionPhases[0];
            c.motionPhases[u] = downAndMotionPhases[1];
            if (c.rate[u] != rate)
            {
                rate = c.rate[u];
                downAndMotionSteps[1] = (double) rate / sampleRate;
            }
            upPhases = stepOn (upPhases, upSteps);
            downAndMotionPhases = stepOn (downAndMotionPhases, downAndMotionSteps);
        }

        const Float4 y = flushTiny (y1);
        dcBlockInputLeft = x1[0];
        dcBlockInputRight = x1[1];
        dcBlockOutputLeft = y[0];
        dcBlockOutputRight = y[1];
        octaveUpLeft.phase = octaveUpRight.phase = upPhases[0];
        fifthUpLeft.phase = fifthUpRight.phase = upPhases[1];
        octaveDownLeft.phase = octaveDownRight.phase = downAndMotionPhases[0];
        motionPhase = downAndMotionPhases[1];
        cachedRateStep = downAndMotionSteps[1];
        cachedRate = rate;
    });
}
