// The wet path's first stages after its 5 Hz DC blocker (GlidesAndInput.cpp): four all-pass
// diffusers per channel and the eight-line feedback tank with damping, decay and freeze; the
// pitch shifters' input low-passes run in the tank's sample loop. Audio thread.

#include "ReverbEngine.h"

#include "EngineMaths.h"
#include "InstructionSets.h"

#include <algorithm>
#include <cmath>

using namespace velunara::engine;

namespace
{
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
} // namespace

void ReverbEngine::processTank (int n) noexcept
{
    runOn (instructionSet, [&] (auto set) VELUNARA_STAGE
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
        diffuseChunk (diffusersLeft, c.left.data());
        diffuseChunk (diffusersRight, c.right.data());
        // The eight lines as the eight lanes of one vector (two SSE registers in the baseline).
        float* buffers[8];
        size_t lengths[8], writes[8];
        for (size_t k = 0; k < 8; ++k)
        {
            buffers[k] = tankLines[k].buffer.data();
            lengths[k] = tankLines[k].buffer.size();
            writes[k] = tankLines[k].writeIndex;
        }
        OnePoleLanes<Float8> lowPass { { tankLines[0].filterState, tankLines[1].filterState, tankLines[2].filterState, tankLines[3].filterState,
                                         tankLines[4].filterState, tankLines[5].filterState, tankLines[6].filterState, tankLines[7].filterState } };

        // The cached coefficients in locals: the compiler cannot keep members in registers across
        // the stores into the lines, which might point at them.
        float tone = cachedTone, decay = cachedDecay, damping = cachedDampingCoeff;
        Float8 dampingLanes = Float8 {} + damping;
        auto gains = cachedDecayGains;
        Float8 gainLanes = loadLanes<Float8> (gains.data());
        const auto fs = (float) sampleRate;

        // The pitch shifters' input low-passes (PitchShifters.cpp) take the tank's output here,
        // in the tank's sample loop, so that their chain overlaps the damping's: octave up left
        // and right, then the fifth up's, which the octave down shares (the same input through
        // the same filter from the same start).
        OnePoleLanes<Float4> shifterInputs { { octaveUpLeft.inputState, octaveUpRight.inputState, fifthUpLeft.inputState, fifthUpRight.inputState } };
        const Float4 shifterInputCoeffs = { octaveUpLeft.inputCoeff, octaveUpLeft.inputCoeff, fifthUpLeft.inputCoeff, fifthUpLeft.inputCoeff };

        float quarterSums[chunkCapacity], outLeft[chunkCapacity], outRight[chunkCapacity];
        float outPairs[2 * chunkCapacity], drivePairs[2 * chunkCapacity], keeps[chunkCapacity], holds[chunkCapacity];

        // Odd lines take the left chain, even lines the right; the sign is + while bit 1 of k is clear.
        const auto minus = (int32_t) 0x80000000;
        const MaskOf<Float8> injectionSigns = { 0, 0, minus, minus, 0, 0, minus, minus };
        for (int i = 0; i < n;)
        {
            // A run of samples in which no line wraps: plain offsets from eight base pointers.
            size_t run = (size_t) (n - i);
            for (size_t k = 0; k < 8; ++k)
                run = std::min (run, lengths[k] - writes[k]);

            float* p[8];
            for (size_t k = 0; k < 8; ++k)
                p[k] = buffers[k] + writes[k];

            // What only reads the lines runs first, as vectors over the run's samples: the
            // Householder sum and the two outputs. Named pointers, so the compiler sees eight streams.
            // Then what hangs on the input and freeze alone: the injection into the lines, right
            // and left in pairs (the other four lanes take them negated), and the gains of the
            // decaying and the held signal.
            {
                const float* const q0 = p[0]; const float* const q1 = p[1]; const float* const q2 = p[2]; const float* const q3 = p[3];
                const float* const q4 = p[4]; const float* const q5 = p[5]; const float* const q6 = p[6]; const float* const q7 = p[7];
                for (size_t j = 0; j < run; ++j)
                {
                    const float d0 = q0[j], d1 = q1[j], d2 = q2[j], d3 = q3[j], d4 = q4[j], d5 = q5[j], d6 = q6[j], d7 = q7[j];
                    quarterSums[j] = 0.25f * (d0 + d1 + d2 + d3 + d4 + d5 + d6 + d7);
                    outLeft[j] = 0.45f * (-d0 + d1 - d2 + d3 - d4 + d5 - d6 + d7);
                    outRight[j] = 0.45f * (d0 + d1 - d2 - d3 + d4 + d5 - d6 - d7);
                    outPairs[2 * j] = outLeft[j];
                    outPairs[2 * j + 1] = outRight[j];
                }

                for (size_t j = 0; j < run; ++j)
                {
                    const auto u = (size_t) i + j;
                    const float f = c.freeze[u];
                    keeps[j] = 1.0f - f;
                    holds[j] = f * 0.999999f;
                    drivePairs[2 * j] = keeps[j] * (c.right[u] * 0.22f);
                    drivePairs[2 * j + 1] = keeps[j] * (c.left[u] * 0.22f);
                }
            }

            // One sample of the lines' recurrence: lines holds the eight lines' samples at j, the
            // result what goes back into them. Always inlined, as it takes and gives eight-float
            // vectors (EngineMaths.h).
            auto step = [&] (size_t j, Float8 lines) noexcept VELUNARA_STAGE
            {
                const auto u = (size_t) i + j;

                // One-pole damping from 700 Hz (tone 0) to 11.2 kHz (tone 1).
                if (c.tone[u] != tone)
                {
                    tone = c.tone[u];
                    damping = 1.0f - std::exp ((tone * 10500.0f + 700.0f) * (-6.2831855f) / fs);
                    dampingLanes = Float8 {} + damping;
                }

                // -6.9077554 is ln(0.001): a pass through line k loses 60 N_k / (fs decay) dB.
                if (c.decay[u] != decay)
                {
                    decay = c.decay[u];
                    for (size_t k = 0; k < 8; ++k)
                        gains[k] = std::exp ((float) lengths[k] * (-6.9077554f) / (fs * decay));
                    gainLanes = loadLanes<Float8> (gains.data());
                }

                // Householder reflection I - (2/8) J: subtract a quarter of the sum from every line.
                const Float8 m = lines - quarterSums[j];
                const Float8 state = lowPass.step (m, dampingLanes);

                const Float4 filtered = shifterInputs.step (repeatPair<Float4> (outPairs + 2 * j), shifterInputCoeffs);
                c.octaveInLeft[u] = filtered[0];
                c.octaveInRight[u] = filtered[1];
                c.pitchInLeft[u] = filtered[2];
                c.pitchInRight[u] = filtered[3];

                const Float8 drive = (Float8) ((MaskOf<Float8>) repeatPair<Float8> (drivePairs + 2 * j) ^ injectionSigns);
                return keeps[j] * (gainLanes * state) + drive + holds[j] * m;
            };

            // Eight samples at a time, the lines' eight runs of eight turned into the samples'
            // eight lanes and back, so they are read and written as whole vectors.
            size_t j = 0;
            if constexpr (holdsEightFloats (decltype (set)::value))
                for (; j + 8 <= run; j += 8)
                {
                    Float8 block[8];
                    for (size_t k = 0; k < 8; ++k)
                        block[k] = loadLanes<Float8> (p[k] + j);
                    transposeEight (block);
                    for (size_t s = 0; s < 8; ++s)
                        block[s] = step (j + s, block[s]);
                    transposeEight (block);
                    for (size_t k = 0; k < 8; ++k)
                        storeLanes (p[k] + j, block[k]);
                }
            for (; j < run; ++j)
            {
                const Float8 next = step (j, Float8 { p[0][j], p[1][j], p[2][j], p[3][j], p[4][j], p[5][j], p[6][j], p[7][j] });
                for (size_t k = 0; k < 8; ++k)
                    p[k][j] = next[k];
            }

            // The chain's input is taken: now its place holds the tank's output.
            std::copy_n (outLeft, run, c.left.data() + i);
            std::copy_n (outRight, run, c.right.data() + i);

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
            tankLines[k].filterState = lowPass.flushedState()[k];
        }
        const Float4 shifterStates = shifterInputs.flushedState();
        octaveUpLeft.inputState = shifterStates[0];
        octaveUpRight.inputState = shifterStates[1];
        fifthUpLeft.inputState = octaveDownLeft.inputState = shifterStates[2];
        fifthUpRight.inputState = octaveDownRight.inputState = shifterStates[3];
        cachedTone = tone;
        cachedDampingCoeff = damping;
        cachedDecay = decay;
        cachedDecayGains = gains;
    });
}
