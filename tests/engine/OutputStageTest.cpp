// Mix, limiter, ducking and shelves, measured at the output.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cfloat>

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

/** Ratio of the wet output with a setting to the wet output without it, on a constant input. */
double settledWetRatio (float input, velunara::ParameterValues with, velunara::ParameterValues without)
{
    const double fs = 48000.0;
    EngineRun a (fs, with), b (fs, without);
    Stereo constant ((size_t) (3.0 * fs));
    std::fill (constant.left.begin(), constant.left.end(), input);
    std::fill (constant.right.begin(), constant.right.end(), input);
    auto outA = a.run (constant), outB = b.run (constant);
    const size_t last = constant.size() - 1;
    return (double) outA.left[last] / (double) outB.left[last];
}

TEST (OutputStage, ClarityDucksTheWetByTheInputEnvelope)
{
    // Small wet level keeps the limiter out of it; the ratio is the ducking factor itself.
    struct Case { float input; double duck; };
    for (const Case c : { Case { 0.5f, 0.2672 }, Case { 0.08f, 0.575 } })
    {
        const double ratio = settledWetRatio (c.input, plainWet ({ { "wet", 0.1f }, { "decay", 0.3f }, { "clarity", 1.0f } }),
                                                       plainWet ({ { "wet", 0.1f }, { "decay", 0.3f }, { "clarity", 0.0f } }));
        EXPECT_NEAR (ratio, c.duck, 1e-3) << "input " << c.input;
    }
}

TEST (OutputStage, LowShelfGainAtDC)
{
    struct Case { float low; double gain; };
    for (const Case c : { Case { 12.0f, 3.981 }, Case { -12.0f, 0.2512 }, Case { 6.0f, 1.9953 } })
    {
        const double ratio = settledWetRatio (0.01f, plainWet ({ { "decay", 0.3f }, { "low", c.low } }),
                                                     plainWet ({ { "decay", 0.3f } }));
        EXPECT_NEAR (ratio, c.gain, 2e-3 * c.gain) << "low " << c.low;
    }

    // The high shelf leaves DC alone.
    EXPECT_NEAR (settledWetRatio (0.01f, plainWet ({ { "decay", 0.3f }, { "high", 12.0f } }), plainWet ({ { "decay", 0.3f } })),
                 1.0, 1e-3);
}

TEST (OutputStage, DryGlidesFromItsConstructionValue)
{
    // A new engine starts with dry at 0.65 and glides to the default 1.0: 63 % of the way after 30 ms.
    EngineRun run (48000.0, values ({ { "wet", 0.0f } }));
    Stereo ones (1441);
    std::fill (ones.left.begin(), ones.left.end(), 0.5f);
    auto out = run.run (ones, 1441);
    EXPECT_NEAR (out.left[0] / 0.5f, 0.65f, 1e-3f);
    EXPECT_NEAR (out.left[1439] / 0.5f, 0.65f + 0.35f * (1.0f - std::exp (-1.0f)), 2e-3f);
}
} // namespace
