#pragma once

#include "FactoryPresets.h"
#include "FlushDenormals.h"
#include "ParameterTable.h"
#include "ReverbEngine.h"

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velunara::testing
{
/** Each parameter's glide in the engine: the value it works with, moving toward the block's target. */
inline const std::array<std::pair<param::Index, float ReverbEngine::*>, param::count> glideMembers {{
    { param::dry, &ReverbEngine::drySmoothed },             { param::wet, &ReverbEngine::wetSmoothed },
    { param::decay, &ReverbEngine::decaySmoothed },         { param::tone, &ReverbEngine::toneSmoothed },
    { param::shimmer, &ReverbEngine::shimmerSmoothed },     { param::velune, &ReverbEngine::veluneSmoothed },
    { param::harmony, &ReverbEngine::harmonySmoothed },     { param::evolution, &ReverbEngine::evolutionSmoothed },
    { param::depth, &ReverbEngine::depthSmoothed },         { param::rate, &ReverbEngine::rateSmoothed },
    { param::freeze, &ReverbEngine::freezeSmoothed },       { param::clarity, &ReverbEngine::claritySmoothed },
    { param::space, &ReverbEngine::spaceSmoothed },         { param::low, &ReverbEngine::lowSmoothed },
    { param::high, &ReverbEngine::highSmoothed },
}};

/** Parameter values from the defaults with some replaced by ID: values ({ { "decay", 4.0f } }). */
inline ParameterValues values (std::initializer_list<std::pair<std::string_view, float>> changes)
{
    auto v = defaultParameterValues();
    for (const auto& [id, value] : changes)
        v[(size_t) parameterIndex (id)] = value;
    return v;
}

/** Only the wet signal, every layer off: what the tank alone makes of the input. */
inline ParameterValues plainWet (std::initializer_list<std::pair<std::string_view, float>> changes = {})
{
    auto v = values ({ { "dry", 0.0f }, { "wet", 1.0f }, { "depth", 0.0f } });
    for (const auto& [id, value] : changes)
        v[(size_t) parameterIndex (id)] = value;
    return v;
}

/** Every layer and stage on at once. */
inline ParameterValues everythingOn()
{
    return values ({ { "shimmer", 0.7f }, { "harmony", 0.6f }, { "velune", 0.8f }, { "space", 0.6f },
                     { "evolution", 0.7f }, { "depth", 0.6f }, { "rate", 0.9f }, { "clarity", 0.5f },
                     { "low", 3.0f }, { "high", -4.0f }, { "decay", 6.0f }, { "tone", 0.5f } });
}

/** A named set of parameter values. */
struct Setting
{
    std::string name;
    ParameterValues values;
};

/** Every factory preset, its twelve values set over the given base (dry, wet and freeze stay the base's). */
inline std::vector<Setting> factoryPresetSettings (const ParameterValues& base)
{
    std::vector<Setting> all;
    for (const auto& preset : factoryPresets)
    {
        auto v = base;
        for (size_t i = 0; i < presetParameterIds.size(); ++i)
            v[(size_t) parameterIndex (presetParameterIds[i])] = preset.values[i];
        all.push_back ({ std::string (preset.name), v });
    }
    return all;
}

/** Stereo signal in two planar channels. */
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t frames = 0) : left (frames, 0.0f), right (frames, 0.0f) {}
    size_t size() const { return left.size(); }
};

inline Stereo noise (size_t frames, float amplitude, unsigned seed)
{
    Stereo s (frames);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (size_t i = 0; i < frames; ++i)
    {
        s.left[i] = dist (rng);
        s.right[i] = dist (rng);
    }
    return s;
}

inline Stereo sine (size_t frames, double frequency, double fs, float amplitude)
{
    Stereo s (frames);
    for (size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = amplitude * (float) std::sin (2.0 * M_PI * frequency * (double) i / fs);
    return s;
}

/** An engine prepared at a rate, processed the way the plug-in does: denormals flushed, fixed values per block. */
struct EngineRun
{
    ReverbEngine engine;
    ParameterValues params;

    explicit EngineRun (double fs, ParameterValues v = defaultParameterValues()) : params (v)
    {
        engine.prepare (fs);
    }

    /** Processes the signal in place in blocks of the given size. */
    void process (Stereo& s, int block = 512)
    {
        ScopedFlushDenormals flush;
        for (size_t start = 0; start < s.size(); start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, s.size() - start);
            processWithValues (engine, s.left.data() + start, s.right.data() + start, n, params);
        }
    }

    /** Runs silence until the 30 ms glides have settled (and gliding-out levels are flushed to 0). */
    void settle (double seconds = 4.0)
    {
        Stereo silence ((size_t) (seconds * engine.sampleRate));
        process (silence);
    }

    /** Processes a signal and returns the result, leaving the input alone. */
    Stereo run (Stereo s, int block = 512)
    {
        process (s, block);
        return s;
    }
};

/** Magnitude of a Hann-windowed DFT of x at one frequency, normalised so a full-scale sine reads about 1. */
inline double toneMagnitude (const std::vector<float>& x, size_t start, size_t length, double frequency, double fs)
{
    std::complex<double> acc = 0.0;
    double windowSum = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) n / (double) (length - 1));
        const double phase = -2.0 * M_PI * frequency * (double) (start + n) / fs;
        acc += (double) x[start + n] * w * std::complex<double> (std::cos (phase), std::sin (phase));
        windowSum += w;
    }
    return 2.0 * std::abs (acc) / windowSum;
}

inline double rms (const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) length);
}
} // namespace velunara::testing
