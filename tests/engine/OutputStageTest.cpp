// Mix, limiter, ducking and shelves, measured at the output.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

namespace
{
using namespace velunara;
using namespace velunara::testing;

TEST (OutputStage, DryOnlyPassesTheInput)
{
    EngineRun run (48000.0, values ({ { "dry", 1.0f }, { "wet", 0.0f } }));
    run.settle();
    auto input = noise (48000, 0.95f, 21);
    auto out = run.run (input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], input.left[i], 1e-4 * std::fabs (input.left[i]) + 1e-9) << i;
        ASSERT_NEAR (out.right[i], input.right[i], 1e-4 * std::fabs (input.right[i]) + 1e-9) << i;
    }
}

TEST (OutputStage, DryAndWetAtZeroGiveSilence)
{
    // The glides toward 0 stop a hair above it (about 1e-35 with denormals flushed): silence in any practical sense.
    EngineRun run (48000.0, values ({ { "dry", 0.0f }, { "wet", 0.0f }, { "shimmer", 1.0f } }));
    run.settle();
    auto out = run.run (noise (48000, 0.8f, 22));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::fabs (out.left[i]) < 1e-30f && std::fabs (out.right[i]) < 1e-30f) << i;
}

TEST (OutputStage, LimiterCurveAndCeiling)
{
    EngineRun run (48000.0, values ({ { "dry", 1.0f }, { "wet", 0.0f } }));
    run.settle();

    Stereo fullScale (64);
    std::fill (fullScale.left.begin(), fullScale.left.end(), 1.0f);
    std::fill (fullScale.right.begin(), fullScale.right.end(), -1.0f);
    auto out = run.run (fullScale);
    EXPECT_NEAR (out.left.back(), 0.9881f, 1e-4f);
    EXPECT_NEAR (out.right.back(), -0.9881f, 1e-4f);
}

TEST (OutputStage, NoSampleAboveFullScaleForAnyFiniteInput)
{
    for (const float level : { 0.99f, 2.0f, 1e3f, 1e6f, 1e12f, 1e30f, FLT_MAX })
    {
        EngineRun run (48000.0, everythingOn());
        auto input = noise (24000, level, 23);
        input.left[100] = level;
        input.right[200] = -level;
        auto out = run.run (input);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE (std::fabs (out.left[i]) <= 1.0f && std::fabs (out.right[i]) <= 1.0f)
                << "level " << level << " sample " << i << ": " << out.left[i] << ", " << out.right[i];
    }
}

/**
    Ratio of the wet output with a setting to the wet output without it, at one frequency of the
    input. Both engines share every stage before the one the setting changes, so the ratio is that
    stage's gain. The wet path blocks DC, so the tests feed it a low tone or a square wave instead.
*/
double settledWetRatio (const Stereo& input, double frequency, velunara::ParameterValues with, velunara::ParameterValues without)
{
    const double fs = 48000.0;
    EngineRun a (fs, with), b (fs, without);
    auto outA = a.run (input), outB = b.run (input);
    const size_t second = (size_t) fs, start = input.size() - second;
    return toneMagnitude (outA.left, start, second, frequency, fs) / toneMagnitude (outB.left, start, second, frequency, fs);
}

/** Three seconds of a square wave of the given level at 120 Hz: its magnitude, and so the envelope, never moves. */
Stereo squareWave (float level)
{
    Stereo s (144000);
    for (size_t i = 0; i < s.size(); ++i)
        s.left[i] = s.right[i] = (i / 200) % 2 == 0 ? level : -level;
    return s;
}

TEST (OutputStage, ClarityDucksTheWetByTheInputEnvelope)
{
    // Small wet level keeps the limiter out of it; the ratio is the ducking factor itself.
    struct Case { float input; double duck; };
    for (const Case c : { Case { 0.5f, 0.2672 }, Case { 0.08f, 0.575 } })
    {
        const double ratio = settledWetRatio (squareWave (c.input), 120.0,
                                              plainWet ({ { "wet", 0.1f }, { "decay", 0.3f }, { "clarity", 1.0f } }),
                                              plainWet ({ { "wet", 0.1f }, { "decay", 0.3f }, { "clarity", 0.0f } }));
        EXPECT_NEAR (ratio, c.duck, 1e-3) << "input " << c.input;
    }
}

