/*
 * Stereo reverb that rewrites two float buffers in place, sample by sample. prepare sizes the
 * buffers and derives the coefficients from the sample rate, so it has to run before process;
 * reset silences the same buffers without resizing them. For each sample, process glides the
 * parameters, removes DC and calls processTank, processLayers and processSwellAndMotion in that
 * order, then applies the shelves, ducking, dry mix and limiter. The glided values are members
 * that the three stages read, so the glide step must come first. Nothing after the tank is fed
 * back into it, so the pitch layers do not recirculate.
 */
#include "ReferenceReverbEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;
// Recursive states smaller than this are set to zero, long before a decaying tail reaches the
// single-precision denormal range (below about 1.2e-38), where arithmetic can become very slow.
constexpr float flushThreshold = 1e-20f;

// Tank line lengths in milliseconds, single-precision constants widened to double when sized.
constexpr float tankLineMs[8] = { 31.1f, 37.7f, 41.9f, 47.3f, 53.3f, 59.9f, 67.7f, 73.1f };

// The gains rise to 0.35 at the sixth tap and then fall, so a sound swells in before it fades.
// They add up to 1.725, so a steady signal comes out louder than it went in when velune is at 1.
constexpr float swellTapGains[8] = { 0.055f, 0.1f, 0.17f, 0.25f, 0.31f, 0.35f, 0.29f, 0.2f };

/** Limits v to lo..hi; a NaN argument lands on hi rather than poisoning a glide. */
inline float clampParameter (float v, float lo, float hi) noexcept
{
    return std::fmax (lo, std::fmin (v, hi));
}

/** (int) truncation with the "at least 1 sample" rule of the delay lines. */
inline size_t lengthAtLeastOne (double samples)
{
    // Truncates rather than rounds: 31.1 ms at 44100 Hz is 1371.5 samples and gives 1371. The
    // floor of 1 matters because the lines access buffer[writeIndex] without checking for an empty
    // buffer.
    const auto n = (int) samples;
    return (size_t) std::max (n, 1);
}

/** One all-pass diffuser stage: y = v - g x, store x + g y. */
inline float diffuse (ReferenceReverbEngine::DelayLine& line, float x) noexcept
{
    // The slot at writeIndex is the oldest sample, so the buffer length is the delay. v has to be
    // copied before the slot is overwritten. An impulse of 1 gives -0.65 at once and stores 1 -
    // 0.4225 = 0.5775, which comes out one buffer length later; all frequencies pass at equal
    // gain.
    auto& slot = line.buffer[line.writeIndex];
    const float v = slot;
    const float y = v - 0.65f * x;
    slot = x + 0.65f * y;
    if (++line.writeIndex == line.buffer.size())
        line.writeIndex = 0;
    return y;
}

/** Linear interpolation p samples into a circular buffer; p is already wrapped into 0..len. */
inline float readInterpolated (const std::vector<float>& b, double p) noexcept
{
    const size_t len = b.size();
    size_t i = (size_t) p;
    const float frac = (float) (p - (double) i);
    // Rounding in "writeIndex - d + len" can land exactly on len; that is the same slot as 0,
    // with no fraction.
    if (i >= len)
        i -= len;
    // A higher index is a newer sample, so frac leans towards the newer neighbour. The last slot's
    // neighbour is slot 0.
    const float bi = b[i];
    const size_t next = i + 1 == len ? 0 : i + 1;
    return bi + (b[next] - bi) * frac;
}

inline float readFractionalFrom (const std::vector<float>& buffer, size_t writeIndex, double delay) noexcept
{
    // One wrap is enough only while delay does not exceed the buffer length. With writeIndex 2,
    // delay 5.25 and 24 slots, p is -3.25 and becomes 20.75: a quarter of slot 20 plus three
    // quarters of slot 21.
    double p = (double) writeIndex - delay;
    if (p < 0.0)
        p += (double) buffer.size();
    return readInterpolated (buffer, p);
}

