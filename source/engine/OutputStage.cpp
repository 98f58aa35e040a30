// The output stage: low and high shelves on the wet signal, clarity ducking from the input's
// envelope, the dry/wet mix and the soft limiter. Audio thread.

#include "ReverbEngine.h"

#include "InstructionSets.h"

#include <algorithm>
#include <cmath>

using velunara::engine::runOn;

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
    runOn (instructionSet, [&]() VELUNARA_STAGE
    {
        auto& c = scratch;
        const auto count = (size_t) n;

        // The filters' states in locals: the compiler cannot keep members in registers across
        // stores through float pointers, which might point at them.
        float lowL = lowShelfStateLeft, lowR = lowShelfStateRight;
        float highL = highShelfStateLeft, highR = highShelfStateRight;
        float env = envelope;
        const float lowCoeff = lowShelfCoeff, highCoeff = highShelfCoeff;
        const float attack = envelopeAttackCoeff, release = envelopeReleaseCoeff;
        float ducks[chunkCapacity];
        float loudest = 0.0f;   // input and wet: what tells a resting engine that something is still there

        for (size_t u = 0; u < count; ++u)
        {
            float wetL = c.wetLeft[u], wetR = c.wetRight[u];

            lowL  += (wetL - lowL) * lowCoeff;
            lowR  += (wetR - lowR) * lowCoeff;
            highL += (wetL - highL) * highCoeff;
            highR += (wetR - highR) * highCoeff;
            const float hpL = wetL - highL;
            const float hpR = wetR - highR;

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
            const float peak = std::max (std::fabs (c.inRight[u]), std::fabs (c.inLeft[u]));
            env += (peak - env) * (peak > env ? attack : release);
            loudest = std::max (loudest, std::max (peak, std::max (std::fabs (wetL), std::fabs (wetR))));
            ducks[u] = 1.0f - (env / (env + 0.08f)) * (c.clarity[u] * 0.85f);
        }

        lowShelfStateLeft = lowL;
        lowShelfStateRight = lowR;
        highShelfStateLeft = highL;
        highShelfStateRight = highR;
        envelope = env;
        chunkPeak = loudest;

        // The mix runs as vectors; the limiter only bends samples above its threshold, so it
        // runs sample by sample only in a chunk that has one.
        int loud = 0;
        for (size_t u = 0; u < count; ++u)
        {
            const float outL = (c.wetLeft[u] * c.wet[u]) * ducks[u] + c.inLeft[u] * c.dry[u];
            const float outR = (c.wetRight[u] * c.wet[u]) * ducks[u] + c.inRight[u] * c.dry[u];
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
