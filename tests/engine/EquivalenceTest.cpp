// The shipped engine against the reference it was optimised from: the same output for every
// factory preset and the defaults, at 44.1, 48 and 96 kHz, over a minute of music-like input.

#include "EngineFixture.h"
#include "ReferenceReverbEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace velunara;
using namespace velunara::testing;

std::vector<Setting> settings()
{
    std::vector<Setting> all { { "defaults", defaultParameterValues() }, { "every stage on", everythingOn() } };
    for (auto& preset : factoryPresetSettings (defaultParameterValues()))
        all.push_back (std::move (preset));
    return all;
}

/** Bursts of noise and tones between silences, with the parameters changing every few seconds. */
template <typename Engine>
Stereo render (double fs, const ParameterValues& base, double seconds)
{
    Engine engine;
    engine.prepare (fs);
    const auto frames = (size_t) (seconds * fs);
    Stereo out = noise (frames, 0.4f, 77);
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / fs;
        const double phrase = std::fmod (t, 6.0);
        const float gate = phrase < 1.5 ? 1.0f : phrase < 2.0 ? 0.0f : phrase < 3.0 ? 0.3f : 0.0f;
        const auto tone = (float) (0.3 * std::sin (2.0 * M_PI * 330.0 * t));
        out.left[i] = gate * (out.left[i] + tone);
        out.right[i] = gate * (out.right[i] - tone);
    }

    ScopedFlushDenormals flush;
    const auto block = (size_t) 512;
    for (size_t start = 0, n = 0; start < frames; start += block, ++n)
    {
        auto v = base;
        // Every 4 s another value moves (glides run, then settle) and freeze flips now and then.
        const auto step = (size_t) ((double) start / fs / 4.0);
        v[(size_t) parameterIndex ("tone")] = std::fmod (base[3] + 0.1f * (float) step, 1.0f);
        v[(size_t) parameterIndex ("decay")] = 0.3f + std::fmod (base[2] + 1.7f * (float) step, 14.7f);
        v[(size_t) parameterIndex ("low")] = step % 3 == 0 ? base[13] : -6.0f + (float) step;
        v[(size_t) parameterIndex ("freeze")] = step % 5 == 4 ? 1.0f : 0.0f;
        const int count = (int) std::min (block, frames - start);
        processWithValues (engine, out.left.data() + start, out.right.data() + start, count, v);
    }
    return out;
}

/** A value the host sets at a moment of a render, in seconds. */
struct Move
{
    double at;
    std::string_view id;
    float value;
};

/** A render of phrases with silences between them longer than any tail, and the moves made during it. */
struct LongSilences
{
    double seconds;
    std::vector<std::pair<double, double>> phrases;   // start, length
    std::vector<Move> moves;
};

/**
    Four phrases. In the first silence tone, decay, rate, dry and wet move; in the second freeze
    goes on and off in the middle of the silence; after the third phrase freeze goes on as its
    tail rings and off again, then the silence runs out; the fourth phrase wakes a resting engine.
*/
LongSilences longSilences (const ParameterValues& base)
{
    const float decay = base[(size_t) parameterIndex ("decay")];
    // Enough for the longest tail to fall from full scale below 1e-9 (180 dB at 60 dB per
    // decay time), for the input envelope to follow (5 s) and for the swell's 1.35 s buffer.
    const double silence = 3.1 * decay + 6.0;
    LongSilences s;
    s.phrases = { { 0.0, 2.0 }, { 2.0 + silence, 1.0 }, { 3.0 + 2.0 * silence, 1.0 }, { 4.0 + 3.0 * silence, 1.0 } };
    s.seconds = 7.0 + 3.0 * silence;

    const double inFirst = 2.0 + 0.75 * silence, inSecond = 3.0 + 1.8 * silence, afterThird = 4.0 + 2.0 * silence;
    s.moves = { { inFirst, "tone", std::fmod (base[(size_t) parameterIndex ("tone")] + 0.2f, 1.0f) },
                { inFirst, "decay", 0.7f * decay },
                { inFirst, "rate", 2.5f },
                { inFirst, "dry", 0.5f },
                { inFirst, "wet", 0.8f },
                { inSecond, "freeze", 1.0f },
                { inSecond + 2.0, "freeze", 0.0f },
                { afterThird + 0.5, "freeze", 1.0f },
                { afterThird + 3.5, "freeze", 0.0f } };
    return s;
}

