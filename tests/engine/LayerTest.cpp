// Pitch layers, the velune swell, the space taps and the evolution motion, measured from the output.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace velunara;
using namespace velunara::testing;

/**
    Level of one frequency averaged over 2048-sample Hann frames (Welch). The shifters' crossfade
    puts sidebands at the window cycle rate around each layer (15.4 Hz apart for the octave); a
    2048-point frame (23 Hz bins) folds them into one peak at the layer's pitch, as the ear does.
*/
double frameAveragedLevel (const std::vector<float>& x, size_t start, size_t length, double f, double fs)
{
    double power = 0.0;
    int frames = 0;
    for (size_t s = start; s + 2048 <= start + length; s += 512, ++frames)
        power += std::pow (toneMagnitude (x, s, 2048, f, fs), 2.0);
    return std::sqrt (power / frames);
}

double peakNear (const std::vector<float>& x, size_t start, size_t length, double guess, double fs)
{
    double best = guess, bestLevel = -1.0;
    for (double f = guess - 40.0; f <= guess + 40.0; f += 1.0)
        if (const double level = frameAveragedLevel (x, start, length, f, fs); level > bestLevel)
        {
            bestLevel = level;
            best = f;
        }
    return best;
}

TEST (PitchLayers, SteadySineGivesOctaveUpFifthUpAndOctaveDown)
{
    const double fs = 48000.0, f0 = 440.0;
    const auto start = (size_t) (2.0 * fs), length = (size_t) (1.0 * fs);

    auto render = [&] (float shimmer, float harmony)
    {
        EngineRun run (fs, plainWet ({ { "shimmer", shimmer }, { "harmony", harmony }, { "decay", 2.0f } }));
        return run.run (sine (start + length, f0, fs, 0.1f));
    };

    const auto plain = render (0.0f, 0.0f);
    const auto shimmer = render (1.0f, 0.0f);
    const auto harmony = render (0.0f, 1.0f);

    struct Layer { const char* name; const Stereo* out; double ratio; };
    for (const Layer layer : { Layer { "octave up", &shimmer, 2.0 },
                               Layer { "fifth up", &harmony, 1.4983070768766815 },
                               Layer { "octave down", &harmony, 0.5 } })
    {
        const double target = f0 * layer.ratio;
        const double with = frameAveragedLevel (layer.out->left, start, length, target, fs);
        const double without = frameAveragedLevel (plain.left, start, length, target, fs);
        EXPECT_GT (20.0 * std::log10 (with / without), 40.0) << layer.name << ": no new component";
        EXPECT_NEAR (peakNear (layer.out->left, start, length, target, fs), target, 12.0) << layer.name;
        EXPECT_NEAR (peakNear (layer.out->right, start, length, target, fs), target, 12.0) << layer.name;
    }

    // Shimmer alone brings no fifth, harmony alone no octave up.
    EXPECT_LT (frameAveragedLevel (shimmer.left, start, length, f0 * 1.4983, fs), 1e-4);
    EXPECT_LT (frameAveragedLevel (harmony.left, start, length, f0 * 2.0, fs), 1e-4);
}

/** Wet output with everything off but one stage, after every glide has settled, for an impulse. */
Stereo settledImpulseResponse (velunara::ParameterValues params, size_t frames, double fs = 48000.0)
{
    EngineRun run (fs, params);
    run.settle();
    Stereo ir (frames);
    ir.left[0] = 1.0f;
    return run.run (ir);
}

// "writeIndex - delay + len" can round to exactly len when the delay is a hair more than the
// write index. That position is slot 0 with no fraction; it used to read slot 0 plus len times
// the step to slot 1, a spike of thousands.
TEST (PitchLayers, AReadThatRoundsOntoTheBufferEndIsSlotZero)
{
    ReverbEngine::OctaveShifter shifter;
    shifter.prepare (48000.0);
    ASSERT_EQ (shifter.length(), 3128u);
    shifter.buffer[0] = 0.25f;
    shifter.buffer[1] = 0.75f;
    shifter.writeIndex = 5;

    const double hairBeyond = 5.0 + 1e-13;
    ASSERT_EQ ((double) shifter.writeIndex - hairBeyond + (double) shifter.length(), 3128.0);
    EXPECT_FLOAT_EQ (shifter.readFractional (hairBeyond), 0.25f);
    EXPECT_FLOAT_EQ (shifter.readFractional (4.5), 0.5f);
}

