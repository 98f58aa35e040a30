// Sizes, construction values and the clearing rules of prepare() and reset().

#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace velunara;
using namespace velunara::testing;

// One row of expectations for a sample rate, all in samples except the rate in Hz. The rows are
// filled by position and the four motion, window and total fields share a type, so swapping two of
// them still compiles and shows only as a failing test. The left and right diffusers have lengths
// of their own, hence two arrays.
struct ExpectedSizes
{
    double rate;
    std::array<size_t, 8> tank;
    std::array<size_t, 4> left, right;
    size_t swell;
    std::array<size_t, 8> taps;
    size_t motion, pitchWindow, octaveWindow, totalFloats;
};

// Adds up the elements held by every delay, motion and pitch buffer, so that a buffer growing or
// shrinking shows in one number even where no single length is checked. It counts size(), not
// capacity, and gives floats rather than bytes.
size_t storageFloats (const ReverbEngine& e)
{
    size_t n = e.swellBufferLeft.size() + e.swellBufferRight.size()
             + e.motionBufferLeft.size() + e.motionBufferRight.size();
    for (auto& l : e.tankLines)      n += l.buffer.size();
    for (auto& l : e.diffusersLeft)  n += l.buffer.size();
    for (auto& l : e.diffusersRight) n += l.buffer.size();
    // The loop goes over pointers because a braced list of the shifters themselves would copy
    // their buffers.
    for (auto* s : { &e.fifthUpLeft, &e.fifthUpRight, &e.octaveDownLeft, &e.octaveDownRight })
        n += s->buffer.size();
    for (auto* s : { &e.octaveUpLeft, &e.octaveUpRight })
        n += s->buffer.size();
    return n;
}

class EngineSizes : public ::testing::TestWithParam<ExpectedSizes> {};

TEST_P (EngineSizes, MatchTheDesignAtThisRate)
{
    const auto& x = GetParam();
    ReverbEngine e;
    e.prepare (x.rate);

    for (size_t k = 0; k < 8; ++k)
        EXPECT_EQ (e.tankLines[k].buffer.size(), x.tank[k]) << "tank line " << k;
    for (size_t j = 0; j < 4; ++j)
    {
        EXPECT_EQ (e.diffusersLeft[j].buffer.size(), x.left[j]) << "left diffuser " << j;
        EXPECT_EQ (e.diffusersRight[j].buffer.size(), x.right[j]) << "right diffuser " << j;
    }
    EXPECT_EQ (e.swellBufferLeft.size(), x.swell);
    EXPECT_EQ (e.swellBufferRight.size(), x.swell);
    // Compared exactly, rounding included: at 48 kHz the taps lie 7200 samples apart except the
    // fourth, which is 26879 and not 26880.
    EXPECT_EQ (e.swellTapOffsets, x.taps);
    EXPECT_EQ (e.motionBufferLeft.size(), x.motion);
    EXPECT_EQ (e.motionBufferRight.size(), x.motion);
    for (auto* s : { &e.fifthUpLeft, &e.fifthUpRight, &e.octaveDownLeft, &e.octaveDownRight })
    {
        EXPECT_EQ (s->windowLength, (int) x.pitchWindow);
        // A shifter's length is its window plus 8 samples, 4088 for the 4080 window at 48 kHz.
        EXPECT_EQ (s->length(), x.pitchWindow + 8);
    }
    for (auto* s : { &e.octaveUpLeft, &e.octaveUpRight })
    {
        EXPECT_EQ (s->windowLength, (int) x.octaveWindow);
        EXPECT_EQ (s->length(), x.octaveWindow + 8);
    }
    // The total also covers what length() leaves out. At 48 kHz the lengths checked above add up
    // to 177930, and the six pitch buffers hold six floats more between them, which gives 177936.
    EXPECT_EQ (storageFloats (e), x.totalFloats);
}

// GoogleTest names these runs Rates/EngineSizes, so a filter of EngineSizes.* finds only the plain
// tests below.
INSTANTIATE_TEST_SUITE_P (Rates, EngineSizes, ::testing::Values (
    ExpectedSizes { 48000.0,
                    { 1492, 1809, 2011, 2270, 2558, 2875, 3249, 3508 },
                    { 148, 240, 331, 422 }, { 206, 307, 408, 508 },
                    64802, { 5280, 12480, 19680, 26879, 34080, 41280, 48480, 55680 },
                    1688, 4080, 3120, 177936 },
    ExpectedSizes { 44100.0,
                    { 1371, 1662, 1847, 2085, 2350, 2641, 2985, 3223 },
                    { 136, 220, 304, 388 }, { 189, 282, 374, 467 },
                    59537, { 4851, 11466, 18081, 24695, 31311, 37926, 44541, 51156 },
                    1551, 3748, 2866, 163478 }));