/** The two-tap crossfade shared by both shifter types: tap a at half a cycle, tap b at the phase. */
template <typename Shifter>
inline float shifterOutput (Shifter& s, float x) noexcept
{
    // The low-pass comes before the write, so both taps read filtered input. This softens the high
    // content that would fold over when it is read back faster than it was written.
    s.inputState += (x - s.inputState) * s.inputCoeff;
    if (std::fabs (s.inputState) < flushThreshold)
        s.inputState = 0.0f;

    s.buffer[s.writeIndex] = s.inputState;

    const double phi = s.phase;
    double phiB = phi + 0.5;
    if (phiB >= 1.0)
        phiB -= 1.0;

    // Tap b's delay jumps by a whole window when phi wraps, and there w is 0. Tap a jumps at phi =
    // 0.5, where w is 1 and its own weight is 0. Each jump is therefore silent, and the two
    // weights sum to 1. Changing the half-cycle offset or the window shape separately would make
    // the jumps audible.
    const auto w = (float) (0.5 - 0.5 * std::cos (twoPi * phi));
    const double window = (double) s.windowLength;
    // The extra 3 samples keep both taps behind the slot just written, including the newer
    // neighbour used for interpolation.
    const float a = s.readFractional ((1.0 - phiB) * window + 3.0) * (1.0f - w);
    const float b = s.readFractional ((1.0 - phi) * window + 3.0) * w;

    if (++s.writeIndex == s.buffer.size())
        s.writeIndex = 0;

    return a + b;
}

// Clears only the running state. windowLength, inputCoeff and a PitchShifter's phaseIncrement keep
// the values set by prepare.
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
    // The longest delay read is window + 3, so window + 8 slots hold it with room to spare and one
    // wrap is enough in readFractionalFrom.
    s.buffer.assign ((size_t) s.windowLength + 8, 0.0f);
    // One-pole coefficient for a cutoff of 0.2 fs, limited to cutoffCap. With a cap of 8500 Hz the
    // cap applies above 42.5 kHz; at 48 kHz the coefficient is about 0.67.
    s.inputCoeff = (float) (1.0 - std::exp (-6.2831853 * std::min (0.2 * fs, cutoffCap) / fs));
    s.writeIndex = 0;
    s.phase = 0.0;
    s.inputState = 0.0f;
}

// Leaves samples up to 0.95 untouched and bends larger ones towards 1. The curve starts with slope
// 1, so there is no kink at the threshold. An input of 1.0 gives 0.95 + 0.05 tanh(1), about 0.988.
inline float softLimit (float out) noexcept
{
    constexpr float threshold = 0.95f;
    constexpr float width = 1.0f - 0.95f;   // 0.050000012 in single precision: the ceiling is exactly 1.0
    const float magnitude = std::fabs (out);
    if (magnitude <= threshold)
        return out;
    const float limited = threshold + width * std::tanh ((magnitude - threshold) / width);
    return out < 0.0f ? -limited : limited;
}

inline float finiteOrZero (float x) noexcept
{
    // A broken upstream plug-in can hand us NaN or infinity; one such sample would
    // otherwise circulate in the tank forever.
    return std::isfinite (x) ? x : 0.0f;
}

/** One step of the wet path's DC-blocking high-pass: y = gain (x - x[n-1]) + pole y[n-1]. */
inline float blockDc (float x, float& lastInput, float& lastOutput, float gain, float pole) noexcept
{
    // A constant input makes the difference zero, so the output then just decays by the pole on
    // every sample.
    float y = gain * (x - lastInput) + pole * lastOutput;
    if (std::fabs (y) < flushThreshold)
        y = 0.0f;
    lastInput = x;
    lastOutput = y;
    return y;
}
} // namespace

//==============================================================================
void ReferenceReverbEngine::OctaveShifter::prepare (double fs)
{
    prepareShifter (*this, fs, 0.065, 8500.0);
}

void ReferenceReverbEngine::OctaveShifter::reset() noexcept { clearShifter (*this); }

