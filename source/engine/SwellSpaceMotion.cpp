// After the layers: the velune swell's eight taps, the space cross taps read from the same
// buffer, and the evolution motion's swung delay and stereo blend. Audio thread.

#include "ReverbEngine.h"

#include "EngineMaths.h"
#include "InstructionSets.h"

#include <algorithm>
#include <cmath>

using namespace velunara::engine;

namespace
{
// The swell's eight tap gains, nearest tap (0.11 s behind) first, furthest (1.16 s) last.
constexpr float swellTapGains[8] = { 0.055f, 0.1f, 0.17f, 0.25f, 0.31f, 0.35f, 0.29f, 0.2f };

/** Copies n samples into a circular buffer from index w on, wrapping once if needed. */
inline void writeRun (std::vector<float>& b, size_t w, const float* x, size_t n) noexcept
{
    const size_t first = std::min (n, b.size() - w);
    std::copy (x, x + first, b.begin() + (std::ptrdiff_t) w);
    std::copy (x + first, x + n, b.begin());
}

/** Taylor series of sin y to y^13, from y and y2 = y^2, for |y| <= pi/2 (error below 7e-10). */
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
    const double y = pi * (x - 0.5);
    const double y2 = y * y;
    const double s = sineNearZero (y, y2);
    const double c = cosineNearZero (y2);
    sine = -2.0 * s * c;
    cosine = 2.0 * s * s - 1.0;
}
} // namespace

void ReverbEngine::processSwell (int n) noexcept
{
    runOn (instructionSet, [&] (auto) VELUNARA_STAGE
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

        // With velune and space at 0 all through the chunk, the wet signal is the layer sum.
        if (zeroThroughout (c.velune.data(), n) && zeroThroughout (c.space.data(), n))
        {
            std::copy_n (c.layerLeft.begin(), count, c.wetLeft.begin());
            std::copy_n (c.layerRight.begin(), count, c.wetRight.begin());
            return;
        }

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

                // The eight taps summed in tap order: the order fixes the rounding.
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
    });
}

void ReverbEngine::processMotion (int n) noexcept
{
    runOn (instructionSet, [&] (auto) VELUNARA_STAGE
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

        // The oscillator's phase at each sample comes from the first stage (GlidesAndInput.cpp).
        const double* const phases = c.motionPhases.data();
        bool blending = false;
        for (size_t u = 0; u < count; ++u)
            blending = blending || (c.evolution[u] > 0.0f && c.depth[u] > 0.0f);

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

        // Four samples at a time; where the blend is off the wet signal passes as it is.
        const float* const bl = motionBufferLeft.data();
        const float* const br = motionBufferRight.data();
        auto blend = [&] (Float4 mL, Float4 mR, Float4 evolution, Float4 depth, Float4 x, Float4& wetL, Float4& wetR)
        {
            const Float4 zero = {};
            const Int4 on = (evolution > zero) & (depth > zero);
            const Float4 e = evolution * depth;
            const Float4 cL = mL + (mR - mL) * x;
            const Float4 cR = mR + (mL - mR) * x;
            wetL = select (on, wetL + e * (cL - wetL), wetL);
            wetR = select (on, wetR + e * (cR - wetR), wetR);
        };

        size_t u = 0;
        for (; u + 4 <= count; u += 4)
        {
            const Float4 mL = readFourInterpolated (bl, loadLanes<Int4> (slotsL + u), loadLanes<Float4> (fracsL + u), len);
            const Float4 mR = readFourInterpolated (br, loadLanes<Int4> (slotsR + u), loadLanes<Float4> (fracsR + u), len);
            Float4 wetL = loadLanes<Float4> (c.wetLeft.data() + u), wetR = loadLanes<Float4> (c.wetRight.data() + u);
            blend (mL, mR, loadLanes<Float4> (c.evolution.data() + u), loadLanes<Float4> (c.depth.data() + u), loadLanes<Float4> (blends + u), wetL, wetR);
            storeLanes (c.wetLeft.data() + u, wetL);
            storeLanes (c.wetRight.data() + u, wetR);
        }
        for (; u < count; ++u)
        {
            const Int4 l = { slotsL[u] }, r = { slotsR[u] };
            const Float4 mL = readFourInterpolated (bl, l, Float4 { fracsL[u] }, len);
            const Float4 mR = readFourInterpolated (br, r, Float4 { fracsR[u] }, len);
            Float4 wetL = { c.wetLeft[u] }, wetR = { c.wetRight[u] };
            blend (mL, mR, Float4 { c.evolution[u] }, Float4 { c.depth[u] }, Float4 { blends[u] }, wetL, wetR);
            c.wetLeft[u] = wetL[0];
            c.wetRight[u] = wetR[0];
        }
    });
}
