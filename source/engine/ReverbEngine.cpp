#include "ReverbEngine.h"

#include "ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float flushThreshold = 1e-20f;

// Tank line lengths in milliseconds, single-precision constants widened to double when sized.
constexpr float tankLineMs[8] = { 31.1f, 37.7f, 41.9f, 47.3f, 53.3f, 59.9f, 67.7f, 73.1f };

constexpr float swellTapGains[8] = { 0.055f, 0.1f, 0.17f, 0.25f, 0.31f, 0.35f, 0.29f, 0.2f };

// Four floats in one SSE register; GCC and Clang lower the arithmetic to SSE2 on x86-64.
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = int32_t __attribute__ ((vector_size (16)));

/** Lanes smaller in magnitude than the flush threshold become exactly 0. */
inline Float4 flushTiny (Float4 x) noexcept
{
    const Int4 tiny = (x < flushThreshold) & (x > -flushThreshold);
    return (Float4) ((Int4) x & ~tiny);
}

// Taylor series of cos y and sin y to y^12 and y^13, for |y| <= pi/2 (errors below 7e-9 and 7e-10).
inline double cosineNearZero (double y2) noexcept
{
    return 1.0 + y2 * (-1.0 / 2.0 + y2 * (1.0 / 24.0 + y2 * (-1.0 / 720.0 + y2 * (1.0 / 40320.0
           + y2 * (-1.0 / 3628800.0 + y2 * (1.0 / 479001600.0))))));
}

inline double sineNearZero (double y, double y2) noexcept
{
    return y * (1.0 + y2 * (-1.0 / 6.0 + y2 * (1.0 / 120.0 + y2 * (-1.0 / 5040.0 + y2 * (1.0 / 362880.0
           + y2 * (-1.0 / 39916800.0 + y2 * (1.0 / 6227020800.0)))))));
}

/**
    sin and cos of 2 pi x for a phase x in [0, 1], good to about 2e-8. With t = x - 1/2 and
    y = pi t in [-pi/2, pi/2]: sin 2 pi x = -sin 2y = -2 sin y cos y, cos 2 pi x = -cos 2y =
    2 sin^2 y - 1. Neither a branch nor a table read, so a loop of these runs as vectors.
*/
inline void sinCosCycles (double x, double& sine, double& cosine) noexcept
{
    const double y = 3.141592653589793 * (x - 0.5);
    const double y2 = y * y;
    const double s = sineNearZero (y, y2);
    const double c = cosineNearZero (y2);
    sine = -2.0 * s * c;
    cosine = 2.0 * s * s - 1.0;
}

/**
    The shifters' crossfade weight 0.5 - 0.5 cos(2 pi x) for a phase x in [0, 1], written as
    cos^2(pi t) with t = x - 1/2 in [-1/2, 1/2]; good to 1e-9.
*/
inline float crossfadeWeight (double x) noexcept
{
    const double y = 3.141592653589793 * (x - 0.5);
    const double c = cosineNearZero (y * y);
    return (float) (c * c);
}

/** Limits v to lo..hi; a NaN argument lands on hi rather than poisoning a glide. */
inline float clampParameter (float v, float lo, float hi) noexcept
{
    return std::fmax (lo, std::fmin (v, hi));
}

/** (int) truncation with the "at least 1 sample" rule of the delay lines. */
inline size_t lengthAtLeastOne (double samples)
{
    const auto n = (int) samples;
    return (size_t) std::max (n, 1);
}

/** Where a fractional read lands: the slot, the slot after it (wrapped) and the fraction between. */
struct Tap
{
    size_t index, next;
    float frac;
};

/**
    (write - delay) wrapped into 0..len. Both sides of the wrap are computed and one is
    picked, so a loop of these has no branch and runs as vectors.
*/
inline double positionBehind (double writeIndex, double delay, double len) noexcept
{
    const double raw = writeIndex - delay;
    const double wrapped = raw + len;
    return raw < 0.0 ? wrapped : raw;
}