float ReferenceReverbEngine::OctaveShifter::readFractional (double delay) const noexcept
{
    return readFractionalFrom (buffer, writeIndex, delay);
}

float ReferenceReverbEngine::OctaveShifter::step (float x) noexcept
{
    const float out = shifterOutput (*this, x);
    // Each step shortens the delay by one sample while the write position advances by one, so the
    // taps move through the buffer at two samples per step, which is an octave up.
    phase += 1.0 / (double) windowLength;
    if (phase >= 1.0)
        phase -= 1.0;
    return out;
}

void ReferenceReverbEngine::PitchShifter::prepare (double fs, double ratio)
{
    prepareShifter (*this, fs, 0.085, 6500.0);
    // The delay changes by 1 - ratio samples per step, so the taps travel at ratio times normal
    // speed. For ratio 0.5 the increment is negative and the delay grows by half a sample per
    // step.
    phaseIncrement = (ratio - 1.0) / (double) windowLength;
}

void ReferenceReverbEngine::PitchShifter::reset() noexcept { clearShifter (*this); }

float ReferenceReverbEngine::PitchShifter::readFractional (double delay) const noexcept
{
    return readFractionalFrom (buffer, writeIndex, delay);
}

float ReferenceReverbEngine::PitchShifter::step (float x) noexcept
{
    const float out = shifterOutput (*this, x);
    phase += phaseIncrement;
    // Both wraps are needed because the increment is positive for the fifth up and negative for
    // the octave down. One correction is enough, since a step is far smaller than a full cycle.
    if (phase >= 1.0)
        phase -= 1.0;
    if (phase < 0.0)
        phase += 1.0;
    return out;
}

//==============================================================================
void ReferenceReverbEngine::prepare (double fs)
{
    spaceSmoothed = lowSmoothed = highSmoothed = 0.0f;
    lowShelfStateLeft = lowShelfStateRight = highShelfStateLeft = highShelfStateRight = 0.0f;
    sampleRate = fs;

    // The exponents are 2 pi times 250 and 2 pi times 3500, so these are one-pole low-passes at
    // 250 Hz and 3.5 kHz. process adds or removes the first one's output for the low shelf, and
    // what the second one leaves over for the high shelf.
    lowShelfCoeff = (float) (1.0 - std::exp (-1570.79632675 / fs));
    highShelfCoeff = (float) (1.0 - std::exp (-21991.1485745 / fs));
    envelopeAttackCoeff = (float) (1.0 - std::exp (-1.0 / (0.008 * fs)));
    envelopeReleaseCoeff = (float) (1.0 - std::exp (-1.0 / (0.25 * fs)));
    freezeSmoothed = claritySmoothed = envelope = 0.0f;

    const double dcPole = std::exp (-2.0 * 3.141592653589793 * 5.0 / fs);
    dcBlockCoeff = (float) dcPole;
    // This gain offsets the pole so that the high-pass has a gain of exactly 1 at half the sample
    // rate; a 5 Hz pole leaves the audible range almost unchanged.
    dcBlockGain = (float) (0.5 * (1.0 + dcPole));
    dcBlockInputLeft = dcBlockInputRight = dcBlockOutputLeft = dcBlockOutputRight = 0.0f;
    // Makes the next non-empty process call load all glides straight from its arguments, so the
    // starting values set in this method do not produce an audible sweep.
    glidesStartAtTargets = true;

    // The motion stage reads at most 23 ms back (13 ms centre plus 10 ms swing), so 35 ms is
    // enough. If the swing grows, this length must grow with it.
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
    // Must stay longer than the last tap, at 0.11 + 0.15 * 7 = 1.16 s; otherwise the index
    // arithmetic in processSwellAndMotion would go below zero.
    const auto swellLength = (size_t) (1.35 * fs) + 2;
    swellBufferLeft.assign (swellLength, 0.0f);
    swellBufferRight.assign (swellLength, 0.0f);
    for (int k = 0; k < 8; ++k)
        swellTapOffsets[(size_t) k] = (size_t) (fs * (0.11 + 0.15 * k));

    smoothingCoeff = (float) (1.0 - std::exp (-1.0 / (0.03 * fs)));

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
        // Gives 3.1, 5.0, 6.9 and 8.8 ms on the left and 4.3, 6.4, 8.5 and 10.6 ms on the right.
        // The differing times make the two channels smear differently even for a mono input.
        freshLine (diffusersLeft[j], ((double) j * 0.0019 + 0.0031) * fs);
        freshLine (diffusersRight[j], ((double) j * 0.0021 + 0.0043) * fs);
    }
}

