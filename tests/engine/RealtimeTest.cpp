// Block-split invariance, recovery from broken input, and no allocation on the audio path.

#include "AllocationCounter.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace
{
using namespace velunara;
using namespace velunara::testing;

TEST (Realtime, BlockSizeDoesNotChangeTheOutput)
{
    const double fs = 48000.0;
    Stereo input = noise ((size_t) (1.5 * fs), 0.7f, 31);
    input.left.resize ((size_t) (2.5 * fs), 0.0f);
    input.right.resize (input.left.size(), 0.0f);

    for (const auto& params : { defaultParameterValues(), everythingOn() })
    {
        const auto reference = EngineRun (fs, params).run (input, 512);
        // 63, 64 and 65 sit around the engine's internal chunk of 64 samples.
        for (const int block : { 1, 17, 63, 64, 65, 4096 })
        {
            const auto out = EngineRun (fs, params).run (input, block);
            ASSERT_EQ (out.left, reference.left) << "block " << block;
            ASSERT_EQ (out.right, reference.right) << "block " << block;
        }
    }
}

TEST (Realtime, NonFiniteInputIsTreatedAsSilence)
{
    const double fs = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    Stereo broken = noise ((size_t) fs, 0.5f, 41);
    Stereo zeroed = broken;
    for (const size_t i : { size_t (100), size_t (5000), size_t (5001), size_t (30000) })
    {
        broken.left[i] = nan;
        broken.right[i + 7] = i % 2 == 0 ? inf : -inf;
        zeroed.left[i] = 0.0f;
        zeroed.right[i + 7] = 0.0f;
    }
    broken.left.resize (broken.size() + 48000, 0.0f);
    broken.right.resize (broken.left.size(), 0.0f);
    zeroed.left.resize (broken.left.size(), 0.0f);
    zeroed.right.resize (broken.left.size(), 0.0f);

    const auto out = EngineRun (fs, everythingOn()).run (broken);
    const auto expected = EngineRun (fs, everythingOn()).run (zeroed);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    EXPECT_EQ (out.left, expected.left);
    EXPECT_EQ (out.right, expected.right);
}

TEST (Realtime, ProcessAndResetAllocateNothing)
{
    EngineRun run (48000.0, everythingOn());
    Stereo block = noise (4096, 0.5f, 51);
    Stereo silence (4096);

    ScopedAllocationCount allocations;
    {
        velunara::ScopedFlushDenormals flush;
        for (int i = 0; i < 50; ++i)
            velunara::processWithValues (run.engine, block.left.data(), block.right.data(), (int) block.size(), run.params);
        run.engine.reset();
        velunara::processWithValues (run.engine, block.left.data(), block.right.data(), 0, run.params);

        // Resting blocks too: silence right after reset rests at once.
        velunara::processWithValues (run.engine, silence.left.data(), silence.right.data(), (int) silence.size(), run.params);
    }
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_EQ (run.engine.samplesRested, 4096u);

    // The counter does see allocations, so the zero above means something.
    ScopedAllocationCount control;
    auto* p = new std::vector<float> (16);
    delete p;
    EXPECT_GE (control.count(), 2u);
}

/** The samples an engine rests through while it processes a signal in blocks of the given size. */
uint64_t restedWhileRunning (EngineRun& run, Stereo& s, int block)
{
    const auto before = run.engine.samplesRested;
    run.process (s, block);
    return run.engine.samplesRested - before;
}

TEST (Resting, SilenceRestsAndGivesExactlyWhatProcessingGives)
{
    const double fs = 48000.0;
    const auto dryHalf = values ({ { "dry", 0.5f }, { "shimmer", 0.8f }, { "velune", 0.6f } });

    // A fresh engine holds nothing: silence rests from the first block, and the output is the
    // dry term exactly, also for input below the threshold and for NaN, which counts as silence.
    EngineRun fresh (fs, dryHalf);
    Stereo quiet (2048);
    quiet.left[100] = 4e-10f;
    quiet.right[700] = std::numeric_limits<float>::quiet_NaN();
    const Stereo quietInput = quiet;
    EXPECT_EQ (restedWhileRunning (fresh, quiet, 512), 2048u);
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_EQ (quiet.left[i], i == 100 ? quietInput.left[i] * 0.5f : 0.0f) << i;
    EXPECT_EQ (quiet.right[700], 0.0f);

    // After sound it keeps processing while anything can still be heard, then rests.
    Stereo phrase = noise (24000, 0.5f, 61);
    EXPECT_EQ (restedWhileRunning (fresh, phrase, 512), 0u);
    Stereo tail ((size_t) (4.0 * fs));
    EXPECT_EQ (restedWhileRunning (fresh, tail, 512), 0u);   // a 3 s decay is still ringing
    Stereo longSilence ((size_t) (16.0 * fs));
    const auto rested = restedWhileRunning (fresh, longSilence, 512);
    EXPECT_GT (rested, (uint64_t) (4.0 * fs));
    for (size_t i = longSilence.size() - rested; i < longSilence.size(); ++i)
        ASSERT_TRUE (longSilence.left[i] == 0.0f && longSilence.right[i] == 0.0f) << i;
}

TEST (Resting, WakesOnTheFirstBlockWithSoundOrFreeze)
{
    const double fs = 48000.0;
    struct Case { const char* name; float sample; float freeze; };
    for (const Case c : { Case { "one sample at -120 dBFS", 1e-6f, 0.0f }, Case { "freeze on", 0.0f, 1.0f } })
    {
        EngineRun run (fs, plainWet());
        Stereo silence (1024);
        ASSERT_EQ (restedWhileRunning (run, silence, 512), 1024u);

        // The sample comes last in its block; the wet path gives a first echo 31.1 ms later.
        Stereo wake (4096);
        wake.left[511] = c.sample;
        run.params[(size_t) parameterIndex ("freeze")] = c.freeze;
        EXPECT_EQ (restedWhileRunning (run, wake, 512), 0u) << c.name;
        if (c.sample != 0.0f)
        {
            EXPECT_GT (rms (wake.left, 511 + 1492, 2000) + rms (wake.right, 511 + 1492, 2000), 0.0) << c.name;
        }
    }
}

TEST (Realtime, BlockSizeBarelyChangesAnEngineThatRests)
{
    // Rests begin on block boundaries, and a resting engine moves its phases on a block at a
    // time, so a split moves the output by rounding only.
    const double fs = 48000.0;
    Stereo input ((size_t) (20.0 * fs));
    const auto burst = noise ((size_t) fs, 0.5f, 71);
    for (size_t i = 0; i < burst.size(); ++i)
    {
        input.left[i] = input.left[i + 18 * (size_t) fs] = burst.left[i];
        input.right[i] = input.right[i + 18 * (size_t) fs] = burst.right[i];
    }

    const auto params = values ({ { "decay", 1.0f }, { "shimmer", 0.6f }, { "harmony", 0.5f }, { "evolution", 0.7f }, { "depth", 0.6f } });
    EngineRun reference (fs, params);
    const auto expected = reference.run (input, 512);
    ASSERT_GT (reference.engine.samplesRested, (uint64_t) (5.0 * fs));
    for (const int block : { 1, 63, 4096 })
    {
        EngineRun run (fs, params);
        const auto out = run.run (input, block);
        EXPECT_GT (run.engine.samplesRested, (uint64_t) (5.0 * fs)) << "block " << block;
        float worst = 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max ({ worst, std::fabs (out.left[i] - expected.left[i]), std::fabs (out.right[i] - expected.right[i]) });
        EXPECT_LE (worst, 1e-6f) << "block " << block;
    }
}
} // namespace