/**
    The slot a read at position p (0..len) lands on, and in frac the fraction towards the
    next. Rounding in "write - delay + len" can land exactly on len, the same slot as 0; the
    fraction is taken first, so it is 0 there, not len. Signed conversions: one instruction
    each, where size_t needs a branch on x86-64.
*/
inline int32_t landingSlot (double p, int32_t len, float& frac) noexcept
{
    const auto whole = (int32_t) p;
    frac = (float) (p - (double) whole);
    return whole >= len ? whole - len : whole;
}

/** p is a position already wrapped into 0..len. */
inline Tap tapAt (double p, size_t len) noexcept
{
    float frac;
    const auto i = (size_t) landingSlot (p, (int32_t) len, frac);
    return { i, i + 1 == len ? 0 : i + 1, frac };
}

/** One all-pass diffuser stage over a run of slots: y = v - g x, store x + g y; x becomes y. */
inline void diffuseRun (float* __restrict slots, float* __restrict x, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
    {
        const float y = slots[i] - 0.65f * x[i];
        slots[i] = x[i] + 0.65f * y;
        x[i] = y;
    }
}

/** Linear interpolation p samples into a circular buffer; p is already wrapped into 0..len. */
inline float readInterpolated (const std::vector<float>& b, double p) noexcept
{
    const auto tap = tapAt (p, b.size());
    const float bi = b[tap.index];
    return bi + (b[tap.next] - bi) * tap.frac;
}

