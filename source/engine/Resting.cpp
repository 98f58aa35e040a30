// Resting: when a silent block may skip the stages, and how a resting engine moves its
// positions, phases and glides on as processing would. Audio thread.

#include "ReverbEngine.h"

#include "InstructionSets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using velunara::engine::runOn;

/** |x| as its bit pattern: for magnitudes, integer order is float order; infinity and NaN lie above 0x7f800000. */
VELUNARA_STAGE inline uint32_t magnitudeBits (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits & 0x7fffffffu;
}

constexpr uint32_t infinityBits = 0x7f800000u;

/** The largest magnitude in a run of samples, as bits; integer maxima run as vectors where float ones may not. */
inline uint32_t largestMagnitudeBits (const float* x, size_t n) noexcept
{
    uint32_t largest = 0;
    for (size_t i = 0; i < n; ++i)
        largest = std::max (largest, magnitudeBits (x[i]));
    return largest;
}

/** True when no sample of a block reaches limit in magnitude; infinity and NaN count as silence, as the engine takes them. */
VELUNARA_STAGE inline bool silentInput (const float* x, int n, uint32_t limit) noexcept
{
    // limit <= bits < infinity in one unsigned comparison, so the loop runs as vectors.
    uint32_t loud = 0;
    for (int i = 0; i < n; ++i)
        loud |= (uint32_t) (magnitudeBits (x[i]) - limit < infinityBits - limit);
    return loud == 0;
}

/** A phase in cycles moved on by steps samples of step each, wrapped into 0..1. */
inline double phaseAfter (double phase, double step, int steps) noexcept
{
    double p = phase + (double) steps * step;
    p -= std::floor (p);
    return p >= 1.0 ? p - 1.0 : p;
}

/** A circular buffer's position moved on by n samples. */
inline size_t positionAfter (size_t position, int n, size_t length) noexcept
{
    // A division only when the block is longer than the buffer (short diffusers, long blocks).
    const size_t p = position + (size_t) n;
    return p < length ? p : (size_t) n < length ? p - length : p % length;
}
} // namespace

bool ReverbEngine::canRest (const float* left, const float* right, int n, const Targets& targets) const noexcept
{
    if (quietSamples < quietSamplesToRest || targets[velunara::param::freeze] != 0.0f)   // freeze holds whatever is there
        return false;

    // Every silent block of a resting engine looks at all of its input: in the widest build.
    const uint32_t limit = magnitudeBits (restThreshold);
    bool silent = false;
    runOn (instructionSet, [&] (auto) VELUNARA_STAGE { silent = silentInput (left, n, limit) && silentInput (right, n, limit); });
    return silent;
}

bool ReverbEngine::memoryIsQuiet() const noexcept
{
    const uint32_t limit = magnitudeBits (restThreshold);
    auto quiet = [limit] (const std::vector<float>& b) { return largestMagnitudeBits (b.data(), b.size()) < limit; };
    auto small = [limit] (float x) { return magnitudeBits (x) < limit; };

    for (const auto& line : tankLines)
        if (! quiet (line.buffer) || ! small (line.filterState))
            return false;
    for (size_t j = 0; j < 4; ++j)
        if (! quiet (diffusersLeft[j].buffer) || ! quiet (diffusersRight[j].buffer))
            return false;
    if (! quiet (octaveUpLeft.buffer) || ! quiet (octaveUpRight.buffer) || ! small (octaveUpLeft.inputState) || ! small (octaveUpRight.inputState))
        return false;
    for (const auto* s : { &fifthUpLeft, &fifthUpRight, &octaveDownLeft, &octaveDownRight })
        if (! quiet (s->buffer) || ! small (s->inputState))
            return false;

    return quiet (swellBufferLeft) && quiet (swellBufferRight) && quiet (motionBufferLeft) && quiet (motionBufferRight)
        && small (lowShelfStateLeft) && small (lowShelfStateRight) && small (highShelfStateLeft) && small (highShelfStateRight)
        && small (envelope) && small (dcBlockInputLeft) && small (dcBlockInputRight)
        && small (dcBlockOutputLeft) && small (dcBlockOutputRight);
}

void ReverbEngine::rest (float* left, float* right, int n, const Targets& t) noexcept
{
    // The dry term of the mix alone: with the wet signal at nothing, processing gives
    // inL * dry, which the limiter leaves alone at these levels.
    const float k = smoothingCoeff;
    const auto smoothed = smoothedValues();
    auto dryOnly = [] (float x, float dry) VELUNARA_STAGE { return (magnitudeBits (x) < infinityBits ? x : 0.0f) * dry; };

    if (glidesSettled (t))
    {
        const float dry = drySmoothed;
        runOn (instructionSet, [&] (auto) VELUNARA_STAGE
        {
            for (int u = 0; u < n; ++u)
            {
                left[u] = dryOnly (left[u], dry);
                right[u] = dryOnly (right[u], dry);
            }
        });

        if (rateSmoothed != cachedRate)
        {
            cachedRateStep = (double) rateSmoothed / sampleRate;
            cachedRate = rateSmoothed;
        }
        motionPhase = phaseAfter (motionPhase, cachedRateStep, n);
    }
    else
    {
        // While a glide moves, sample by sample as processing runs it, the oscillator with it.
        namespace param = velunara::param;
        Targets values;
        for (size_t g = 0; g < smoothed.size(); ++g)
            values[g] = *smoothed[g];

        for (int u = 0; u < n; ++u)
        {
            for (size_t g = 0; g < smoothed.size(); ++g)
                values[g] += k * (t[g] - values[g]);
            left[u] = dryOnly (left[u], values[param::dry]);
            right[u] = dryOnly (right[u], values[param::dry]);

            if (values[param::rate] != cachedRate)
            {
                cachedRateStep = (double) values[param::rate] / sampleRate;
                cachedRate = values[param::rate];
            }
            motionPhase += cachedRateStep;
            if (motionPhase >= 1.0)
                motionPhase -= 1.0;
        }

        for (size_t g = 0; g < smoothed.size(); ++g)
            *smoothed[g] = values[g];
    }

    // Positions and shifter phases move on as if the silence had gone through.
    for (auto& line : tankLines)
        line.writeIndex = positionAfter (line.writeIndex, n, line.buffer.size());
    for (size_t j = 0; j < 4; ++j)
    {
        diffusersLeft[j].writeIndex = positionAfter (diffusersLeft[j].writeIndex, n, diffusersLeft[j].buffer.size());
        diffusersRight[j].writeIndex = positionAfter (diffusersRight[j].writeIndex, n, diffusersRight[j].buffer.size());
    }

    auto movePair = [n] (auto& l, auto& r, double increment)
    {
        l.writeIndex = r.writeIndex = positionAfter (l.writeIndex, n, l.length());
        l.phase = r.phase = phaseAfter (l.phase, increment, n);
    };
    movePair (octaveUpLeft, octaveUpRight, 1.0 / (double) octaveUpLeft.windowLength);
    movePair (fifthUpLeft, fifthUpRight, fifthUpLeft.phaseIncrement);
    movePair (octaveDownLeft, octaveDownRight, octaveDownLeft.phaseIncrement);

    swellWriteIndex = positionAfter (swellWriteIndex, n, swellBufferLeft.size());
    motionWriteIndex = positionAfter (motionWriteIndex, n, motionBufferLeft.size());
    samplesRested += (uint64_t) n;
}
