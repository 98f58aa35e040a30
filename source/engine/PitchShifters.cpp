// The harmonic layers: two-tap pitch shifters an octave up, a fifth up and an octave down on
// the tank's output, mixed by shimmer and harmony. Their input low-passes run in the tank's
// sample loop and their phases in the first stage's. Audio thread; prepare() and reset() run
// on the control thread.

#include "ReverbEngine.h"

#include "EngineMaths.h"
#include "InstructionSets.h"

#include <algorithm>
#include <cmath>

using namespace velunara::engine;

namespace
{
/**
    The shifters' crossfade weight 0.5 - 0.5 cos(2 pi x) for a phase x in [0, 1], written as
    cos^2(pi t) with t = x - 1/2 in [-1/2, 1/2]; good to 1e-9.
*/
inline float crossfadeWeight (double x) noexcept
{
    const double y = pi * (x - 0.5);
    const double c = cosineNearZero (y * y);
    return (float) (c * c);
}

/**
    Where one layer's two taps land over a chunk, and how they are weighted. The left and right
    shifters of a layer are prepared, reset and stepped together, so they share the window, the
    phase and the write position, and the taps only depend on the phase: this is worked out once
    for the pair and for the whole chunk, in plain loops the compiler can put in vectors.
*/
struct ShifterGeometry
{
    static constexpr int capacity = 128;
    int32_t slotsA[capacity], slotsB[capacity];
    float fracsA[capacity], fracsB[capacity], fades[capacity];
};

/** Fills g for n samples from the phase at each sample and the write position at the first. */
VELUNARA_STAGE inline void layOutTaps (const double* phases, int32_t len, int32_t windowLength, int32_t w0, int n, ShifterGeometry& g) noexcept
{
    const auto lenD = (double) len;
    const auto window = (double) windowLength;

    for (int i = 0; i < n; ++i)
    {
        const int32_t wi = w0 + i >= len ? w0 + i - len : w0 + i;
        const auto wd = (double) wi;
        double phiB = phases[i] + 0.5;
        if (phiB >= 1.0)
            phiB -= 1.0;

        // Tap a half a cycle on, tap b at the phase.
        g.slotsA[i] = landingSlot (positionBehind (wd, (1.0 - phiB) * window + 3.0, lenD), len, g.fracsA[i]);
        g.slotsB[i] = landingSlot (positionBehind (wd, (1.0 - phases[i]) * window + 3.0, lenD), len, g.fracsB[i]);
    }

    for (int i = 0; i < n; ++i)
        g.fades[i] = crossfadeWeight (phases[i]);
}

/** One channel's crossfaded output at sample i of the chunk: tap a fading out, tap b fading in. */
inline float crossfadeTaps (const float* b, const ShifterGeometry& g, int i) noexcept
{
    const int32_t a0 = g.slotsA[i], b0 = g.slotsB[i];
    const float fadeIn = g.fades[i];
    const float fadeOut = 1.0f - fadeIn;
    const float tapA = (b[a0] + (b[a0 + 1] - b[a0]) * g.fracsA[i]) * fadeOut;
    const float tapB = (b[b0] + (b[b0 + 1] - b[b0]) * g.fracsB[i]) * fadeIn;
    return tapA + tapB;
}

/** Four crossfaded outputs of one channel, samples i to i + 3 of the chunk: crossfadeTaps four lanes at a time. */
VELUNARA_STAGE inline Float4 crossfadeFourTaps (const float* b, const ShifterGeometry& g, int i) noexcept
{
    const Float4 fadeIn = loadLanes<Float4> (g.fades + i);
    const Float4 fadeOut = 1.0f - fadeIn;
    const Float4 tapA = readFourNeighbours (b, loadLanes<Int4> (g.slotsA + i), loadLanes<Float4> (g.fracsA + i)) * fadeOut;
    const Float4 tapB = readFourNeighbours (b, loadLanes<Int4> (g.slotsB + i), loadLanes<Float4> (g.fracsB + i)) * fadeIn;
    return tapA + tapB;
}

/**
    Writes one layer's filtered inputs into its left and right buffers and reads its shifted
    output, over n samples (at most a chunk). A sample's reads touch the slots 2 to window + 3
    behind the one it writes, and the slot after each (slot 0's copy past the end for the last);
    the circle holds window + 8 slots, so the four slots after the one written, which the next
    four samples write, are never among them. Four samples are written, then read as four lanes.
    A layer not heard is only written, and its output is 0.
*/
template <typename Shifter>
VELUNARA_STAGE inline void runLayer (Shifter& l, Shifter& r, const float* inLeft, const float* inRight, const double* phases,
                                     float* outLeft, float* outRight, int n, bool heard) noexcept
{
    const auto len = (int32_t) l.length();
    const auto w0 = (int32_t) l.writeIndex;
    float* const bl = l.buffer.data();
    float* const br = r.buffer.data();
    auto w = w0;

    auto write = [&] (int i)
    {
        bl[w] = inLeft[i];
        br[w] = inRight[i];
        if (w == 0)
        {
            bl[len] = inLeft[i];
            br[len] = inRight[i];
        }
        if (++w == len)
            w = 0;
    };

    // Four samples into slots w to w + 3 when they do not wrap: two stores of four floats.
    auto writeFour = [&] (int i)
    {
        if (w + 4 > len)
        {
            for (int k = i; k < i + 4; ++k)
                write (k);
            return;
        }
        storeLanes (bl + w, loadLanes<Float4> (inLeft + i));
        storeLanes (br + w, loadLanes<Float4> (inRight + i));
        if (w == 0)
        {
            bl[len] = inLeft[i];
            br[len] = inRight[i];
        }
        if ((w += 4) == len)
            w = 0;
    };

    // A layer whose gain is 0 all through the chunk is not heard: its buffers are filled all
    // the same, so that raising its gain brings in a layer that is already running.
    if (! heard)
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            writeFour (i);
        for (; i < n; ++i)
            write (i);
        std::fill_n (outLeft, n, 0.0f);
        std::fill_n (outRight, n, 0.0f);
        l.writeIndex = r.writeIndex = (size_t) w;
        return;
    }