inline float readFractionalFrom (const std::vector<float>& buffer, size_t writeIndex, double delay) noexcept
{
    return readInterpolated (buffer, positionBehind ((double) (int64_t) writeIndex, delay, (double) (int64_t) buffer.size()));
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

constexpr float limiterThreshold = 0.95f;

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

inline float finiteOrZero (float x) noexcept
{
    // A broken upstream plug-in can hand us NaN or infinity; one such sample would
    // otherwise circulate in the tank forever.
    return std::isfinite (x) ? x : 0.0f;
}

/** |x| as its bit pattern: for magnitudes, integer order is float order; infinity and NaN lie above 0x7f800000. */
inline uint32_t magnitudeBits (float x) noexcept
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
inline bool silentInput (const float* x, int n, uint32_t limit) noexcept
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
void ReverbEngine::prepare (double fs)
{
    spaceSmoothed = lowSmoothed = highSmoothed = 0.0f;
    lowShelfStateLeft = lowShelfStateRight = highShelfStateLeft = highShelfStateRight = 0.0f;
    sampleRate = fs;

    lowShelfCoeff = (float) (1.0 - std::exp (-1570.79632675 / fs));
    highShelfCoeff = (float) (1.0 - std::exp (-21991.1485745 / fs));
    envelopeAttackCoeff = (float) (1.0 - std::exp (-1.0 / (0.008 * fs)));
    envelopeReleaseCoeff = (float) (1.0 - std::exp (-1.0 / (0.25 * fs)));
    freezeSmoothed = claritySmoothed = envelope = 0.0f;

    const double dcPole = std::exp (-2.0 * 3.141592653589793 * 5.0 / fs);
    dcBlockCoeff = (float) dcPole;
    dcBlockGain = (float) (0.5 * (1.0 + dcPole));
    dcBlockInputLeft = dcBlockInputRight = dcBlockOutputLeft = dcBlockOutputRight = 0.0f;
    glidesStartAtTargets = true;

    const auto motionLength = (size_t) (0.035 * fs) + 8;
    motionBufferLeft.assign (motionLength, 0.0f);
    motionBufferRight.assign (motionLength, 0.0f);
    motionWriteIndex = 0;
    motionPhase = 0.0;
    evolutionSmoothed = 0.0f;
    depthSmoothed = 0.35f;
    rateSmoothed = 0.28f;
    harmonySmoothed = 0.0f;

    const double fifthRatio = std::pow (2.0, 7.0 / 12.0);
    fifthUpLeft.prepare (fs, fifthRatio);
    fifthUpRight.prepare (fs, fifthRatio);
    octaveDownLeft.prepare (fs, 0.5);
    octaveDownRight.prepare (fs, 0.5);
    octaveUpLeft.prepare (fs);
    octaveUpRight.prepare (fs);

    shimmerSmoothed = veluneSmoothed = 0.0f;
    swellWriteIndex = 0;
    const auto swellLength = (size_t) (1.35 * fs) + 2;
    swellBufferLeft.assign (swellLength, 0.0f);
    swellBufferRight.assign (swellLength, 0.0f);
    for (int k = 0; k < 8; ++k)
        swellTapOffsets[(size_t) k] = (size_t) (fs * (0.11 + 0.15 * k));

    smoothingCoeff = (float) (1.0 - std::exp (-1.0 / (0.03 * fs)));

    // A chunk is written into the swell and motion buffers before they are read. A read
    // would see a sample from later in the chunk only if the buffer's slack beyond the
    // longest reading (0.19 s for the swell, 12 ms for the motion) were shorter than a chunk.
    const auto swellSlack = (int64_t) swellLength - (int64_t) swellTapOffsets[7];
    const auto motionSlack = (int64_t) motionLength - (int64_t) std::ceil (0.023 * fs) - 2;
    maxChunk = (int) std::clamp (std::min (swellSlack, motionSlack), (int64_t) 1, (int64_t) chunkCapacity);

    // Every buffer is rewritten within the swell buffer's length; a fresh engine holds nothing.
    quietSamplesToRest = (int64_t) swellLength + chunkCapacity;
    quietSamples = quietSamplesToRest;
    memoryQuiet = true;
    samplesRested = 0;

    // The damping and decay gains depend on the rate and the line lengths too.
    cachedTone = cachedDecay = cachedRate = std::numeric_limits<float>::quiet_NaN();

    auto freshLine = [] (DelayLine& line, double samples)
    {
        line.buffer.assign (lengthAtLeastOne (samples), 0.0f);
        line.writeIndex = 0;
        line.filterState = 0.0f;
    };

    for (size_t k = 0; k < 8; ++k)
        freshLine (tankLines[k], (double) tankLineMs[k] * fs * 0.001);

    for (size_t j = 0; j < 4; ++j)
    {
        freshLine (diffusersLeft[j], ((double) j * 0.0019 + 0.0031) * fs);
        freshLine (diffusersRight[j], ((double) j * 0.0021 + 0.0043) * fs);
    }
}

void ReverbEngine::reset() noexcept
{
    spaceSmoothed = lowSmoothed = highSmoothed = 0.0f;
    lowShelfStateLeft = lowShelfStateRight = highShelfStateLeft = highShelfStateRight = 0.0f;
    freezeSmoothed = claritySmoothed = envelope = 0.0f;
    dcBlockInputLeft = dcBlockInputRight = dcBlockOutputLeft = dcBlockOutputRight = 0.0f;
    glidesStartAtTargets = true;
    quietSamples = quietSamplesToRest;
    memoryQuiet = true;

    std::fill (motionBufferLeft.begin(), motionBufferLeft.end(), 0.0f);
    std::fill (motionBufferRight.begin(), motionBufferRight.end(), 0.0f);
    motionWriteIndex = 0;
    motionPhase = 0.0;

    std::fill (swellBufferLeft.begin(), swellBufferLeft.end(), 0.0f);
    std::fill (swellBufferRight.begin(), swellBufferRight.end(), 0.0f);
    swellWriteIndex = 0;

    fifthUpLeft.reset();
    fifthUpRight.reset();
    octaveDownLeft.reset();
    octaveDownRight.reset();
    octaveUpLeft.reset();
    octaveUpRight.reset();

    auto clearLine = [] (DelayLine& line)
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writeIndex = 0;
        line.filterState = 0.0f;
    };

    for (auto& line : tankLines)      clearLine (line);
    for (auto& line : diffusersLeft)  clearLine (line);
    for (auto& line : diffusersRight) clearLine (line);
}

