// The renderer's figures on signals whose answers are known: levels, decay times, the spectrogram.

#include "Analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>

namespace
{
using velunara::DecayAnalyser;
using velunara::LevelMeter;
using velunara::Spectrogram;

constexpr double rate = 48000.0;

TEST (Levels, PeakRmsAndDcOfKnownSignals)
{
    // Left: a 0.5 sine over a DC of 0.1; right: a square of 0.25.
    std::vector<float> left (48000), right (48000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.1f + 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / rate);
        right[i] = (i / 24) % 2 == 0 ? 0.25f : -0.25f;
    }
    LevelMeter meter;
    for (size_t start = 0; start < left.size(); start += 1000)
        meter.add (left.data() + start, right.data() + start, 1000);

    const auto l = meter.levels (0), r = meter.levels (1);
    EXPECT_NEAR (l.peak, 0.6, 1e-6);
    EXPECT_NEAR (l.rms, std::sqrt (0.1 * 0.1 + 0.5 * 0.5 / 2.0), 1e-5);
    EXPECT_NEAR (l.dc, 0.1, 1e-6);
    EXPECT_NEAR (r.peak, 0.25, 1e-7);
    EXPECT_NEAR (r.rms, 0.25, 1e-7);
    EXPECT_NEAR (r.dc, 0.0, 1e-7);
}

TEST (Levels, TailEndsWhereTheLevelFalls60DbBelowItsPeak)
{
    // One second of a 0.5 tone, then a decay of 60 dB in 2 s (so 60 dB down 2 s after the
    // tone ends), then silence.
    velunara::TailMeter meter (rate);
    std::vector<float> left (480), right (480);
    for (int64_t start = 0; start < (int64_t) (5.0 * rate); start += 480)
    {
        for (size_t i = 0; i < 480; ++i)
        {
            const double t = (double) (start + (int64_t) i) / rate;
            const double gain = t < 1.0 ? 1.0 : (t < 3.2 ? std::pow (10.0, -3.0 * (t - 1.0) / 2.0) : 0.0);
            left[i] = right[i] = (float) (0.5 * gain * std::sin (2.0 * M_PI * 500.0 * t));
        }
        meter.add (left.data(), right.data(), 480);
    }
    EXPECT_NEAR (meter.secondsAfter ((int64_t) rate, 60.0), 2.0, 0.02);
    EXPECT_NEAR (meter.secondsAfter ((int64_t) rate, 30.0), 1.0, 0.02);
}

/** Feeds a generated stereo signal to a decay analyser in blocks. */
template <typename Signal>
DecayAnalyser analyse (double seconds, Signal signal)
{
    const auto total = (size_t) (seconds * rate);
    DecayAnalyser analyser (rate, (int64_t) total);
    std::vector<float> left (512), right (512);
    for (size_t start = 0; start < total; start += 512)
    {
        const int n = (int) std::min<size_t> (512, total - start);
        for (int i = 0; i < n; ++i)
            signal ((double) (start + (size_t) i) / rate, left[(size_t) i], right[(size_t) i]);
        analyser.add (left.data(), right.data(), n);
    }
    return analyser;
}

/** Gain that falls 60 dB in t60 seconds. */
double decayGain (double t, double t60) { return std::pow (10.0, -3.0 * t / t60); }

TEST (DecayTime, ExponentiallyDecayingNoiseGivesItsT60InEveryBand)
{
    std::mt19937 rng (7);
    std::normal_distribution<double> noise (0.0, 0.3);
    for (const double t60 : { 1.0, 2.5 })
    {
        const auto analyser = analyse (t60 * 1.5, [&] (double t, float& l, float& r)
        {
            l = (float) (noise (rng) * decayGain (t, t60));
            r = (float) (noise (rng) * decayGain (t, t60));
        });

        const auto broadband = analyser.t60 (DecayAnalyser::broadband);
        ASSERT_TRUE (broadband.has_value()) << t60;
        EXPECT_NEAR (*broadband, t60, 0.03 * t60);
        for (size_t band = 0; band < DecayAnalyser::bandCentres.size(); ++band)
        {
            const auto measured = analyser.t60 (band);
            ASSERT_TRUE (measured.has_value()) << DecayAnalyser::bandCentres[band] << " Hz, T60 " << t60;
            // The narrow low bands hold few independent noise samples in the fitted stretch
            // (bandwidth times time): their curves wander more.
            EXPECT_NEAR (*measured, t60, (band < 2 ? 0.1 : 0.05) * t60) << DecayAnalyser::bandCentres[band] << " Hz";
        }
    }
}

