#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/**
    The literal first implementation of the engine, kept as the reference the shipped
    engine is measured against (sound and speed). Not part of the plug-in.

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
class ReferenceReverbEngine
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
        std::vector<float> buffer;
        size_t writeIndex = 0;
        double phase = 0.0;
        int32_t windowLength = 0;
        float inputState = 0.0f;
        float inputCoeff = 0.0f;

        /** Sizes the window and input filter for the sample rate and clears the state. */
        void prepare (double sampleRate);
        /** Clears the buffer, the write position, the phase and the input filter. */
        void reset() noexcept;
        /** Reads d samples behind the newest sample, linearly interpolated. */
        float readFractional (double delay) const noexcept;
        /** Takes one input sample and returns one shifted output sample. */
        float step (float x) noexcept;
    };

    /** Two-tap shifter with a fixed ratio over an 85 ms window (fifth up, octave down). */
    struct PitchShifter
    {
        std::vector<float> buffer;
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
        /** Reads d samples behind the newest sample, linearly interpolated. */
        float readFractional (double delay) const noexcept;
        /** Takes one input sample and returns one shifted output sample. */
        float step (float x) noexcept;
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

    // A 5 Hz high-pass on the input of the wet path, so that a constant input cannot build up
    // in the tank (its injection signs match its right output and the mix passes them at +1).
    float dcBlockCoeff = 0.0f;       // pole, exp(-2 pi 5 / fs)
    float dcBlockGain = 0.0f;        // (1 + pole) / 2: unity gain at Nyquist
    float dcBlockInputLeft = 0.0f, dcBlockInputRight = 0.0f;
    float dcBlockOutputLeft = 0.0f, dcBlockOutputRight = 0.0f;

    // Set by prepare() and reset(): the next block starts every glide at its own target.
    bool glidesStartAtTargets = true;

private:
    void processTank (float xL, float xR, float& tankLeft, float& tankRight) noexcept;
    void processLayers (float tankLeft, float tankRight, float& layerLeft, float& layerRight) noexcept;
    void processSwellAndMotion (float layerLeft, float layerRight, float& wetLeft, float& wetRight) noexcept;
};