TEST (EngineSizes, StorageAt96kHz)
{
    ReverbEngine e;
    e.prepare (96000.0);
    EXPECT_EQ (storageFloats (e), 355804u);
}

// The windows last 85 ms and 65 ms, cut to whole samples but never under 16. At 201 Hz that is
// 17.085, so 17, and 13.065, raised to 16; at 262 Hz both are above the minimum, 22 and 17.
TEST (EngineSizes, LowRatesKeepMinimumLengthsAndStillRun)
{
    struct Case { double rate; int pitchWindow, octaveWindow; };
    for (const Case c : { Case { 10.0, 16, 16 }, Case { 100.0, 16, 16 }, Case { 199.0, 16, 16 },
                          Case { 201.0, 17, 16 }, Case { 262.0, 22, 17 } })
    {
        ReverbEngine e;
        e.prepare (c.rate);
        EXPECT_EQ (e.fifthUpLeft.windowLength, c.pitchWindow) << c.rate;
        EXPECT_EQ (e.octaveDownRight.windowLength, c.pitchWindow) << c.rate;
        EXPECT_EQ (e.octaveUpLeft.windowLength, c.octaveWindow) << c.rate;
        // At 10 Hz a delay of a few milliseconds is less than one sample, yet a line needs at
        // least one element to read and write.
        for (auto& l : e.tankLines)      EXPECT_GE (l.buffer.size(), 1u);
        for (auto& l : e.diffusersLeft)  EXPECT_GE (l.buffer.size(), 1u);
        for (auto& l : e.diffusersRight) EXPECT_GE (l.buffer.size(), 1u);

        // Every stage on, motion included, must stay inside its buffers and finite.
        EngineRun run (c.rate, everythingOn());
        auto out = run.run (noise (2000, 0.5f, 7));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << c.rate;
    }
}

TEST (EngineState, ConstructionAndPrepareValues)
{
    ReverbEngine e;
    // The buffers are empty until prepare() sizes them for a rate.
    EXPECT_TRUE (e.tankLines[0].buffer.empty());
    EXPECT_EQ (e.sampleRate, 48000.0);
    EXPECT_EQ (e.drySmoothed, 0.65f);
    EXPECT_EQ (e.wetSmoothed, 0.35f);
    EXPECT_EQ (e.decaySmoothed, 3.0f);
    EXPECT_EQ (e.toneSmoothed, 0.65f);
    EXPECT_EQ (e.depthSmoothed, 0.35f);
    EXPECT_EQ (e.rateSmoothed, 0.28f);
    // Holds only until prepare() works out the coefficient for the real rate.
    EXPECT_EQ (e.smoothingCoeff, 0.001f);

    e.prepare (48000.0);
    // A one-pole glide with a 30 ms time constant, which is 1440 samples at 48 kHz.
    EXPECT_FLOAT_EQ (e.smoothingCoeff, (float) (1.0 - std::exp (-1.0 / 1440.0)));
    EXPECT_FLOAT_EQ (e.lowShelfCoeff, (float) (1.0 - std::exp (-1570.79632675 / 48000.0)));
    EXPECT_FLOAT_EQ (e.highShelfCoeff, (float) (1.0 - std::exp (-21991.1485745 / 48000.0)));
    // The phase moves by the pitch ratio less one, divided by the window. A fifth up gives a
    // positive step and an octave down, ratio 0.5, a negative one.
    EXPECT_NEAR (e.fifthUpLeft.phaseIncrement, (1.4983070768766815 - 1.0) / 4080.0, 1e-15);
    EXPECT_NEAR (e.octaveDownLeft.phaseIncrement, -0.5 / 4080.0, 1e-15);
}