TEST (DecayTime, EachBandSeesOnlyItsOwnDecay)
{
    // 250 Hz dies in 2 s, 2 kHz in 0.5 s, 8 kHz in 1 s: the bands must keep them apart.
    const auto analyser = analyse (3.5, [] (double t, float& l, float& r)
    {
        l = r = (float) (0.3 * std::sin (2.0 * M_PI * 250.0 * t) * decayGain (t, 2.0)
                         + 0.3 * std::sin (2.0 * M_PI * 2000.0 * t) * decayGain (t, 0.5)
                         + 0.3 * std::sin (2.0 * M_PI * 8000.0 * t) * decayGain (t, 1.0));
    });
    struct Case { size_t band; double t60; };
    for (const Case c : { Case { 1, 2.0 }, Case { 4, 0.5 }, Case { 6, 1.0 } })
    {
        const auto measured = analyser.t60 (c.band);
        ASSERT_TRUE (measured.has_value()) << DecayAnalyser::bandCentres[c.band];
        EXPECT_NEAR (*measured, c.t60, 0.05 * c.t60) << DecayAnalyser::bandCentres[c.band] << " Hz";
    }
}

TEST (DecayTime, AResponseCutOffBeforeItDiesIsNotMeasured)
{
    std::mt19937 rng (3);
    std::normal_distribution<double> noise (0.0, 0.3);
    // A T60 of 6 s seen for only 1.5 s: 15 dB of decay.
    const auto analyser = analyse (1.5, [&] (double t, float& l, float& r)
    {
        l = r = (float) (noise (rng) * decayGain (t, 6.0));
    });
    EXPECT_FALSE (analyser.t60 (DecayAnalyser::broadband).has_value());
    EXPECT_NE (analyser.whyNotMeasurable (DecayAnalyser::broadband).find ("--tail"), std::string::npos);
}

TEST (DecayTime, OctaveFiltersStayInsideTheClass1Limits)
{
    // IEC 61260-1 class 1, octave bands: the passband's ripple and the least attenuation an
    // octave and more from mid-band (the edges themselves: 3 dB down, within half a dB).
    // Octaves from mid-band (base ten, G = 10^0.3), least and most attenuation in dB.
    struct Limit { double octaves, least, most; };
    const Limit limits[] = {
        { 0.0, -0.4, 0.4 },   { 0.25, -0.4, 0.7 },  { -0.25, -0.4, 0.7 }, { 0.375, -0.4, 1.4 }, { -0.375, -0.4, 1.4 },
        { 0.5, 2.5, 3.5 },    { -0.5, 2.5, 3.5 },   { 1.0, 18.0, 1e9 },   { -1.0, 18.0, 1e9 },  { 2.0, 42.5, 1e9 },
        { -2.0, 42.5, 1e9 },  { 3.0, 62.0, 1e9 },   { -3.0, 62.0, 1e9 },  { -4.0, 75.0, 1e9 },
    };
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const DecayAnalyser analyser (sampleRate, (int64_t) sampleRate);
        for (size_t band = 0; band < DecayAnalyser::bandCentres.size(); ++band)
            for (const auto& limit : limits)
            {
                const double hz = DecayAnalyser::midBand (band) * std::pow (10.0, 0.3 * limit.octaves);
                if (hz >= 0.49 * sampleRate)
                    continue;
                const double attenuation = -analyser.bandGainDb (band, hz);
                EXPECT_GE (attenuation, limit.least) << sampleRate << " Hz rate, band " << DecayAnalyser::bandCentres[band]
                                                     << ", " << limit.octaves << " octaves from mid-band";
                EXPECT_LE (attenuation, limit.most) << sampleRate << " Hz rate, band " << DecayAnalyser::bandCentres[band]
                                                    << ", " << limit.octaves << " octaves from mid-band";
            }
    }
}