TEST (OutputStage, ShelfGainsAtLowFrequencies)
{
    // The low shelf adds its one-pole low-pass (250 Hz) times 10^(dB/20) - 1; at 30 Hz that is
    // within 1 % of its gain at DC (3.981 at +12 dB, 0.2512 at -12 dB), so the exact one-pole
    // response is the expectation.
    const double fs = 48000.0, f = 30.0;
    const auto lowTone = sine (3 * (size_t) fs, f, fs, 0.01f);
    const double a = 1.0 - std::exp (-1570.79632675 / fs);
    const std::complex<double> lowPass = a / (1.0 - (1.0 - a) * std::polar (1.0, -2.0 * M_PI * f / fs));

    for (const float low : { 12.0f, -12.0f, 6.0f })
    {
        const double expected = std::abs (1.0 + (std::pow (10.0, 0.05 * low) - 1.0) * lowPass);
        const double ratio = settledWetRatio (lowTone, f, plainWet ({ { "decay", 0.3f }, { "low", low } }),
                                                          plainWet ({ { "decay", 0.3f } }));
        EXPECT_NEAR (ratio, expected, 2e-3 * expected) << "low " << low;
    }

    // The high shelf leaves low frequencies alone.
    EXPECT_NEAR (settledWetRatio (lowTone, f, plainWet ({ { "decay", 0.3f }, { "high", 12.0f } }), plainWet ({ { "decay", 0.3f } })),
                 1.0, 2e-3);
}

TEST (OutputStage, EveryStreamStartsAtTheHostsSettings)
{
    // Each case sets the opposite before the stream starts (in the constructor's prepare, and
    // for the second half of the cases also during half a second of noise before a reset), so
    // a glide in from the old setting shows at once.
    struct Case
    {
        const char* name;
        ParameterValues before, atStart;
        Stereo input;
        std::function<void (const Stereo& input, const Stereo& out, const std::string& where)> check;
    };

    Stereo impulse (4096);
    impulse.left[0] = impulse.right[0] = 1.0f;

    const Case cases[] {
        // Send-return use: nothing at all until the shortest tank line (31.1 ms, 1492 samples)
        // brings the first echo.
        { "wet only", values ({ { "wet", 0.0f } }), plainWet(), impulse,
          [] (const Stereo&, const Stereo& out, const std::string& where)
          {
              for (size_t i = 0; i < 1492; ++i)
                  ASSERT_TRUE (out.left[i] == 0.0f && out.right[i] == 0.0f) << where << ", sample " << i;
              EXPECT_GT (rms (out.left, 1492, 2048) + rms (out.right, 1492, 2048), 1e-4) << where;
          } },
        // Dry only: the input comes out unchanged from the first sample.
        { "dry only", plainWet(), values ({ { "dry", 1.0f }, { "wet", 0.0f } }), noise (4800, 0.9f, 7),
          [] (const Stereo& input, const Stereo& out, const std::string& where)
          {
              for (size_t i = 0; i < input.size(); ++i)
                  ASSERT_TRUE (out.left[i] == input.left[i] && out.right[i] == input.right[i]) << where << ", sample " << i;
          } },
        // Frozen from the first sample: nothing of the input enters the tank, so the wet output
        // stays silent (a freeze gliding in from off would let the start of the burst in).
        { "freeze on, wet only", plainWet(), plainWet ({ { "freeze", 1.0f } }), noise (9600, 0.9f, 8),
          [] (const Stereo&, const Stereo& out, const std::string& where)
          {
              EXPECT_LT (rms (out.left, 0, out.size()) + rms (out.right, 0, out.size()), 1e-6) << where;
          } },
    };

    const double fs = 48000.0;
    for (const bool afterReset : { false, true })
    {
        for (const auto& c : cases)
        {
            const std::string where = std::string (c.name) + (afterReset ? ", after reset" : ", after prepare");
            EngineRun run (fs, c.before);
            if (afterReset)
            {
                run.run (noise (24000, 0.5f, 5));
                run.engine.reset();
            }
            run.params = c.atStart;
            c.check (c.input, run.run (c.input, 256), where);
        }
    }
}

TEST (OutputStage, ChangesAfterTheStartStillGlide)
{
    // The first block starts at dry 1; a move to 0.5 in the next block glides: 63 % of the way after 30 ms.
    EngineRun run (48000.0, values ({ { "wet", 0.0f } }));
    Stereo first (480);
    run.process (first);
    run.params = values ({ { "dry", 0.5f }, { "wet", 0.0f } });
    Stereo ones (1441);
    std::fill (ones.left.begin(), ones.left.end(), 0.5f);
    const auto out = run.run (ones, 1441);
    EXPECT_NEAR (out.left[0] / 0.5f, 1.0f - 0.5f / 1440.0f, 1e-4f);
    EXPECT_NEAR (out.left[1439] / 0.5f, 0.5f + 0.5f * std::exp (-1.0f), 2e-3f);
}
} // namespace