TEST (Swell, VeluneOneGivesEightEchoesAtTheTapOffsetsAndGains)
{
    // The swell is linear: at velune 1 the output is the eight-tap echo pattern of what velune 0 gives.
    const size_t frames = 70000;
    const auto dry = settledImpulseResponse (plainWet ({ { "decay", 0.3f } }), frames);
    const auto swelled = settledImpulseResponse (plainWet ({ { "decay", 0.3f }, { "velune", 1.0f } }), frames);

    const size_t offsets[8] = { 5280, 12480, 19680, 26879, 34080, 41280, 48480, 55680 };
    const float gains[8] = { 0.055f, 0.1f, 0.17f, 0.25f, 0.31f, 0.35f, 0.29f, 0.2f };
    const double v = 0.99995708;   // where the glide toward 1 settles at 48 kHz

    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        for (auto ch : { &Stereo::left, &Stereo::right })
        {
            double echoes = 0.0;
            for (int k = 0; k < 8; ++k)
                if (i >= offsets[k])
                    echoes += gains[k] * (dry.*ch)[i - offsets[k]];
            const double expected = v * echoes + (1.0 - v) * (dry.*ch)[i];
            worst = std::max (worst, std::fabs ((swelled.*ch)[i] - expected));
            peak = std::max (peak, std::fabs (expected));
        }
    }
    ASSERT_GT (peak, 0.01);
    EXPECT_LT (worst, 1e-5 * std::max (1.0, peak));

    // Nothing reaches the output before the first tap.
    for (size_t i = 0; i < offsets[0]; ++i)
        ASSERT_LT (std::fabs (swelled.left[i]), 1e-3 * peak) << i;
}

TEST (Space, SpaceOneAddsTheThreeCrossTaps)
{
    const size_t frames = 30000;
    const auto plain = settledImpulseResponse (plainWet ({ { "decay", 0.3f } }), frames);
    const auto wide = settledImpulseResponse (plainWet ({ { "decay", 0.3f }, { "space", 1.0f } }), frames);

    const double s = 0.99995708;
    const size_t t0 = 5280, t1 = 12480, t2 = 19680;
    double worst = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        auto at = [&] (const std::vector<float>& x, size_t d) { return i >= d ? (double) x[i - d] : 0.0; };
        const double expectedL = plain.left[i] + s * (0.24 * at (plain.left, t0) + 0.16 * at (plain.right, t1) + 0.1 * at (plain.left, t2));
        const double expectedR = plain.right[i] + s * (0.24 * at (plain.right, t0) + 0.16 * at (plain.left, t1) + 0.1 * at (plain.right, t2));
        worst = std::max ({ worst, std::fabs (wide.left[i] - expectedL), std::fabs (wide.right[i] - expectedR) });
    }
    EXPECT_LT (worst, 1e-5);

    // The widening is audible: the 0.26 s tap carries left into right.
    double added = 0.0;
    for (size_t i = t1; i < t1 + 4000; ++i)
        added += std::fabs (wide.right[i] - plain.right[i]);
    EXPECT_GT (added, 0.1);
}

TEST (Motion, NoModulationWhenEvolutionOrDepthIsZero)
{
    const double fs = 48000.0;
    auto input = noise (96000, 0.4f, 9);

    // Depth starts at 0.35 after prepare; compare once the glides have settled.
    auto settled = [&] (float evolution, float depth)
    {
        EngineRun run (fs, plainWet ({ { "evolution", evolution }, { "depth", depth } }));
        run.settle();
        return run.run (input);
    };
    const auto still = settled (0.0f, 0.0f);

    struct Case { float evolution, depth; bool moves; };
    for (const Case c : { Case { 1.0f, 0.0f, false }, Case { 0.0f, 1.0f, false }, Case { 1.0f, 1.0f, true } })
    {
        const auto out = settled (c.evolution, c.depth);
        if (c.moves)
            EXPECT_NE (out.left, still.left) << "evolution and depth at 1 must move the sound";
        else
            EXPECT_EQ (out.left, still.left) << "evolution " << c.evolution << ", depth " << c.depth;
    }
}

TEST (Motion, OscillatorCycleLastsOneOverTheRate)
{
    // At 3000 Hz a 3 Hz cycle is 1000 samples and a 0.05 Hz cycle 60000.
    for (const float rate : { 0.05f, 3.0f })
    {
        EngineRun run (3000.0, plainWet ({ { "rate", rate } }));
        run.engine.rateSmoothed = rate;   // skip the glide from 0.28
        const auto cycle = (size_t) std::lround (3000.0 / rate);
        run.run (Stereo (cycle / 2));
        EXPECT_NEAR (run.engine.motionPhase, 0.5, 1e-6) << rate;
        run.run (Stereo (cycle / 2));
        EXPECT_NEAR (std::fmod (run.engine.motionPhase + 0.5, 1.0), 0.5, 1e-6) << rate;
    }
}
} // namespace