//==============================================================================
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

void ReverbEngine::processTank (int n) noexcept
{
    auto& c = scratch;

    // The diffusers are feed-forward in series, so each stage can run over the whole chunk in
    // turn, in place. Within a run without a wrap every slot is read and written once, so the
    // loop runs four samples to a vector.
    auto diffuseChunk = [n] (std::array<DelayLine, 4>& stages, float* out)
    {
        for (auto& line : stages)
        {
            const size_t len = line.buffer.size();
            size_t w = line.writeIndex;
            for (size_t done = 0; done < (size_t) n;)
            {
                const size_t run = std::min ((size_t) n - done, len - w);
                diffuseRun (line.buffer.data() + w, out + done, run);
                done += run;
                w += run;
                if (w == len)
                    w = 0;
            }
            line.writeIndex = w;
        }
    };
    // The wet path's 5 Hz high-pass: a recursion, so one channel after the other.
    auto blockDc = [n, gain = dcBlockGain, pole = dcBlockCoeff] (const float* in, float* out, float& lastInput, float& lastOutput)
    {
        float x1 = lastInput, y1 = lastOutput;
        for (int u = 0; u < n; ++u)
        {
            float y = gain * (in[u] - x1) + pole * y1;
            if (std::fabs (y) < flushThreshold)
                y = 0.0f;
            x1 = in[u];
            y1 = out[u] = y;
        }
        lastInput = x1;
        lastOutput = y1;
    };
    blockDc (c.inLeft.data(), c.left.data(), dcBlockInputLeft, dcBlockOutputLeft);
    blockDc (c.inRight.data(), c.right.data(), dcBlockInputRight, dcBlockOutputRight);
    diffuseChunk (diffusersLeft, c.left.data());
    diffuseChunk (diffusersRight, c.right.data());
    // The eight lines as eight lanes of two 4-wide vectors (SSE2 on any x86-64).
    float* buffers[8];
    size_t lengths[8], writes[8];
    for (size_t k = 0; k < 8; ++k)
    {
        buffers[k] = tankLines[k].buffer.data();
        lengths[k] = tankLines[k].buffer.size();
        writes[k] = tankLines[k].writeIndex;
    }
    Float4 stateLo = { tankLines[0].filterState, tankLines[1].filterState, tankLines[2].filterState, tankLines[3].filterState };
    Float4 stateHi = { tankLines[4].filterState, tankLines[5].filterState, tankLines[6].filterState, tankLines[7].filterState };

    // The cached coefficients in locals: the compiler cannot keep members in registers across
    // the stores into the lines, which might point at them.
    float tone = cachedTone, decay = cachedDecay, damping = cachedDampingCoeff;
    auto gains = cachedDecayGains;
    Float4 gainLo = { gains[0], gains[1], gains[2], gains[3] };
    Float4 gainHi = { gains[4], gains[5], gains[6], gains[7] };
    const auto fs = (float) sampleRate;

    for (int i = 0; i < n;)
    {
        // A run of samples in which no line wraps: plain offsets from eight base pointers.
        size_t run = (size_t) (n - i);
        for (size_t k = 0; k < 8; ++k)
            run = std::min (run, lengths[k] - writes[k]);

        float* p[8];
        for (size_t k = 0; k < 8; ++k)
            p[k] = buffers[k] + writes[k];

        for (size_t j = 0; j < run; ++j)
        {
            const auto u = (size_t) i + j;

            // One-pole damping from 700 Hz (tone 0) to 11.2 kHz (tone 1).
            if (c.tone[u] != tone)
            {
                tone = c.tone[u];
                damping = 1.0f - std::exp ((tone * 10500.0f + 700.0f) * (-6.2831855f) / fs);
            }

            // -6.9077554 is ln(0.001): a pass through line k loses 60 N_k / (fs decay) dB.
            if (c.decay[u] != decay)
            {
                decay = c.decay[u];
                for (size_t k = 0; k < 8; ++k)
                    gains[k] = std::exp ((float) lengths[k] * (-6.9077554f) / (fs * decay));
                gainLo = Float4 { gains[0], gains[1], gains[2], gains[3] };
                gainHi = Float4 { gains[4], gains[5], gains[6], gains[7] };
            }

            const float d0 = p[0][j], d1 = p[1][j], d2 = p[2][j], d3 = p[3][j];
            const float d4 = p[4][j], d5 = p[5][j], d6 = p[6][j], d7 = p[7][j];

            // Householder reflection I - (2/8) J: subtract a quarter of the sum from every line.
            const float r = 0.25f * (d0 + d1 + d2 + d3 + d4 + d5 + d6 + d7);
            const Float4 mLo = Float4 { d0, d1, d2, d3 } - r;
            const Float4 mHi = Float4 { d4, d5, d6, d7 } - r;

            stateLo = flushTiny (stateLo + (mLo - stateLo) * damping);
            stateHi = flushTiny (stateHi + (mHi - stateHi) * damping);

            const float f = c.freeze[u];
            const float oneMinusF = 1.0f - f;
            const float hold = f * 0.999999f;

            // Odd lines take the left chain, even lines the right; the sign is + while bit 1 of k is clear.
            const float injectL = c.left[u] * 0.22f, injectR = c.right[u] * 0.22f;
            const Float4 injectLo = { injectR, injectL, -injectR, -injectL };

            const Float4 nextLo = oneMinusF * (gainLo * stateLo) + oneMinusF * injectLo + hold * mLo;
            const Float4 nextHi = oneMinusF * (gainHi * stateHi) + oneMinusF * injectLo + hold * mHi;

            p[0][j] = nextLo[0]; p[1][j] = nextLo[1]; p[2][j] = nextLo[2]; p[3][j] = nextLo[3];
            p[4][j] = nextHi[0]; p[5][j] = nextHi[1]; p[6][j] = nextHi[2]; p[7][j] = nextHi[3];

        c.left[u]  = 0.45f * (-d0 + d1 - d2 + d3 - d4 + d5 - d6 + d7);
            c.right[u] = 0.45f * (d0 + d1 - d2 - d3 + d4 + d5 - d6 - d7);
        }

        for (size_t k = 0; k < 8; ++k)
        {
            writes[k] += run;
            if (writes[k] == lengths[k])
                writes[k] = 0;
        }
        i += (int) run;
    }

    for (size_t k = 0; k < 8; ++k)
    {
        tankLines[k].writeIndex = writes[k];
        tankLines[k].filterState = k < 4 ? stateLo[k] : stateHi[k - 4];
    }
    cachedTone = tone;
    cachedDampingCoeff = damping;
    cachedDecay = decay;
    cachedDecayGains = gains;
}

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