    ShifterGeometry g;
    layOutTaps (phases, len, l.windowLength, w0, n, g);

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        writeFour (i);
        storeLanes (outLeft + i, crossfadeFourTaps (bl, g, i));
        storeLanes (outRight + i, crossfadeFourTaps (br, g, i));
    }
    for (; i < n; ++i)
    {
        write (i);
        outLeft[i] = crossfadeTaps (bl, g, i);
        outRight[i] = crossfadeTaps (br, g, i);
    }

    l.writeIndex = r.writeIndex = (size_t) w;
}

template <typename Shifter>
inline void clearShifter (Shifter& s) noexcept
{
    std::fill (s.buffer.begin(), s.buffer.end(), 0.0f);
    s.writeIndex = 0;
    s.phase = 0.0;
    s.inputState = 0.0f;
}

/** Shared preparation: window of windowSeconds (at least 16 samples), a circle of window + 8 slots and slot 0's copy, input low-pass. */
template <typename Shifter>
inline void prepareShifter (Shifter& s, double fs, double windowSeconds, double cutoffCap)
{
    s.windowLength = std::max ((int32_t) (fs * windowSeconds), (int32_t) 16);
    s.buffer.assign ((size_t) s.windowLength + 9, 0.0f);
    s.inputCoeff = (float) (1.0 - std::exp (-6.2831853 * std::min (0.2 * fs, cutoffCap) / fs));
    s.writeIndex = 0;
    s.phase = 0.0;
    s.inputState = 0.0f;
}
} // namespace

//==============================================================================
void ReverbEngine::OctaveShifter::prepare (double fs)
{
    prepareShifter (*this, fs, 0.065, 8500.0);
}

void ReverbEngine::OctaveShifter::reset() noexcept { clearShifter (*this); }

float ReverbEngine::OctaveShifter::readFractional (double delay) const noexcept
{
    return readFractionalFrom (buffer, length(), writeIndex, delay);
}

void ReverbEngine::PitchShifter::prepare (double fs, double ratio)
{
    prepareShifter (*this, fs, 0.085, 6500.0);
    phaseIncrement = (ratio - 1.0) / (double) windowLength;
}

void ReverbEngine::PitchShifter::reset() noexcept { clearShifter (*this); }

float ReverbEngine::PitchShifter::readFractional (double delay) const noexcept
{
    return readFractionalFrom (buffer, length(), writeIndex, delay);
}

//==============================================================================
void ReverbEngine::processLayers (int n) noexcept
{
    static_assert (ShifterGeometry::capacity == chunkCapacity);

    runOn (instructionSet, [&] (auto) VELUNARA_STAGE
    {
        auto& c = scratch;

        // The shifters' filtered inputs come from the tank's stage (DiffusionAndTank.cpp) and
        // their phases from the first (GlidesAndInput.cpp), where those recurrences overlap
        // others'. A layer is heard in the chunk unless its gain stays 0 all through it.
        const bool shimmerHeard = ! zeroThroughout (c.shimmer.data(), n), harmonyHeard = ! zeroThroughout (c.harmony.data(), n);
        runLayer (octaveUpLeft, octaveUpRight, c.octaveInLeft.data(), c.octaveInRight.data(), c.octavePhases.data(),
                  c.octaveLeft.data(), c.octaveRight.data(), n, shimmerHeard);
        runLayer (fifthUpLeft, fifthUpRight, c.pitchInLeft.data(), c.pitchInRight.data(), c.fifthPhases.data(),
                  c.fifthLeft.data(), c.fifthRight.data(), n, harmonyHeard);
        runLayer (octaveDownLeft, octaveDownRight, c.pitchInLeft.data(), c.pitchInRight.data(), c.downPhases.data(),
                  c.downLeft.data(), c.downRight.data(), n, harmonyHeard);

        for (size_t u = 0; u < (size_t) n; ++u)
        {
            const float shimmerGain = c.shimmer[u] * 0.85f;
            c.layerLeft[u]  = (c.fifthLeft[u] * 0.48f + c.downLeft[u] * 0.22f) * c.harmony[u] + (c.octaveLeft[u] * shimmerGain + c.left[u]);
            c.layerRight[u] = (c.fifthRight[u] * 0.48f + c.downRight[u] * 0.22f) * c.harmony[u] + (c.octaveRight[u] * shimmerGain + c.right[u]);
        }
    });
}
