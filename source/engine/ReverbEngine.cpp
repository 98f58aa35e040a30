// The engine's path in order: prepare() and reset() size and clear its memory (control
// thread); process() runs each block through the stages chunk by chunk, or rests (audio thread).

#include "ReverbEngine.h"

#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

using velunara::engine::pi;

namespace
{
// Tank line lengths in milliseconds, single-precision constants widened to double when sized.
constexpr float tankLineMs[8] = { 31.1f, 37.7f, 41.9f, 47.3f, 53.3f, 59.9f, 67.7f, 73.1f };

// Time constants and corners of the one-pole filters and glides, set from the sample rate.
constexpr double glideSeconds = 0.03;
constexpr double envelopeAttackSeconds = 0.008;
constexpr double envelopeReleaseSeconds = 0.25;
constexpr double dcBlockHz = 5.0;

// The shelves' corners, 250 Hz and 3.5 kHz, as angular frequencies with the digits the design
// fixes (2 pi f to about eleven places): 2 pi f computed in full moves a coefficient by one
// float step at a few sample rates (12207 Hz, 26778 Hz, ...), so these literals stay.
constexpr double lowShelfRadiansPerSecond = 1570.79632675;
constexpr double highShelfRadiansPerSecond = 21991.1485745;

/** True when x is within a part in 1e10 of 2 pi f. */
constexpr bool isTwoPiTimes (double x, double hz) noexcept
{
    const double exact = 2.0 * pi * hz;
    return x - exact < 1e-10 * exact && exact - x < 1e-10 * exact;
}
static_assert (isTwoPiTimes (lowShelfRadiansPerSecond, 250.0) && isTwoPiTimes (highShelfRadiansPerSecond, 3500.0));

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
} // namespace

//==============================================================================
void ReverbEngine::prepare (double fs)
{
    spaceSmoothed = lowSmoothed = highSmoothed = 0.0f;
    lowShelfStateLeft = lowShelfStateRight = highShelfStateLeft = highShelfStateRight = 0.0f;
    sampleRate = fs;
    instructionSet = velunara::engine::chosenInstructionSet();

    lowShelfCoeff = (float) (1.0 - std::exp (-lowShelfRadiansPerSecond / fs));
    highShelfCoeff = (float) (1.0 - std::exp (-highShelfRadiansPerSecond / fs));
    envelopeAttackCoeff = (float) (1.0 - std::exp (-1.0 / (envelopeAttackSeconds * fs)));
    envelopeReleaseCoeff = (float) (1.0 - std::exp (-1.0 / (envelopeReleaseSeconds * fs)));
    freezeSmoothed = claritySmoothed = envelope = 0.0f;

    const double dcPole = std::exp (-2.0 * pi * dcBlockHz / fs);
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

    smoothingCoeff = (float) (1.0 - std::exp (-1.0 / (glideSeconds * fs)));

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

    // The damping and decay gains depend on the sample rate and the line lengths too.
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

    // One chunk through every stage, every layer on, here on the control thread: the stages'
    // code and the chunk's scratch are paged in before the audio thread's first block needs
    // them. reset() then clears what it moved, and the glides go back to where prepare() set them.
    namespace param = velunara::param;
    const auto smoothed = smoothedValues();
    Targets prepared, warm = velunara::defaultParameterValues();
    for (size_t i = 0; i < prepared.size(); ++i)
        prepared[i] = *smoothed[i];
    for (const auto index : { param::shimmer, param::velune, param::harmony, param::evolution, param::clarity, param::space })
        warm[index] = 0.5f;
    warm[param::low] = warm[param::high] = 1.0f;
    for (size_t i = 0; i < warm.size(); ++i)
        *smoothed[i] = warm[i];
    std::array<float, chunkCapacity> warmLeft {}, warmRight {};
    warmLeft[0] = warmRight[0] = 1.0f;
    processChunk (warmLeft.data(), warmRight.data(), maxChunk, warm);
    reset();
    for (size_t i = 0; i < prepared.size(); ++i)
        *smoothed[i] = prepared[i];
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
void ReverbEngine::process (float* left, float* right, int numSamples,
                            float dry, float wet, float decay, float tone, float shimmer,
                            float velune, float harmony, float evolution, float depth, float rate,
                            float freeze, float clarity, float space, float low, float high) noexcept
{
    if (numSamples < 1)
        return;

    // Each value limited to its parameter's range.
    namespace param = velunara::param;
    Targets targets;
    targets[param::dry] = dry;
    targets[param::wet] = wet;
    targets[param::decay] = decay;
    targets[param::tone] = tone;
    targets[param::shimmer] = shimmer;
    targets[param::velune] = velune;
    targets[param::harmony] = harmony;
    targets[param::evolution] = evolution;
    targets[param::depth] = depth;
    targets[param::rate] = rate;
    targets[param::freeze] = freeze;
    targets[param::clarity] = clarity;
    targets[param::space] = space;
    targets[param::low] = low;
    targets[param::high] = high;
    for (const auto& p : velunara::parameterTable)
        targets[p.index] = clampParameter (targets[p.index], p.minimum, p.maximum);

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

void ReverbEngine::processChunk (float* left, float* right, int n, const Targets& targets) noexcept
{
    // Each stage runs over the whole chunk before the next; where each one lives.
    glideAndTakeInput (left, right, n, targets);    // GlidesAndInput.cpp
    processTank (n);                                // DiffusionAndTank.cpp
    processLayers (n);                              // PitchShifters.cpp
    processSwell (n);                               // SwellSpaceMotion.cpp
    processMotion (n);                              // SwellSpaceMotion.cpp
    processOutput (left, right, n);                 // OutputStage.cpp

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