namespace
{
/** Copies n samples into a circular buffer from index w on, wrapping once if needed. */
inline void writeRun (std::vector<float>& b, size_t w, const float* x, size_t n) noexcept
{
    const size_t first = std::min (n, b.size() - w);
    std::copy (x, x + first, b.begin() + (std::ptrdiff_t) w);
    std::copy (x + first, x + n, b.begin());
}
} // namespace

void ReverbEngine::processSwell (int n) noexcept
{
    auto& c = scratch;
    const auto count = (size_t) n;
    const size_t len = swellBufferLeft.size();

    // The chunk goes in first: a read would see a sample from later in the chunk only if the
    // buffer's slack beyond the furthest tap were shorter than a chunk.
    writeRun (swellBufferLeft, swellWriteIndex, c.layerLeft.data(), count);
    writeRun (swellBufferRight, swellWriteIndex, c.layerRight.data(), count);

    // (write + len - offset) mod len, without the division: every offset is below len.
    size_t positions[8];
    for (size_t k = 0; k < 8; ++k)
        positions[k] = swellWriteIndex >= swellTapOffsets[k] ? swellWriteIndex - swellTapOffsets[k]
                                                            : swellWriteIndex + len - swellTapOffsets[k];

    swellWriteIndex += count;
    if (swellWriteIndex >= len)
        swellWriteIndex -= len;

    const float* const bufferL = swellBufferLeft.data();
    const float* const bufferR = swellBufferRight.data();
    // Sums in local arrays, which the compiler knows no buffer pointer can reach.
    float sumL[chunkCapacity], sumR[chunkCapacity], crossL[chunkCapacity], crossR[chunkCapacity];

    for (size_t done = 0; done < count;)
    {
        // A run in which no tap wraps: sixteen plain streams, four samples to a vector.
        size_t run = count - done;
        for (size_t k = 0; k < 8; ++k)
            run = std::min (run, len - positions[k]);

        // Named pointers rather than an array of them, so the compiler sees sixteen streams.
        const float* const l0 = bufferL + positions[0]; const float* const r0 = bufferR + positions[0];
        const float* const l1 = bufferL + positions[1]; const float* const r1 = bufferR + positions[1];
        const float* const l2 = bufferL + positions[2]; const float* const r2 = bufferR + positions[2];
        const float* const l3 = bufferL + positions[3]; const float* const r3 = bufferR + positions[3];
        const float* const l4 = bufferL + positions[4]; const float* const r4 = bufferR + positions[4];
        const float* const l5 = bufferL + positions[5]; const float* const r5 = bufferR + positions[5];
        const float* const l6 = bufferL + positions[6]; const float* const r6 = bufferR + positions[6];
        const float* const l7 = bufferL + positions[7]; const float* const r7 = bufferR + positions[7];
        const float g0 = swellTapGains[0], g1 = swellTapGains[1], g2 = swellTapGains[2], g3 = swellTapGains[3];
        const float g4 = swellTapGains[4], g5 = swellTapGains[5], g6 = swellTapGains[6], g7 = swellTapGains[7];

        for (size_t j = 0; j < run; ++j)
        {
            const size_t u = done + j;

            // The eight taps summed in order, as a per-sample loop would.
            float swellL = 0.0f, swellR = 0.0f;
            swellL += g0 * l0[j]; swellL += g1 * l1[j]; swellL += g2 * l2[j]; swellL += g3 * l3[j];
            swellL += g4 * l4[j]; swellL += g5 * l5[j]; swellL += g6 * l6[j]; swellL += g7 * l7[j];
            swellR += g0 * r0[j]; swellR += g1 * r1[j]; swellR += g2 * r2[j]; swellR += g3 * r3[j];
            swellR += g4 * r4[j]; swellR += g5 * r5[j]; swellR += g6 * r6[j]; swellR += g7 * r7[j];

            sumL[u] = swellL;
            sumR[u] = swellR;

            // Space: the first three tap positions again, crossing the channels.
            crossL[u] = 0.24f * l0[j] + 0.16f * r1[j] + 0.1f * l2[j];
            crossR[u] = 0.24f * r0[j] + 0.16f * l1[j] + 0.1f * r2[j];
        }

        for (size_t k = 0; k < 8; ++k)
        {
            positions[k] += run;
            if (positions[k] == len)
                positions[k] = 0;
        }
        done += run;
    }

    for (size_t u = 0; u < count; ++u)
    {
        const float space = c.space[u];
        const float spaceL = space > 0.0f ? crossL[u] : 0.0f;
        const float spaceR = space > 0.0f ? crossR[u] : 0.0f;
        const float layerL = c.layerLeft[u], layerR = c.layerRight[u];
        c.wetLeft[u]  = (sumL[u] - layerL) * c.velune[u] + layerL + space * spaceL;
        c.wetRight[u] = (sumR[u] - layerR) * c.velune[u] + layerR + space * spaceR;
    }
}

