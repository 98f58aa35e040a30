// The output stage: low and high shelves on the wet signal, clarity ducking from the input's
// envelope, the dry/wet mix and the soft limiter. Audio thread.

#include "ReverbEngine.h"

#include "EngineMaths.h"
#include "InstructionSets.h"

#include <algorithm>
#include <cmath>

using namespace velunara::engine;

namespace
{
constexpr float limiterThreshold = 0.95f;

/** Leaves a sample up to the threshold alone and bends what lies above it towards 1.0 on a tanh knee. */
inline float softLimit (float out) noexcept
{
    constexpr float threshold = limiterThreshold;
    constexpr float width = 1.0f - 0.95f;   // 0.050000012 in single precision: the ceiling is exactly 1.0
    const float magnitude = std::fabs (out);
    if (magnitude <= threshold)
        return out;
    const float limited = threshold + width * std::tanh ((magnitude - threshold) / width);
    return out < 0.0f ? -limited : limited;
}

/** A shelf's gain above unity, 10^(dB/20) - 1, worked out again only when dB has moved. */
inline float shelfGain (float dB, float& cachedDb, float& cachedGain) noexcept
{
    if (dB != cachedDb)
    {
        cachedGain = std::pow (10.0f, dB * 0.05f) - 1.0f;
        cachedDb = dB;
    }
    return cachedGain;
}
} // namespace

void ReverbEngine::processOutput (float* left, float* right, int n) noexcept
{
    runOn (instructionSet, [&] (auto) VELUNARA_STAGE
    {
        auto& c = scratch;
        const auto count = (size_t) n;

        // The four shelf low-passes (low left, low right, high left, high right) as the lanes of
        // one vector. Locals: the compiler cannot keep members in registers across stores
        // through float pointers, which might point at them.
        Float4 shelves = { lowShelfStateLeft, lowShelfStateRight, highShelfStateLeft, highShelfStateRight };
        const Float4 shelfCoeffs = { lowShelfCoeff, lowShelfCoeff, highShelfCoeff, highShelfCoeff };

        // The peak follower in lane 0: both next values are worked out while the comparison
        // runs, and a select, not a branch, takes one (on noise the choice between attack and
        // release cannot be predicted).
        Float4 env = { envelope };
        const float attack = envelopeAttackCoeff, release = envelopeReleaseCoeff;
        float envs[chunkCapacity];
        float loudest = 0.0f;   // input and wet: what tells a resting engine that something is still there

        for (size_t u = 0; u < count; ++u)
        {
            float wetL = c.wetLeft[u], wetR = c.wetRight[u];

            shelves += (Float4 { wetL, wetR, wetL, wetR } - shelves) * shelfCoeffs;
            const float lowL = shelves[0], lowR = shelves[1];
            const float hpL = wetL - shelves[2];
            const float hpR = wetR - shelves[3];

            if (const float low = c.low[u]; low != 0.0f)
            {
                const float g = shelfGain (low, cachedLow, cachedLowGain);
                wetL += lowL * g;
                wetR += lowR * g;
            }

            if (const float high = c.high[u]; high != 0.0f)
            {
                const float g = shelfGain (high, cachedHigh, cachedHighGain);
                wetL += hpL * g;
                wetR += hpR * g;
            }

            c.wetLeft[u] = wetL;
            c.wetRight[u] = wetR;

            // Peak follower: 8 ms attack, 250 ms release; drives the clarity ducking.
            const Float4 peak = { std::max (std::fabs (c.inRight[u]), std::fabs (c.inLeft[u])) };
            env = select (peak > env, env + (peak - env) * attack, env + (peak - env) * release);
            loudest = std::max (loudest, std::max (peak[0], std::max (std::fabs (wetL), std::fabs (wetR))));
            envs[u] = env[0];
        }

        lowShelfStateLeft = shelves[0];
        lowShelfStateRight = shelves[1];
        highShelfStateLeft = shelves[2];
        highShelfStateRight = shelves[3];
        envelope = env[0];
        chunkPeak = loudest;

        // The ducking (its division too) and the mix run as vectors; the limiter only bends
        // samples above its threshold, so it runs sample by sample only in a chunk that has one.
        int loud = 0;
        for (size_t u = 0; u < count; ++u)
        {
            const float duck = 1.0f - (envs[u] / (envs[u] + 0.08f)) * (c.clarity[u] * 0.85f);
            const float outL = (c.wetLeft[u] * c.wet[u]) * duck + c.inLeft[u] * c.dry[u];
            const float outR = (c.wetRight[u] * c.wet[u]) * duck + c.inRight[u] * c.dry[u];
            left[u] = outL;
            right[u] = outR;
            loud |= (std::fabs (outL) > limiterThreshold) | (std::fabs (outR) > limiterThreshold);
        }

        if (loud != 0)
            for (size_t u = 0; u < count; ++u)
            {
                left[u] = softLimit (left[u]);
                right[u] = softLimit (right[u]);
            }
    });
}