// Silences all delays and filters without allocating, keeping buffer sizes, coefficients and tap
// offsets. Glides not cleared here, such as decay and tone, still restart correctly because the
// flag reloads them in process.
void ReferenceReverbEngine::reset() noexcept
{
    spaceSmoothed = lowSmoothed = highSmoothed = 0.0f;
    lowShelfStateLeft = lowShelfStateRight = highShelfStateLeft = highShelfStateRight = 0.0f;
    freezeSmoothed = claritySmoothed = envelope = 0.0f;
    dcBlockInputLeft = dcBlockInputRight = dcBlockOutputLeft = dcBlockOutputRight = 0.0f;
    glidesStartAtTargets = true;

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
void ReferenceReverbEngine::processTank (float xL, float xR, float& tankLeft, float& tankRight) noexcept
{
    float dL = xL, dR = xR;
    for (auto& stage : diffusersLeft)  dL = diffuse (stage, dL);
    for (auto& stage : diffusersRight) dR = diffuse (stage, dR);

    // One-pole damping from 700 Hz (tone 0) to 11.2 kHz (tone 1).
    const float c = 1.0f - std::exp ((toneSmoothed * 10500.0f + 700.0f) * (-6.2831855f) / (float) sampleRate);

    // All eight outputs are read before any line is written, because the reflection needs the
    // complete set from the same instant.
    float d[8];
    for (size_t k = 0; k < 8; ++k)
        d[k] = tankLines[k].buffer[tankLines[k].writeIndex];

    // Householder reflection I - (2/8) J: subtract a quarter of the sum from every line.
    float sum = 0.0f;
    for (float v : d)
        sum += v;
    const float r = 0.25f * sum;

    // At freeze 1 new input, damping and decay all drop out, and the mixed signal circulates at a
    // gain just under 1. Values in between blend the two behaviours.
    const float f = freezeSmoothed;
    const float oneMinusF = 1.0f - f;
    const float hold = f * 0.999999f;

    for (size_t k = 0; k < 8; ++k)
    {
        auto& line = tankLines[k];
        const float m = d[k] - r;

        float s = line.filterState + (m - line.filterState) * c;
        if (std::fabs (s) < flushThreshold)
            s = 0.0f;
        // The damping state is updated even while frozen, so it already follows the tank when
        // freeze is released.
        line.filterState = s;

        // -6.9077554 is ln(0.001): a pass through line k loses 60 N_k / (fs decay) dB.
        const float g = std::exp ((float) line.buffer.size() * (-6.9077554f) / ((float) sampleRate * decaySmoothed));

        // Odd lines take the left chain, even lines the right; the sign is + while bit 1 of k is clear.
        const float source = (k & 1) != 0 ? dL : dR;
        const float injection = ((k & 2) == 0 ? source : -source) * 0.22f;

        // Longer lines get a smaller g, so all of them decay at the same rate per second. With a
        // decay of 2 s, the 31.1 ms line has g = exp(-6.9078 * 0.0311 / 2), about 0.90, or 0.93 dB
        // lost per pass.
        line.buffer[line.writeIndex] = oneMinusF * (g * s) + oneMinusF * injection + hold * m;
        if (++line.writeIndex == line.buffer.size())
            line.writeIndex = 0;
    }

    // The two sign patterns agree on four lines and differ on four, so left and right are distinct
    // mixes of the same tank. They use the values read before this sample's input was stored, so
    // the wet sound starts no earlier than the shortest line.
    tankLeft  = 0.45f * (-d[0] + d[1] - d[2] + d[3] - d[4] + d[5] - d[6] + d[7]);
    tankRight = 0.45f * (d[0] + d[1] - d[2] - d[3] + d[4] + d[5] - d[6] - d[7]);
}

void ReferenceReverbEngine::processLayers (float tankLeft, float tankRight, float& layerLeft, float& layerRight) noexcept
{
    // All six shifters run even when shimmer and harmony are 0, so their buffers hold recent sound
    // when a layer is turned up.
    const float oL = octaveUpLeft.step (tankLeft);
    const float oR = octaveUpRight.step (tankRight);
    const float fL = fifthUpLeft.step (tankLeft);
    const float fR = fifthUpRight.step (tankRight);
    const float dL = octaveDownLeft.step (tankLeft);
    const float dR = octaveDownRight.step (tankRight);

    const float shimmerGain = shimmerSmoothed * 0.85f;
    layerLeft  = (fL * 0.48f + dL * 0.22f) * harmonySmoothed + (oL * shimmerGain + tankLeft);
    layerRight = (fR * 0.48f + dR * 0.22f) * harmonySmoothed + (oR * shimmerGain + tankRight);
}

void ReferenceReverbEngine::processSwellAndMotion (float layerLeft, float layerRight, float& wetLeft, float& wetRight) noexcept
{
    const size_t len = swellBufferLeft.size();
    swellBufferLeft[swellWriteIndex] = layerLeft;
    swellBufferRight[swellWriteIndex] = layerRight;

    size_t idx[8];
    // len is added before subtracting because size_t cannot go negative. At 48 kHz, with write
    // index 100, an offset of 5280 and 64802 slots, the result is 59622.
    for (size_t k = 0; k < 8; ++k)
        idx[k] = (swellWriteIndex + len - swellTapOffsets[k]) % len;

    float swellL = 0.0f, swellR = 0.0f;
    for (size_t k = 0; k < 8; ++k)
    {
        swellL += swellTapGains[k] * swellBufferLeft[idx[k]];
        swellR += swellTapGains[k] * swellBufferRight[idx[k]];
    }

    float crossL = 0.0f, crossR = 0.0f;
    if (spaceSmoothed > 0.0f)
    {
        const auto& bl = swellBufferLeft;
        const auto& br = swellBufferRight;
        // Each side takes taps 0 and 2 from its own channel and tap 1 from the other, which adds
        // width from echoes 0.11 to 0.41 s old.
        crossL = 0.24f * bl[idx[0]] + 0.16f * br[idx[1]] + 0.1f * bl[idx[2]];
        crossR = 0.24f * br[idx[0]] + 0.16f * bl[idx[1]] + 0.1f * br[idx[2]];
    }

    if (++swellWriteIndex == len)
        swellWriteIndex = 0;

    // velune crossfades from the direct layer to the swell, while space is added on top of either.
    wetLeft  = (swellL - layerLeft) * veluneSmoothed + layerLeft + spaceSmoothed * crossL;
    wetRight = (swellR - layerRight) * veluneSmoothed + layerRight + spaceSmoothed * crossR;

    const size_t motionLength = motionBufferLeft.size();
    // Written even when the motion effect is off, so switching it on reads recent sound instead of
    // stale samples.
    motionBufferLeft[motionWriteIndex] = wetLeft;
    motionBufferRight[motionWriteIndex] = wetRight;

    if (evolutionSmoothed > 0.0f && depthSmoothed > 0.0f)
    {
        // A 13 ms centre delay swung by up to 10 ms; right reading a third of a cycle later.
        const double base = sampleRate * 0.013;
        // At full depth and 48 kHz the delay moves between 144 and 1104 samples, so it stays
        // behind the write position and one wrap is enough.
        const double excursion = sampleRate * 0.01 * (double) depthSmoothed;
        const double theta = twoPi * motionPhase;
        const float e = evolutionSmoothed * depthSmoothed;

        double pL = (double) motionWriteIndex - (excursion * std::sin (theta) + base);
        if (pL < 0.0)
            pL += (double) motionLength;
        const float mL = readInterpolated (motionBufferLeft, pL);

        double pR = (double) motionWriteIndex - (base + excursion * std::sin (theta + 2.09439510239));
        if (pR < 0.0)
            pR += (double) motionLength;
        const float mR = readInterpolated (motionBufferRight, pR);

        // x swings between 0 and 0.24 e, so at most about a quarter of each side bleeds into the
        // other. e then also sets how much of the moved signal replaces the plain one.
        const float x = (float) (std::sin (theta + 1.0471975512) + 1.0) * (e * 0.12f);
        const float cL = mL + (mR - mL) * x;
        const float cR = mR + (mL - mR) * x;
        wetLeft += e * (cL - wetLeft);
        wetRight += e * (cR - wetRight);
    }

    if (++motionWriteIndex == motionLength)
        motionWriteIndex = 0;

    motionPhase += (double) rateSmoothed / sampleRate;
    if (motionPhase >= 1.0)
        motionPhase -= 1.0;
}

//==============================================================================
void ReferenceReverbEngine::process (float* left, float* right, int numSamples,
                            float dry, float wet, float decay, float tone, float shimmer,
                            float velune, float harmony, float evolution, float depth, float rate,
                            float freeze, float clarity, float space, float low, float high) noexcept
{
    // Returning before the flag is examined means an empty block does not use up the jump to the
    // targets requested by prepare or reset.
    if (numSamples < 1)
        return;

    const float dryTarget       = clampParameter (dry, 0.0f, 1.0f);
    const float wetTarget       = clampParameter (wet, 0.0f, 1.0f);
    // The 0.3 floor also protects processTank, which divides by the smoothed decay; a glide
    // between clamped values cannot reach zero.
    const float decayTarget     = clampParameter (decay, 0.3f, 15.0f);
    const float toneTarget      = clampParameter (tone, 0.0f, 1.0f);
    const float shimmerTarget   = clampParameter (shimmer, 0.0f, 1.0f);
    const float veluneTarget    = clampParameter (velune, 0.0f, 1.0f);
    const float harmonyTarget   = clampParameter (harmony, 0.0f, 1.0f);
    const float evolutionTarget = clampParameter (evolution, 0.0f, 1.0f);
    const float depthTarget     = clampParameter (depth, 0.0f, 1.0f);
    const float rateTarget      = clampParameter (rate, 0.05f, 3.0f);
    const float freezeTarget    = clampParameter (freeze, 0.0f, 1.0f);
    const float clarityTarget   = clampParameter (clarity, 0.0f, 1.0f);
    const float spaceTarget     = clampParameter (space, 0.0f, 1.0f);
    const float lowTarget       = clampParameter (low, -12.0f, 12.0f);
    const float highTarget      = clampParameter (high, -12.0f, 12.0f);

    if (glidesStartAtTargets)
    {
        drySmoothed = dryTarget;
        wetSmoothed = wetTarget;
        decaySmoothed = decayTarget;
        toneSmoothed = toneTarget;
        shimmerSmoothed = shimmerTarget;
        veluneSmoothed = veluneTarget;
        harmonySmoothed = harmonyTarget;
        evolutionSmoothed = evolutionTarget;
        depthSmoothed = depthTarget;
        rateSmoothed = rateTarget;
        freezeSmoothed = freezeTarget;
        claritySmoothed = clarityTarget;
        spaceSmoothed = spaceTarget;
        lowSmoothed = lowTarget;
        highSmoothed = highTarget;
        glidesStartAtTargets = false;
    }

    const float k = smoothingCoeff;

    for (int i = 0; i < numSamples; ++i)
    {
        // 30 ms one-pole glides; each stops half an ulp short once the step no longer changes it.
        drySmoothed       += k * (dryTarget - drySmoothed);
        wetSmoothed       += k * (wetTarget - wetSmoothed);
        decaySmoothed     += k * (decayTarget - decaySmoothed);
        toneSmoothed      += k * (toneTarget - toneSmoothed);
        shimmerSmoothed   += k * (shimmerTarget - shimmerSmoothed);
        veluneSmoothed    += k * (veluneTarget - veluneSmoothed);
        harmonySmoothed   += k * (harmonyTarget - harmonySmoothed);
        evolutionSmoothed += k * (evolutionTarget - evolutionSmoothed);
        depthSmoothed     += k * (depthTarget - depthSmoothed);
        rateSmoothed      += k * (rateTarget - rateSmoothed);
        freezeSmoothed    += k * (freezeTarget - freezeSmoothed);
        claritySmoothed   += k * (clarityTarget - claritySmoothed);
        spaceSmoothed     += k * (spaceTarget - spaceSmoothed);
        lowSmoothed       += k * (lowTarget - lowSmoothed);
        highSmoothed      += k * (highTarget - highSmoothed);

        // Both inputs are copied before anything is written to left[i] or right[i], since the dry
        // mix at the end still needs them.
        const float inL = finiteOrZero (left[i]);
        const float inR = finiteOrZero (right[i]);

        // Peak follower: 8 ms attack, 250 ms release; drives the clarity ducking.
        const float peak = std::max (std::fabs (inR), std::fabs (inL));
        envelope += (peak - envelope) * (peak > envelope ? envelopeAttackCoeff : envelopeReleaseCoeff);

        float tankLeft, tankRight, layerLeft, layerRight, wetL, wetR;
        processTank (blockDc (inL, dcBlockInputLeft, dcBlockOutputLeft, dcBlockGain, dcBlockCoeff),
                     blockDc (inR, dcBlockInputRight, dcBlockOutputRight, dcBlockGain, dcBlockCoeff),
                     tankLeft, tankRight);
        processLayers (tankLeft, tankRight, layerLeft, layerRight);
        processSwellAndMotion (layerLeft, layerRight, wetL, wetR);

        // The shelf filters run even at 0 dB, so their states are current when a shelf is turned
        // up or down.
        lowShelfStateLeft   += (wetL - lowShelfStateLeft) * lowShelfCoeff;
        lowShelfStateRight  += (wetR - lowShelfStateRight) * lowShelfCoeff;
        highShelfStateLeft  += (wetL - highShelfStateLeft) * highShelfCoeff;
        highShelfStateRight += (wetR - highShelfStateRight) * highShelfCoeff;
        // Taken before the low shelf alters wetL and wetR, so both shelves work on the same signal
        // and neither changes the other's band.
        const float hpL = wetL - highShelfStateLeft;
        const float hpR = wetR - highShelfStateRight;

        if (lowSmoothed != 0.0f)
        {
            // Only the change is added to the signal: +6 dB gives a factor of 1.995 and adds 0.995
            // of the low band, while -12 dB gives 0.251 and removes 0.749 of it.
            const float gLow = std::pow (10.0f, lowSmoothed * 0.05f) - 1.0f;
            wetL += lowShelfStateLeft * gLow;
            wetR += lowShelfStateRight * gLow;
        }

        if (highSmoothed != 0.0f)
        {
            const float gHigh = std::pow (10.0f, highSmoothed * 0.05f) - 1.0f;
            wetL += hpL * gHigh;
            wetR += hpR * gHigh;
        }

        // Louder input lowers the wet level. With clarity 1, an envelope of 0.08 gives 1 - 0.5 *
        // 0.85 = 0.575, and even a very large one stays above 0.15. The dry signal is not ducked.
        const float duck = 1.0f - (envelope / (envelope + 0.08f)) * (claritySmoothed * 0.85f);

        const float outL = (wetL * wetSmoothed) * duck + inL * drySmoothed;
        const float outR = (wetR * wetSmoothed) * duck + inR * drySmoothed;

        left[i] = softLimit (outL);
        right[i] = softLimit (outR);
    }
}