void ReverbEngine::processMotion (int n) noexcept
{
    auto& c = scratch;
    const auto count = (size_t) n;
    const auto len = (int32_t) motionBufferLeft.size();
    const auto w0 = (int32_t) motionWriteIndex;

    // The buffers hold the wet signal before the blend; the chunk goes in first, and the
    // shortest reading (3 ms) reaches further back than a chunk.
    writeRun (motionBufferLeft, motionWriteIndex, c.wetLeft.data(), count);
    writeRun (motionBufferRight, motionWriteIndex, c.wetRight.data(), count);
    motionWriteIndex = (size_t) (w0 + n >= len ? w0 + n - len : w0 + n);

    // The oscillator runs whether or not the blend is on.
    double phases[chunkCapacity];
    bool blending = false;
    for (size_t u = 0; u < count; ++u)
    {
        phases[u] = motionPhase;
        blending = blending || (c.evolution[u] > 0.0f && c.depth[u] > 0.0f);

        if (c.rate[u] != cachedRate)
        {
            cachedRateStep = (double) c.rate[u] / sampleRate;
            cachedRate = c.rate[u];
        }
        motionPhase += cachedRateStep;
        if (motionPhase >= 1.0)
            motionPhase -= 1.0;
    }

    if (! blending)
        return;

    double sines[chunkCapacity], cosines[chunkCapacity];
    for (size_t u = 0; u < count; ++u)
        sinCosCycles (phases[u], sines[u], cosines[u]);

    // A 13 ms centre delay swung by up to 10 ms. The right reading a third of a cycle later,
    // the blend a sixth; both from the sine and cosine at the phase: sin(a + b) = sin a cos b + cos a sin b.
    const double base = sampleRate * 0.013;
    const auto lenD = (double) len;
    int32_t slotsL[chunkCapacity], slotsR[chunkCapacity];
    float fracsL[chunkCapacity], fracsR[chunkCapacity], blends[chunkCapacity];
    for (size_t u = 0; u < count; ++u)
    {
        const int32_t wi = w0 + (int32_t) u >= len ? w0 + (int32_t) u - len : w0 + (int32_t) u;
        const auto wd = (double) wi;
        const double excursion = sampleRate * 0.01 * (double) c.depth[u];
        const double sineThirdOn = -0.5 * sines[u] + 0.8660254037844386 * cosines[u];
        const double sineSixthOn = 0.5 * sines[u] + 0.8660254037844386 * cosines[u];

        slotsL[u] = landingSlot (positionBehind (wd, excursion * sines[u] + base, lenD), len, fracsL[u]);
        slotsR[u] = landingSlot (positionBehind (wd, base + excursion * sineThirdOn, lenD), len, fracsR[u]);

        const float e = c.evolution[u] * c.depth[u];
        blends[u] = (float) (sineSixthOn + 1.0) * (e * 0.12f);
    }

    const float* const bl = motionBufferLeft.data();
    const float* const br = motionBufferRight.data();
    for (size_t u = 0; u < count; ++u)
    {
        if (! (c.evolution[u] > 0.0f && c.depth[u] > 0.0f))
            continue;

        const int32_t l0 = slotsL[u], r0 = slotsR[u];
        const int32_t l1 = l0 + 1 == len ? 0 : l0 + 1;
        const int32_t r1 = r0 + 1 == len ? 0 : r0 + 1;
        const float mL = bl[l0] + (bl[l1] - bl[l0]) * fracsL[u];
        const float mR = br[r0] + (br[r1] - br[r0]) * fracsR[u];

        const float e = c.evolution[u] * c.depth[u];
        const float x = blends[u];
        const float cL = mL + (mR - mL) * x;
        const float cR = mR + (mL - mR) * x;
        c.wetLeft[u] += e * (cL - c.wetLeft[u]);
        c.wetRight[u] += e * (cR - c.wetRight[u]);
    }
}

