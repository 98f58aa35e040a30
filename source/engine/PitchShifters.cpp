// The harmonic layers: two-tap pitch shifters an octave up, a fifth up and an octave down on
// the tank's output, mixed by shimmer and harmony. Audio thread; prepare() and reset() run on
// the control thread.

#include "ReverbEngine.h"

#include "EngineMaths.h"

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

/** The two-tap crossfade shared by both shifter types: tap a at half a cycle, tap b at the phase. */
template <typename Shifter>
inline float shifterOutput (Shifter& s, float x) noexcept
{
    s.inputState += (x - s.inputState) * s.inputCoeff;
    if (std::fabs (s.inputState) < flushThreshold)
        s.inputState = 0.0f;

    s.buffer[s.writeIndex] = s.inputState;

    const double phi = s.phase;
    double phiB = phi + 0.5;
    if (phiB >= 1.0)
        phiB -= 1.0;

    const float w = crossfadeWeight (phi);
    const double window = (double) s.windowLength;
    const float a = readFractionalFrom (s.buffer, s.writeIndex, (1.0 - phiB) * window + 3.0) * (1.0f - w);
    const float b = readFractionalFrom (s.buffer, s.writeIndex, (1.0 - phi) * window + 3.0) * w;

    if (++s.writeIndex == s.buffer.size())
        s.writeIndex = 0;

    return a + b;
}

/**
    Where one layer's two taps land over a chunk, and how they are weighted. The left and right
    shifters of a layer are prepared, reset and stepped together, so they share the window, the
    phase and the write position, and the taps only depend on the phase: this is worked out once
    for the pair and for the whole chunk, in plain loops the compiler can put in vectors.
*/
struct ShifterGeometry
{
    static constexpr int capacity = 64;
    int32_t slotsA[capacity], slotsB[capacity];
    float fracsA[capacity], fracsB[capacity], fades[capacity];
};

/** Fills g for n samples from the shifter's phase and write position; returns the phase after them. */
template <typename Shifter>
double layOutTaps (const Shifter& s, double increment, int n, ShifterGeometry& g) noexcept
{
    const auto len = (int32_t) s.buffer.size();
    const auto lenD = (double) len;
    const double window = (double) s.windowLength;
    const auto w0 = (int32_t) s.writeIndex;

    double phases[ShifterGeometry::capacity], phasesB[ShifterGeometry::capacity];
    double phase = s.phase;
    for (int i = 0; i < n; ++i)
    {
        phases[i] = phase;
        double phiB = phase + 0.5;
        if (phiB >= 1.0)
            phiB -= 1.0;
        phasesB[i] = phiB;

        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;
        if (phase < 0.0)
            phase += 1.0;
    }

    for (int i = 0; i < n; ++i)
    {
        const int32_t wi = w0 + i >= len ? w0 + i - len : w0 + i;
        const auto wd = (double) wi;

        // Tap a half a cycle on, tap b at the phase.
        g.slotsA[i] = landingSlot (positionBehind (wd, (1.0 - phasesB[i]) * window + 3.0, lenD), len, g.fracsA[i]);
        g.slotsB[i] = landingSlot (positionBehind (wd, (1.0 - phases[i]) * window + 3.0, lenD), len, g.fracsB[i]);
    }

    for (int i = 0; i < n; ++i)
        g.fades[i] = crossfadeWeight (phases[i]);

    return phase;
}

/** One channel's crossfaded output at sample i of the chunk: tap a fading out, tap b fading in. */
inline float crossfadeTaps (const float* b, const ShifterGeometry& g, int i, int32_t len) noexcept
{
    const int32_t a0 = g.slotsA[i], b0 = g.slotsB[i];
    const int32_t a1 = a0 + 1 == len ? 0 : a0 + 1;
    const int32_t b1 = b0 + 1 == len ? 0 : b0 + 1;
    const float fadeIn = g.fades[i];
    const float fadeOut = 1.0f - fadeIn;
    const float tapA = (b[a0] + (b[a1] - b[a0]) * g.fracsA[i]) * fadeOut;
    const float tapB = (b[b0] + (b[b1] - b[b0]) * g.fracsB[i]) * fadeIn;
    return tapA + tapB;
}

