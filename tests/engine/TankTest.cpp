// What the diffusers and the tank do to an impulse, to silence, over time, and under freeze.

#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace velunara;
using namespace velunara::testing;

TEST (Tank, SilenceInGivesExactSilenceOut)
{
    for (const auto& params : { defaultParameterValues(), everythingOn() })
    {
        EngineRun run (48000.0, params);
        auto out = run.run (Stereo (96000));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE (out.left[i] == 0.0f && out.right[i] == 0.0f) << i;
    }
}

TEST (Tank, LeftImpulseReachesBothOutputsAfterTheShortestOddLine)
{
    struct Case { double rate; size_t firstOutput; };
    for (const Case c : { Case { 48000.0, 1809 }, Case { 44100.0, 1662 } })
    {
        EngineRun run (c.rate, plainWet());
        run.settle();   // the dry level has glided to practically 0 (it stops near 1e-35)

        Stereo impulse (4000);
        impulse.left[0] = 1.0f;
        auto out = run.run (impulse);

        for (size_t i = 0; i < c.firstOutput; ++i)
            ASSERT_TRUE (std::fabs (out.left[i]) < 1e-30f && std::fabs (out.right[i]) < 1e-30f) << "early output at " << i;
        EXPECT_GT (std::fabs (out.left[c.firstOutput]), 0.01f);
        EXPECT_GT (std::fabs (out.right[c.firstOutput]), 0.01f);
    }
}

TEST (Tank, IdenticalChannelsStillGiveADifferentLeftAndRight)
{
    EngineRun run (48000.0, plainWet());
    Stereo impulse (20000);
    impulse.left[0] = impulse.right[0] = 1.0f;
    auto out = run.run (impulse);
    double difference = 0.0;
    for (size_t i = 2000; i < out.size(); ++i)
        difference += std::fabs (out.left[i] - out.right[i]);
    EXPECT_GT (difference, 1.0);
}

/** Reverb time from Schroeder's backward integral, fitted between -5 and -35 dB and extrapolated to 60 dB. */
double measuredDecaySeconds (const Stereo& ir, double fs)
{
    std::vector<double> energy (ir.size());
    double tail = 0.0;
    for (size_t i = ir.size(); i-- > 0;)
    {
        tail += (double) ir.left[i] * ir.left[i] + (double) ir.right[i] * ir.right[i];
        energy[i] = tail;
    }

    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (size_t i = 0; i < ir.size(); ++i)
    {
        const double db = 10.0 * std::log10 (energy[i] / energy[0]);
        if (db > -5.0 || db < -35.0)
            continue;
        const double t = (double) i / fs;
        sx += t; sy += db; sxx += t * t; sxy += t * db; n += 1;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);   // dB per second
    return -60.0 / slope;
}

TEST (Tank, MeasuredDecayTracksTheDecayParameter)
{
    const double fs = 48000.0;
    for (const float decay : { 1.0f, 3.0f, 10.0f })
    {
        EngineRun run (fs, plainWet ({ { "decay", decay }, { "tone", 1.0f } }));
        run.settle();

        Stereo ir ((size_t) ((decay * 1.2 + 0.5) * fs));
        ir.left[0] = ir.right[0] = 1.0f;
        run.process (ir);

        const double measured = measuredDecaySeconds (ir, fs);
        EXPECT_NEAR (measured, decay, 0.15 * decay) << "decay parameter " << decay;
    }
}

TEST (Tank, FreezeHoldsTheFieldExcludesNewInputAndReleasesIntoDecay)
{
    const double fs = 48000.0;
    const auto second = (size_t) fs;
    auto held = plainWet ({ { "decay", 1.0f } });

    // Two identical engines charged with the same sound, then frozen.
    EngineRun fed (fs, held), quiet (fs, held);
    auto burst = noise (second / 2, 0.5f, 11);
    fed.run (burst);
    quiet.run (burst);
    fed.params[(size_t) velunara::parameterIndex ("freeze")] = 1.0f;
    quiet.params = fed.params;
    fed.run (Stereo (second / 2));    // let the freeze glide settle
    quiet.run (Stereo (second / 2));

    // One keeps hearing loud new input, the other silence.
    auto frozenFed = fed.run (noise (4 * second, 0.5f, 12));
    auto frozenQuiet = quiet.run (Stereo (4 * second));

    const double early = rms (frozenQuiet.left, 0, second / 2);
    const double late = rms (frozenQuiet.left, 3 * second, second / 2);
    ASSERT_GT (early, 1e-3);
    EXPECT_NEAR (20.0 * std::log10 (late / early), 0.0, 0.5) << "frozen field decayed";

    std::vector<float> leak (frozenFed.size());
    for (size_t i = 0; i < leak.size(); ++i)
        leak[i] = frozenFed.left[i] - frozenQuiet.left[i];
    EXPECT_LT (20.0 * std::log10 (rms (leak, 0, leak.size()) / early), -50.0) << "new input entered the frozen field";

    // Unfreeze: a 1 s decay takes the field down by far more than 30 dB within two seconds.
    quiet.params[(size_t) velunara::parameterIndex ("freeze")] = 0.0f;
    auto released = quiet.run (Stereo (3 * second));
    EXPECT_LT (20.0 * std::log10 (rms (released.left, 2 * second, second / 2) / early), -60.0);
}
} // namespace