/** Renders a long-silences script through an engine in 512-sample blocks; moves land on the block after their moment. */
template <typename Engine>
Stereo renderScript (Engine& engine, double fs, const ParameterValues& base, const LongSilences& script)
{
    engine.prepare (fs);
    const auto frames = (size_t) (script.seconds * fs);
    const Stereo source = noise (frames, 0.4f, 91);
    Stereo out (frames);
    for (const auto& [start, length] : script.phrases)
        for (auto i = (size_t) (start * fs); i < (size_t) ((start + length) * fs); ++i)
        {
            const auto tone = (float) (0.3 * std::sin (2.0 * M_PI * 220.0 * (double) i / fs));
            out.left[i] = source.left[i] + tone;
            out.right[i] = source.right[i] - tone;
        }

    ScopedFlushDenormals flush;
    const auto block = (size_t) 512;
    auto v = base;
    for (size_t start = 0; start < frames; start += block)
    {
        for (const auto& move : script.moves)
            if (move.at <= (double) start / fs && move.at > ((double) start - (double) block) / fs)
                v[(size_t) parameterIndex (move.id)] = move.value;
        processWithValues (engine, out.left.data() + start, out.right.data() + start, (int) std::min (block, frames - start), v);
    }
    return out;
}

/** The largest difference between two renders at any sample of either channel. */
float largestDifference (const Stereo& a, const Stereo& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max ({ worst, std::fabs (a.left[i] - b.left[i]), std::fabs (a.right[i] - b.right[i]) });
    return worst;
}

TEST (Equivalence, ShippedEngineSoundsLikeTheReference)
{
    float largest = 0.0f;
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& setting : settings())
        {
            const auto shipped = render<ReverbEngine> (fs, setting.values, 60.0);
            const auto reference = render<ReferenceReverbEngine> (fs, setting.values, 60.0);
            const float worst = largestDifference (shipped, reference);
            // At most 1e-5 of full scale (-100 dBFS) at any sample.
            EXPECT_LE (worst, 1e-5f) << setting.name << " at " << fs << " Hz";
            largest = std::max (largest, worst);
        }
    std::cout << "largest difference from the reference: " << largest << " of full scale ("
              << 20.0 * std::log10 (std::max (largest, 1e-30f)) << " dBFS)\n";
}

// At low rates the engine works in shorter chunks (the motion buffer's slack is only a few
// dozen samples), and the shortest diffuser is shorter than a chunk.
TEST (Equivalence, LowRatesWithShortChunksSoundLikeTheReference)
{
    for (const double fs : { 2000.0, 8000.0, 22050.0 })
    {
        const auto shipped = render<ReverbEngine> (fs, everythingOn(), 20.0);
        const auto reference = render<ReferenceReverbEngine> (fs, everythingOn(), 20.0);
        EXPECT_LE (largestDifference (shipped, reference), 1e-5f) << fs << " Hz";
    }
}

// Layers at 0 are not read and the swell's taps not summed while velune and space stay at 0,
// but every buffer keeps filling: raised mid-phrase, each comes in as if it had always run.
TEST (Equivalence, LayersRaisedFromZeroSoundLikeTheReference)
{
    LongSilences script;
    script.seconds = 10.0;
    script.phrases = { { 0.0, 10.0 } };
    script.moves = { { 2.0, "shimmer", 0.7f }, { 3.0, "harmony", 0.6f }, { 4.0, "velune", 0.8f }, { 5.0, "space", 0.6f },
                     { 6.5, "shimmer", 0.0f }, { 6.5, "harmony", 0.0f }, { 6.5, "velune", 0.0f }, { 6.5, "space", 0.0f },
                     { 8.0, "harmony", 1.0f }, { 8.5, "space", 1.0f } };
    for (const double fs : { 44100.0, 48000.0 })
    {
        ReverbEngine shipped;
        ReferenceReverbEngine reference;
        const auto a = renderScript (shipped, fs, defaultParameterValues(), script);
        const auto b = renderScript (reference, fs, defaultParameterValues(), script);
        EXPECT_LE (largestDifference (a, b), 1e-5f) << fs << " Hz";
    }
}

// A resting engine in long silences: it must rest through most of them and still give what
// processing every sample gives, through moves, freeze and onsets after a rest.
TEST (Equivalence, RestingThroughLongSilencesSoundsLikeTheReference)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& setting : settings())
        {
            if (setting.name != "defaults" && setting.name != "every stage on" && setting.name != "Crystal Ascension")
                continue;
            const auto script = longSilences (setting.values);
            ReverbEngine shipped;
            ReferenceReverbEngine reference;
            const auto a = renderScript (shipped, fs, setting.values, script);
            const auto b = renderScript (reference, fs, setting.values, script);
            const double restedShare = (double) shipped.samplesRested / (double) a.size();
            EXPECT_LE (largestDifference (a, b), 1e-5f) << setting.name << " at " << fs << " Hz";
            EXPECT_GT (restedShare, 0.2) << setting.name << " at " << fs << " Hz";
            std::cout << setting.name << " at " << fs << " Hz: " << script.seconds << " s, rested " << 100.0 * restedShare
                      << " %, largest difference " << largestDifference (a, b) << "\n";
        }
}
} // namespace