void ReverbEngine::processOutput (float* left, float* right, int n) noexcept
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
}

void ReverbEngine::processChunk (float* left, float* right, int n, const Targets& targets) noexcept
{
    glideAndTakeInput (left, right, n, targets);
    processTank (n);
    processLayers (n);
    processSwell (n);
    processMotion (n);
    processOutput (left, right, n);

    if (chunkPeak < restThreshold && envelope < restThreshold)
    {
        quietSamples += n;
    }
    else
    {
        quietSamples = 0;
        memoryQuiet = false;
    }
}

bool ReverbEngine::canRest (const float* left, const float* right, int n, const Targets& targets) const noexcept
{
    constexpr auto freeze = (size_t) velunara::parameterIndex ("freeze");
    if (quietSamples < quietSamplesToRest || targets[freeze] != 0.0f)   // freeze holds whatever is there
        return false;

    const uint32_t limit = magnitudeBits (restThreshold);
    return silentInput (left, n, limit) && silentInput (right, n, limit);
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
    auto dryOnly = [] (float x, float dry) { return (magnitudeBits (x) < infinityBits ? x : 0.0f) * dry; };

    if (glidesSettled (t))
    {
        const float dry = drySmoothed;
        for (int u = 0; u < n; ++u)
        {
            left[u] = dryOnly (left[u], dry);
            right[u] = dryOnly (right[u], dry);
        }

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
        float values[std::tuple_size_v<Targets>];
        for (size_t g = 0; g < smoothed.size(); ++g)
            values[g] = *smoothed[g];

        for (int u = 0; u < n; ++u)
        {
            for (size_t g = 0; g < smoothed.size(); ++g)
                values[g] += k * (t[g] - values[g]);
            left[u] = dryOnly (left[u], values[0]);
            right[u] = dryOnly (right[u], values[0]);

            if (values[9] != cachedRate)
            {
                cachedRateStep = (double) values[9] / sampleRate;
                cachedRate = values[9];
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
        l.writeIndex = r.writeIndex = positionAfter (l.writeIndex, n, l.buffer.size());
        l.phase = r.phase = phaseAfter (l.phase, increment, n);
    };
    movePair (octaveUpLeft, octaveUpRight, 1.0 / (double) octaveUpLeft.windowLength);
    movePair (fifthUpLeft, fifthUpRight, fifthUpLeft.phaseIncrement);
    movePair (octaveDownLeft, octaveDownRight, octaveDownLeft.phaseIncrement);

    swellWriteIndex = positionAfter (swellWriteIndex, n, swellBufferLeft.size());
    motionWriteIndex = positionAfter (motionWriteIndex, n, motionBufferLeft.size());
    samplesRested += (uint64_t) n;
}

//==============================================================================
void ReverbEngine::process (float* left, float* right, int numSamples,
                            float dry, float wet, float decay, float tone, float shimmer,
                            float velune, float harmony, float evolution, float depth, float rate,
                            float freeze, float clarity, float space, float low, float high) noexcept
{
    if (numSamples < 1)
        return;

    // Each value limited to its parameter's range.
    static_assert (velunara::parameterTable.size() == std::tuple_size_v<Targets>);
    const float values[] = { dry, wet, decay, tone, shimmer, velune, harmony, evolution, depth, rate,
                             freeze, clarity, space, low, high };
    Targets targets;
    for (size_t i = 0; i < targets.size(); ++i)
        targets[i] = clampParameter (values[i], velunara::parameterTable[i].minimum, velunara::parameterTable[i].maximum);

    if (glidesStartAtTargets)
    {
        const auto smoothed = smoothedValues();
        for (size_t i = 0; i < targets.size(); ++i)
            *smoothed[i] = targets[i];
        glidesStartAtTargets = false;
    }

    if (canRest (left, right, numSamples, targets))
    {
        // The cheap signs said quiet; one look at the whole memory confirms it once per silence.
        if (! memoryQuiet && ! (memoryQuiet = memoryIsQuiet()))
            quietSamples = 0;

        if (memoryQuiet)
        {
            rest (left, right, numSamples, targets);
            return;
        }
    }

    for (int start = 0; start < numSamples;)
    {
        const int n = std::min (maxChunk, numSamples - start);
        processChunk (left + start, right + start, n, targets);
        start += n;
    }
}