TEST (DecayTime, NeighbouringBandsWithSteeplyDifferentDecaysEachKeepTheirOwn)
{
    // Each octave band holds its own decaying noise: many sines spread over the band's middle
    // half-octave, with Schroeder's phases so that their sum has a flat envelope, all dying
    // at the band's own rate. Neighbours alternate between 2 s and 0.5 s; the long ones lie
    // 20 dB lower, as in a dark, ringing preset's response. Filters with shallow skirts let
    // the long bands' energy into the short ones (two biquad band-passes in series read the
    // short ones 7 to 9 % long here, and the long ones up to 6 % short).
    const std::array<double, 7> t60 { 2.0, 0.5, 2.0, 0.5, 2.0, 0.5, 2.0 };
    const std::array<double, 7> levelDb { -20.0, 0.0, -20.0, 0.0, -20.0, 0.0, -20.0 };
    const double seconds = 1.8;
    const auto total = (size_t) (seconds * rate);
    std::vector<double> signal (total, 0.0);
    for (size_t band = 0; band < t60.size(); ++band)
    {
        const double mid = DecayAnalyser::midBand (band);
        const double low = mid * std::pow (10.0, -0.075), high = mid * std::pow (10.0, 0.075);
        const int sines = std::max (40, (int) ((high - low) / 2.0));
        const double amplitude = 0.1 * std::sqrt (2.0 / sines) * std::pow (10.0, levelDb[band] / 20.0);
        const double perSample = std::exp (-3.0 * std::log (10.0) / t60[band] / rate);
        for (int k = 0; k < sines; ++k)
        {
            const double hz = low + (high - low) * (k + 0.5) / sines;
            const auto turn = std::polar (perSample, 2.0 * M_PI * hz / rate);
            auto phasor = std::polar (amplitude, -M_PI * k * (k - 1.0) / sines);
            for (auto& x : signal)
            {
                x += phasor.imag();
                phasor *= turn;
            }
        }
    }
    size_t at = 0;
    const auto analyser = analyse (seconds, [&] (double, float& l, float& r) { l = r = (float) signal[at++]; });

    for (size_t band = 0; band < t60.size(); ++band)
    {
        const auto measured = analyser.t60 (band);
        ASSERT_TRUE (measured.has_value()) << DecayAnalyser::bandCentres[band] << " Hz";
        EXPECT_NEAR (*measured, t60[band], 0.03 * t60[band]) << DecayAnalyser::bandCentres[band] << " Hz";
    }
}

/** The level the colour scale gives to a pixel: the legend's level whose colour is nearest. */
float levelOfColour (juce::Colour c)
{
    float best = 0.0f, bestDistance = 1e9f;
    for (float db = Spectrogram::floorDb; db <= 0.0f; db += 0.1f)
    {
        const auto k = Spectrogram::colourOf (db);
        const float d = std::hypot ((float) k.getRed() - c.getRed(), (float) k.getGreen() - c.getGreen(),
                                    (float) k.getBlue() - c.getBlue());
        if (d < bestDistance)
        {
            bestDistance = d;
            best = db;
        }
    }
    return best;
}

TEST (SpectrogramPicture, ASinesRowAndLevelInEachChannel)
{
    // Left: 1 kHz at -6 dB; right: 4 kHz at -26 dB, for two seconds.
    const auto total = (int64_t) (2.0 * rate);
    Spectrogram spectrogram (rate, total, "test");
    std::vector<float> left (1000), right (1000);
    for (int64_t start = 0; start < total; start += 1000)
    {
        for (size_t i = 0; i < 1000; ++i)
        {
            const double t = (double) (start + (int64_t) i) / rate;
            left[i] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * t);
            right[i] = 0.05f * (float) std::sin (2.0 * M_PI * 4000.0 * t);
        }
        spectrogram.add (left.data(), right.data(), 1000);
    }
    const auto image = spectrogram.render();
    EXPECT_EQ (image.getWidth(), Spectrogram::width);
    EXPECT_EQ (image.getHeight(), Spectrogram::height);

    struct Case { int channel; double hz; float db; };
    for (const Case c : { Case { 0, 1000.0, -6.02f }, Case { 1, 4000.0, -26.02f } })
    {
        const auto area = Spectrogram::panel (c.channel);
        for (const int x : { area.getX() + area.getWidth() / 4, area.getCentreX(), area.getRight() - area.getWidth() / 4 })
        {
            int brightest = -1;
            float loudest = -1000.0f;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                if (const float db = levelOfColour (image.getPixelAt (x, y)); db > loudest)
                {
                    loudest = db;
                    brightest = y;
                }
            EXPECT_NEAR (brightest, Spectrogram::rowOf (c.hz, c.channel), 2) << "channel " << c.channel << " x " << x;
            EXPECT_NEAR (loudest, c.db, 1.0f) << "channel " << c.channel << " x " << x;
        }
        // Far from the tone the panel is near the floor: two octaves below it.
        EXPECT_LT (levelOfColour (image.getPixelAt (area.getCentreX(), Spectrogram::rowOf (c.hz / 4.0, c.channel))), -90.0f);
    }
}
} // namespace