TEST (EngineState, ResetAndPrepareClearWhatTheyShouldAndKeepTheRest)
{
    // These settings move the glides off their construction values, decay to 6 instead of 3 for
    // instance, so a value that was kept can be told from one that was set again.
    EngineRun run (48000.0, everythingOn());
    run.run (noise (48000, 0.5f, 3));
    auto& e = run.engine;

    const float dry = e.drySmoothed, wet = e.wetSmoothed, decay = e.decaySmoothed, tone = e.toneSmoothed;
    const float harmony = e.harmonySmoothed, shimmer = e.shimmerSmoothed, velune = e.veluneSmoothed;
    const float evolution = e.evolutionSmoothed, depth = e.depthSmoothed, rate = e.rateSmoothed;

    e.reset();
    // A copy, since the second reset works on the same engine. Both states must pass the same
    // checks, so resetting twice does no more than resetting once.
    const ReverbEngine afterOnce = e;
    e.reset();

    // The cast gives both pointers one type, without which the braced list has no type to deduce.
    for (const ReverbEngine* s : { &afterOnce, static_cast<const ReverbEngine*> (&e) })
    {
        EXPECT_EQ (s->spaceSmoothed, 0.0f);
        EXPECT_EQ (s->lowSmoothed, 0.0f);
        EXPECT_EQ (s->freezeSmoothed, 0.0f);
        EXPECT_EQ (s->claritySmoothed, 0.0f);
        EXPECT_EQ (s->envelope, 0.0f);
        EXPECT_EQ (s->motionPhase, 0.0);
        EXPECT_EQ (s->octaveUpLeft.phase, 0.0);
        for (auto& l : s->tankLines)
            for (float v : l.buffer)
                ASSERT_EQ (v, 0.0f);
        EXPECT_EQ (s->drySmoothed, dry);
        EXPECT_EQ (s->wetSmoothed, wet);
        EXPECT_EQ (s->decaySmoothed, decay);
        EXPECT_EQ (s->toneSmoothed, tone);
        EXPECT_EQ (s->harmonySmoothed, harmony);
        EXPECT_EQ (s->shimmerSmoothed, shimmer);
        EXPECT_EQ (s->veluneSmoothed, velune);
        EXPECT_EQ (s->evolutionSmoothed, evolution);
        EXPECT_EQ (s->depthSmoothed, depth);
        EXPECT_EQ (s->rateSmoothed, rate);
        // Reset zeroes the samples but leaves the buffers at their prepared size.
        EXPECT_EQ (s->tankLines[0].buffer.size(), 1492u);
    }

    // prepare restarts the layer glides but keeps dry, wet, decay and tone where they were.
    e.prepare (48000.0);
    EXPECT_EQ (e.harmonySmoothed, 0.0f);
    EXPECT_EQ (e.shimmerSmoothed, 0.0f);
    // Depth and rate go back to their construction values, not to 0 like the layers.
    EXPECT_EQ (e.depthSmoothed, 0.35f);
    EXPECT_EQ (e.rateSmoothed, 0.28f);
    EXPECT_EQ (e.drySmoothed, dry);
    EXPECT_EQ (e.decaySmoothed, decay);

    // The tail restarts from silence.
    Stereo silence (4096);
    // 4096 samples is more than the longest tank line, 3508, so old samples left in the tank would
    // have time to come out.
    run.process (silence);
    for (size_t i = 0; i < silence.size(); ++i)
        ASSERT_EQ (silence.left[i], 0.0f);
}

TEST (EngineState, FirstBlockAfterPrepareOrResetStartsEveryGlideAtItsTarget)
{
    // Out-of-range values land on their clamped targets; later moves glide again (freeze 63 % after 30 ms).
    EngineRun run (48000.0, values ({ { "freeze", 1.0f }, { "decay", 40.0f }, { "low", -30.0f }, { "depth", 0.9f } }));
    Stereo block (64);
    run.process (block);
    EXPECT_EQ (run.engine.freezeSmoothed, 1.0f);
    EXPECT_EQ (run.engine.decaySmoothed, 15.0f);
    EXPECT_EQ (run.engine.lowSmoothed, -12.0f);
    EXPECT_EQ (run.engine.depthSmoothed, 0.9f);
    EXPECT_EQ (run.engine.drySmoothed, 1.0f);

    run.engine.reset();
    run.params = values ({ { "freeze", 0.0f }, { "clarity", 0.5f } });
    run.process (block);
    EXPECT_EQ (run.engine.freezeSmoothed, 0.0f);
    // Clarity is the telling value here, because reset already leaves freeze at 0. Gliding from 0,
    // clarity would reach only about 0.02 in 64 samples.
    EXPECT_EQ (run.engine.claritySmoothed, 0.5f);

    // Clarity is named again because values() starts from the defaults; with no reset in between,
    // only freeze has to move.
    run.params = values ({ { "freeze", 1.0f }, { "clarity", 0.5f } });
    Stereo glide (1440);   // 30 ms
    run.process (glide);
    EXPECT_NEAR (run.engine.freezeSmoothed, 1.0 - std::exp (-1.0), 0.002);
}

TEST (EngineState, EachValueReachesTheGlideOfItsOwnParameter)
{
    // Each parameter in turn at a value no other one holds: the value passed under its index
    // must land in its own glide, so the table, processWithValues and process() agree on the order.
    for (const auto& [index, glide] : glideMembers)
    {
        const auto& info = parameterTable[index];
        SCOPED_TRACE (std::string (info.id));
        // 0.37 of the way up the range is nobody's default; freeze's only other value is on.
        const float value = info.isToggle ? 1.0f : info.minimum + 0.37f * (info.maximum - info.minimum);
        auto v = defaultParameterValues();
        v[index] = value;

        // A new engine for each parameter, so that its first block puts the glide on the target
        // and one sample is enough for an exact comparison.
        ReverbEngine engine;
        engine.prepare (48000.0);
        float left = 0.0f, right = 0.0f;
        processWithValues (engine, &left, &right, 1, v);
        EXPECT_EQ (engine.*glide, value);
    }
}
} // namespace
