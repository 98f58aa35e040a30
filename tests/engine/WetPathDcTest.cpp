// The wet path and DC: a constant or sub-audio input must not build up in the tank, and the
// high-pass that keeps it out must leave the audible band alone.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace
{
using namespace velunara;
using namespace velunara::testing;

/** Every factory preset, the defaults, the longest decay and every layer at its maximum, all wet only. */
std::vector<Setting> wetOnlySettings()
{
    std::vector<Setting> all {
        { "defaults", plainWet ({ { "depth", 0.35f } }) },
        { "decay 15", plainWet ({ { "decay", 15.0f } }) },
        { "every layer at its maximum", plainWet ({ { "decay", 15.0f }, { "shimmer", 1.0f }, { "harmony", 1.0f },
                                                    { "velune", 1.0f }, { "space", 1.0f }, { "evolution", 1.0f },
                                                    { "depth", 1.0f }, { "low", 12.0f } }) },
    };
    for (auto& preset : factoryPresetSettings (plainWet()))
        all.push_back (std::move (preset));
    return all;
}

TEST (WetPathDc, AConstantInputLeavesNoConstantOutput)
{
    // -40 dBFS of DC in both channels for 24 s. The step at the start rings in the tank like any
    // other sound (at decay 15 it falls 4 dB a second); what is left of the mean over the last
    // 4 s is the DC that gets through: measured at most 63 dB below the input (every layer at
    // its maximum, right channel, the tail's last low-frequency residue), none in most settings.
    const double fs = 48000.0;
    const float level = 0.01f;
    const double ceilingDb = -56.0;
    for (const auto& setting : wetOnlySettings())
    {
        Stereo constant ((size_t) (24.0 * fs));
        std::fill (constant.left.begin(), constant.left.end(), level);
        std::fill (constant.right.begin(), constant.right.end(), level);
        EngineRun run (fs, setting.values);
        const auto out = run.run (constant);

        const size_t from = out.size() - (size_t) (4.0 * fs);
        double meanLeft = 0.0, meanRight = 0.0;
        for (size_t i = from; i < out.size(); ++i)
        {
            meanLeft += out.left[i];
            meanRight += out.right[i];
        }
        meanLeft /= (double) (out.size() - from);
        meanRight /= (double) (out.size() - from);
        const double gainLeft = 20.0 * std::log10 (std::max (std::fabs (meanLeft), 1e-12) / level);
        const double gainRight = 20.0 * std::log10 (std::max (std::fabs (meanRight), 1e-12) / level);
        EXPECT_LT (gainLeft, ceilingDb) << setting.name << ", left";
        EXPECT_LT (gainRight, ceilingDb) << setting.name << ", right";
        std::cout << setting.name << ": DC gain " << gainLeft << " dB left, " << gainRight << " dB right\n";
    }
}

/** Pink noise (Paul Kellett's filter on white noise) at one RMS plus a random walk below 0.5 Hz at another. */
Stereo pinkWithSubsonicDrift (size_t frames, double fs, float pinkRms, float driftRms, unsigned seed)
{
    Stereo s (frames);
    std::mt19937 rng (seed);
    std::normal_distribution<float> white (0.0f, 1.0f);
    for (auto* channel : { &s.left, &s.right })
    {
        std::vector<float> pink (frames), drift (frames);
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, walk = 0;
        const auto leak = (float) std::exp (-2.0 * M_PI * 0.5 / fs);   // random walk rolled off below 0.5 Hz
        for (size_t i = 0; i < frames; ++i)
        {
            const float w = white (rng);
            b0 = 0.99886f * b0 + w * 0.0555179f;
            b1 = 0.99332f * b1 + w * 0.0750759f;
            b2 = 0.96900f * b2 + w * 0.1538520f;
            b3 = 0.86650f * b3 + w * 0.3104856f;
            b4 = 0.55000f * b4 + w * 0.5329522f;
            b5 = -0.7616f * b5 - w * 0.0168980f;
            pink[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f;
            b6 = w * 0.115926f;
            walk = leak * walk + white (rng);
            drift[i] = walk;
        }
        const auto pinkScale = (float) (pinkRms / rms (pink, 0, frames));
        const auto driftScale = (float) (driftRms / rms (drift, 0, frames));
        for (size_t i = 0; i < frames; ++i)
            (*channel)[i] = pink[i] * pinkScale + drift[i] * driftScale;
    }
    return s;
}

TEST (WetPathDc, SubsonicContentDoesNotDriveTheDefaultsIntoTheLimiter)
{
    // 20 s of pink noise at -20 dBFS RMS plus a drift below 0.5 Hz at -16.5 dBFS RMS, per
    // channel (input peak 0.80). Without the high-pass the tank's right output piled the drift
    // up into the limiter (peak 1.0) at the defaults and wet only alike.
    const double fs = 48000.0;
    const auto input = pinkWithSubsonicDrift ((size_t) (20.0 * fs), fs, 0.1f, 0.15f, 31);
    float inputPeak = 0.0f;
    for (size_t i = 0; i < input.size(); ++i)
        inputPeak = std::max ({ inputPeak, std::fabs (input.left[i]), std::fabs (input.right[i]) });

    struct Case { const char* name; ParameterValues values; float ceiling; };
    for (const auto& c : { Case { "defaults", defaultParameterValues(), 0.95f },                    // below the limiter
                           Case { "defaults, wet only", plainWet ({ { "depth", 0.35f } }), inputPeak } })   // no louder than the input
    {
        EngineRun run (fs, c.values);
        const auto out = run.run (input);
        float peak = 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
            peak = std::max ({ peak, std::fabs (out.left[i]), std::fabs (out.right[i]) });
        std::cout << c.name << ": input peak " << inputPeak << ", output peak " << peak << "\n";
        EXPECT_LT (peak, c.ceiling) << c.name;
    }
}
} // namespace