/** The shifters' input low-pass, flushed below the threshold like every state in the engine. */
inline float lowPassInput (float& state, float x, float coeff) noexcept
{
    state += (x - state) * coeff;
    if (std::fabs (state) < flushThreshold)
        state = 0.0f;
    return state;
}

/**
    Runs the left and right shifters of one layer over n samples (n at most 64): the same
    arithmetic as step() on each. A read is never nearer than 3 samples, so after this
    sample's write every read lands on a slot already written. increment is the phase step.
*/
template <typename Shifter>
void runShifterPair (Shifter& l, Shifter& r, double increment,
                     const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
{
    ShifterGeometry g;
    const double phase = layOutTaps (l, increment, n, g);

    float* const bl = l.buffer.data();
    float* const br = r.buffer.data();
    const auto len = (int32_t) l.buffer.size();
    const float coeff = l.inputCoeff;
    float stateL = l.inputState, stateR = r.inputState;
    auto w = (int32_t) l.writeIndex;

    for (int i = 0; i < n; ++i)
    {
        bl[w] = lowPassInput (stateL, inLeft[i], coeff);
        br[w] = lowPassInput (stateR, inRight[i], coeff);
        if (++w == len)
            w = 0;

        outLeft[i] = crossfadeTaps (bl, g, i, len);
        outRight[i] = crossfadeTaps (br, g, i, len);
    }

    l.inputState = stateL;
    r.inputState = stateR;
    l.writeIndex = r.writeIndex = (size_t) w;
    l.phase = r.phase = phase;
}

/** True when two shifters were prepared alike and have taken the same input: their filters and buffers match. */
inline bool sameInputHistory (const ReverbEngine::PitchShifter& x, const ReverbEngine::PitchShifter& y) noexcept
{
    return x.buffer.size() == y.buffer.size() && x.writeIndex == y.writeIndex
        && x.inputCoeff == y.inputCoeff && x.inputState == y.inputState;
}

/**
    Runs two layers of pitch shifters that share their input (the fifth up and the octave
    down): with the same window, the same filter and the same input, their filters and buffers
    hold the same values sample for sample, so the filter runs once and both layers read the
    first layer's buffers. The second layer's buffers are still written, so its state stays
    what it would be on its own.
*/
inline void runShifterTwins (ReverbEngine::PitchShifter& firstL, ReverbEngine::PitchShifter& firstR,
                             ReverbEngine::PitchShifter& secondL, ReverbEngine::PitchShifter& secondR,
                             const float* inLeft, const float* inRight,
                             float* firstOutL, float* firstOutR, float* secondOutL, float* secondOutR, int n) noexcept
{
    ShifterGeometry first, second;
    const double firstPhase = layOutTaps (firstL, firstL.phaseIncrement, n, first);
    const double secondPhase = layOutTaps (secondL, secondL.phaseIncrement, n, second);

    float* const bl = firstL.buffer.data();
    float* const br = firstR.buffer.data();
    float* const copyL = secondL.buffer.data();
    float* const copyR = secondR.buffer.data();
    const auto len = (int32_t) firstL.buffer.size();
    const float coeff = firstL.inputCoeff;
    float stateL = firstL.inputState, stateR = firstR.inputState;
    auto w = (int32_t) firstL.writeIndex;

    for (int i = 0; i < n; ++i)
    {
        bl[w] = copyL[w] = lowPassInput (stateL, inLeft[i], coeff);
        br[w] = copyR[w] = lowPassInput (stateR, inRight[i], coeff);
        if (++w == len)
            w = 0;

        firstOutL[i] = crossfadeTaps (bl, first, i, len);
        firstOutR[i] = crossfadeTaps (br, first, i, len);
        secondOutL[i] = crossfadeTaps (bl, second, i, len);
        secondOutR[i] = crossfadeTaps (br, second, i, len);
    }

    firstL.inputState = secondL.inputState = stateL;
    firstR.inputState = secondR.inputState = stateR;
    firstL.writeIndex = firstR.writeIndex = secondL.writeIndex = secondR.writeIndex = (size_t) w;
    firstL.phase = firstR.phase = firstPhase;
    secondL.phase = secondR.phase = secondPhase;
}

template <typename Shifter>
inline void clearShifter (Shifter& s) noexcept
{
    std::fill (s.buffer.begin(), s.buffer.end(), 0.0f);
    s.writeIndex = 0;
    s.phase = 0.0;
    s.inputState = 0.0f;
}

/** Shared preparation: window of windowSeconds (at least 16 samples), buffer window + 8, input low-pass. */
template <typename Shifter>
inline void prepareShifter (Shifter& s, double fs, double windowSeconds, double cutoffCap)
{
    s.windowLength = std::max ((int32_t) (fs * windowSeconds), (int32_t) 16);
    s.buffer.assign ((size_t) s.windowLength + 8, 0.0f);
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
    return readFractionalFrom (buffer, writeIndex, delay);
}

float ReverbEngine::OctaveShifter::step (float x) noexcept
{
    const float out = shifterOutput (*this, x);
    phase += 1.0 / (double) windowLength;
    if (phase >= 1.0)
        phase -= 1.0;
    return out;
}

void ReverbEngine::PitchShifter::prepare (double fs, double ratio)
{
    prepareShifter (*this, fs, 0.085, 6500.0);
    phaseIncrement = (ratio - 1.0) / (double) windowLength;
}

void ReverbEngine::PitchShifter::reset() noexcept { clearShifter (*this); }

float ReverbEngine::PitchShifter::readFractional (double delay) const noexcept
{
    return readFractionalFrom (buffer, writeIndex, delay);
}

float ReverbEngine::PitchShifter::step (float x) noexcept
{
    const float out = shifterOutput (*this, x);
    phase += phaseIncrement;
    if (phase >= 1.0)
        phase -= 1.0;
    if (phase < 0.0)
        phase += 1.0;
    return out;
}

//==============================================================================
void ReverbEngine::processLayers (int n) noexcept
{
    auto& c = scratch;
    runShifterPair (octaveUpLeft, octaveUpRight, 1.0 / (double) octaveUpLeft.windowLength,
                    c.left.data(), c.right.data(), c.octaveLeft.data(), c.octaveRight.data(), n);

    if (sameInputHistory (fifthUpLeft, octaveDownLeft) && sameInputHistory (fifthUpRight, octaveDownRight))
    {
        runShifterTwins (fifthUpLeft, fifthUpRight, octaveDownLeft, octaveDownRight, c.left.data(), c.right.data(),
                         c.fifthLeft.data(), c.fifthRight.data(), c.downLeft.data(), c.downRight.data(), n);
    }
    else
    {
        runShifterPair (fifthUpLeft, fifthUpRight, fifthUpLeft.phaseIncrement,
                        c.left.data(), c.right.data(), c.fifthLeft.data(), c.fifthRight.data(), n);
        runShifterPair (octaveDownLeft, octaveDownRight, octaveDownLeft.phaseIncrement,
                        c.left.data(), c.right.data(), c.downLeft.data(), c.downRight.data(), n);
    }

    for (size_t u = 0; u < (size_t) n; ++u)
    {
        const float shimmerGain = c.shimmer[u] * 0.85f;
        c.layerLeft[u]  = (c.fifthLeft[u] * 0.48f + c.downLeft[u] * 0.22f) * c.harmony[u] + (c.octaveLeft[u] * shimmerGain + c.left[u]);
        c.layerRight[u] = (c.fifthRight[u] * 0.48f + c.downRight[u] * 0.22f) * c.harmony[u] + (c.octaveRight[u] * shimmerGain + c.right[u]);
    }
}
