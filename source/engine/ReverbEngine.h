#pragma once

#include "InstructionSets.h"
#include "ParameterTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

/**
    The whole stereo signal chain of Velunara: input diffusion, an eight-line
    feedback tank with damping, decay and freeze, octave/fifth/octave-down pitch
    layers, the velune swell, space cross taps, evolution motion, shelves,
    clarity ducking, the dry/wet mix and a soft limiter.

    A plain value type with no framework dependency. prepare() and reset() run on
    the host's control thread, process() on the audio thread; the caller guarantees
    they never overlap. All storage is allocated in prepare(); process() and
    reset() never allocate, lock or throw.

    Audio and coefficients are single precision; the sample rate, shifter and
    oscillator phases and modulated read positions are double precision. The
    rounding of every expression is part of the design, so keep the evaluation
    order when editing.
*/
class ReverbEngine
{
public:
    /** A fixed-length circular delay; the slot at writeIndex holds the sample written N samples ago. */
    struct DelayLine
    {
        std::vector<float> buffer;
        size_t writeIndex = 0;
        float filterState = 0.0f;   // damping low-pass state (tank lines only)
    };

    /** Octave-up two-tap shifter with a raised-cosine crossfade over a 65 ms window. */
    struct OctaveShifter
    {
        std::vector<float> buffer;   // length() slots, then a copy of slot 0: a slot and the next are read without a wrap
        size_t writeIndex = 0;
        double phase = 0.0;
        int32_t windowLength = 0;
        float inputState = 0.0f;
        float inputCoeff = 0.0f;

        /** Sizes the window and input filter for the sample rate and clears the state. */
        void prepare (double sampleRate);
        /** Clears the buffer, the write position, the phase and the input filter. */
        void reset() noexcept;
        /** Reads delay samples behind the newest sample, linearly interpolated. */
        float readFractional (double delay) const noexcept;
        /** The slots in the circle (the buffer holds one more). */
        size_t length() const noexcept { return buffer.size() - 1; }
    };

    /** Two-tap shifter with a fixed ratio over an 85 ms window (fifth up, octave down). */
    struct PitchShifter
    {
        std::vector<float> buffer;   // length() slots, then a copy of slot 0: a slot and the next are read without a wrap
        size_t writeIndex = 0;
        double phase = 0.0;
        double phaseIncrement = 0.0;
        int32_t windowLength = 0;
        float inputState = 0.0f;
        float inputCoeff = 0.0f;

        /** Sizes the window, sets the phase step for the ratio and clears the state. */
        void prepare (double sampleRate, double ratio);
        /** Clears the buffer, the write position, the phase and the input filter. */
        void reset() noexcept;
        /** Reads delay samples behind the newest sample, linearly interpolated. */
        float readFractional (double delay) const noexcept;
        /** The slots in the circle (the buffer holds one more). */
        size_t length() const noexcept { return buffer.size() - 1; }
    };

    /** Sizes every buffer for the sample rate, computes the coefficients and clears the tail (control thread). */
    void prepare (double sampleRate);

    /** Clears all audio memory and the cleared part of the smoothing state; sizes stay (control thread). */
    void reset() noexcept;

    /** Processes one block in place (audio thread). Parameter values are plain, in host order. */
    void process (float* left, float* right, int numSamples,
                  float dry, float wet, float decay, float tone, float shimmer,
                  float velune, float harmony, float evolution, float depth, float rate,
                  float freeze, float clarity, float space, float low, float high) noexcept;

    // The state is public so that tests and tools can measure it; only the engine writes it.
    std::array<DelayLine, 8> tankLines;
    std::array<DelayLine, 4> diffusersLeft;
    std::array<DelayLine, 4> diffusersRight;
    OctaveShifter octaveUpLeft, octaveUpRight;
    PitchShifter fifthUpLeft, fifthUpRight;
    PitchShifter octaveDownLeft, octaveDownRight;
    float harmonySmoothed = 0.0f, shimmerSmoothed = 0.0f, veluneSmoothed = 0.0f;
    std::vector<float> swellBufferLeft, swellBufferRight;
    size_t swellWriteIndex = 0;
    std::array<size_t, 8> swellTapOffsets {};
    std::vector<float> motionBufferLeft, motionBufferRight;
    size_t motionWriteIndex = 0;
    double motionPhase = 0.0;
    float evolutionSmoothed = 0.0f;
    float depthSmoothed = 0.35f;
    float rateSmoothed = 0.28f;
    float spaceSmoothed = 0.0f, lowSmoothed = 0.0f, highSmoothed = 0.0f;
    float lowShelfStateLeft = 0.0f, lowShelfStateRight = 0.0f;
    float highShelfStateLeft = 0.0f, highShelfStateRight = 0.0f;
    float lowShelfCoeff = 0.0f;
    float highShelfCoeff = 0.0f;
    float freezeSmoothed = 0.0f, claritySmoothed = 0.0f;
    float envelope = 0.0f;
    float envelopeAttackCoeff = 0.0f;
    float envelopeReleaseCoeff = 0.0f;
    double sampleRate = 48000.0;
    float drySmoothed = 0.65f, wetSmoothed = 0.35f, decaySmoothed = 3.0f, toneSmoothed = 0.65f;
    float smoothingCoeff = 0.001f;

    // A 5 Hz high-pass on the input of the wet path. The tank's injection signs match its right
    // output signs and the Householder mix passes that pattern with gain +1, so without it a
    // constant input builds up in the right channel by 1 / (1 - decay gain) (+17 dB at 3 s).
    float dcBlockCoeff = 0.0f;       // pole, exp(-2 pi 5 / fs)
    float dcBlockGain = 0.0f;        // (1 + pole) / 2: unity gain at Nyquist
    float dcBlockInputLeft = 0.0f, dcBlockInputRight = 0.0f;
    float dcBlockOutputLeft = 0.0f, dcBlockOutputRight = 0.0f;

    // Set by prepare() and reset(): the next block starts every glide at its own target, so a
    // stream starts where the host set the parameters rather than gliding from stale values.
    bool glidesStartAtTargets = true;

    /** The build of the stages that process() runs: set by prepare() to the widest the CPU runs at full clock; tests may change it. */
    velunara::engine::InstructionSet instructionSet = velunara::engine::InstructionSet::baseline;

    /** Samples the engine has rested through (silent input, nothing audible left): for tests and benchmarks. */
    uint64_t samplesRested = 0;

    /**
        Below this magnitude a held sample counts as gone. From anything the engine holds to its
        output the gain is at most about 70 (eight lines at 0.45, three layers, the swell's taps,
        +12 dB of shelf), so what resting leaves out stays under 7e-8 of full scale: below the
        least step of a 24-bit file and far below what any listener or meter could pick up.
    */
    static constexpr float restThreshold = 1e-9f;

private:
    // Values that depend only on a smoothed parameter, recomputed only when it moves (the
    // glides settle, and then nothing changes from sample to sample). Same numbers as
    // computing them every sample; NaN marks "not computed yet".
    float cachedTone = std::numeric_limits<float>::quiet_NaN(), cachedDampingCoeff = 0.0f;
    float cachedDecay = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 8> cachedDecayGains {};
    float cachedLow = std::numeric_limits<float>::quiet_NaN(), cachedLowGain = 0.0f;
    float cachedHigh = std::numeric_limits<float>::quiet_NaN(), cachedHighGain = 0.0f;
    float cachedRate = std::numeric_limits<float>::quiet_NaN();
    double cachedRateStep = 0.0;

    // A block runs as chunks of up to maxChunk samples, one stage at a time over the whole
    // chunk, so each stage's loop stays in registers and the swell taps read runs of memory.
    // The swell and motion buffers take a whole chunk before they are read; maxChunk is small
    // enough that no read can see a sample from its own future (set in prepare()).
    static constexpr int chunkCapacity = 128;
    int maxChunk = 1;

    struct ChunkScratch
    {
        using Lane = std::array<float, chunkCapacity>;
        Lane dry, wet, decay, tone, shimmer, velune, harmony, evolution, depth, rate,
             freeze, clarity, space, low, high;
        Lane inLeft, inRight;
        Lane left, right;                    // DC-blocked input, diffused, then tank output
        Lane octaveInLeft, octaveInRight, pitchInLeft, pitchInRight;   // the shifters' filtered inputs (fifth and octave down share theirs)
        Lane octaveLeft, octaveRight, fifthLeft, fifthRight, downLeft, downRight;
        Lane layerLeft, layerRight, wetLeft, wetRight;
        using PhaseLane = std::array<double, chunkCapacity>;
        PhaseLane octavePhases, fifthPhases, downPhases, motionPhases;   // each oscillator's phase at each sample
    };
    ChunkScratch scratch;

    // While the glides stay settled the glide lanes hold constants: the first settledLanesLength
    // samples of each hold settledLaneValues, and a chunk no longer than that fills nothing.
    int settledLanesLength = 0;
    velunara::ParameterValues settledLaneValues {};

    // The fifteen clamped parameter values of a block, indexed by velunara::param::Index.
    using Targets = velunara::ParameterValues;

    /** The fifteen smoothed members, indexed by velunara::param::Index. */
    std::array<float*, velunara::param::count> smoothedValues() noexcept;
    /** The chunk's fifteen glide lanes, indexed by velunara::param::Index. */
    std::array<float*, velunara::param::count> parameterLanes() noexcept;
    /** True when no glide would move another step toward these targets. */
    bool glidesSettled (const Targets& targets) noexcept;

    // Resting: after everything written into the engine's memory has stayed below restThreshold
    // for longer than its longest buffer, a block of silent input (freeze off) only moves the
    // positions, phases and glides on and passes the dry signal through.
    float chunkPeak = 0.0f;              // largest magnitude the current chunk wrote or took in
    int64_t quietSamples = 0;            // samples since anything went above restThreshold
    int64_t quietSamplesToRest = 0;      // the longest buffer, plus a chunk
    bool memoryQuiet = false;            // every buffer and state checked below restThreshold since then

    /** True when the block can rest: the memory has been quiet long enough, freeze is off and the input is silent. */
    bool canRest (const float* left, const float* right, int n, const Targets& targets) const noexcept;
    /** True when every buffer and filter state of the engine is below restThreshold (one pass over the memory). */
    bool memoryIsQuiet() const noexcept;
    /** Moves a resting engine on by n samples and writes what processing would: the dry signal. */
    void rest (float* left, float* right, int n, const Targets& targets) noexcept;

    void processChunk (float* left, float* right, int n, const Targets& targets) noexcept;
    void glideAndTakeInput (const float* left, const float* right, int n, const Targets& targets) noexcept;
    void processTank (int n) noexcept;
    void processLayers (int n) noexcept;
    void processSwell (int n) noexcept;
    void processMotion (int n) noexcept;
    void processOutput (float* left, float* right, int n) noexcept;
};
