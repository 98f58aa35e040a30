#pragma once

#include <array>
#include <string_view>

namespace velunara
{

/** One automatable parameter as the host sees it: ID, version hint, name, range and default. */
struct ParameterInfo
{
    std::string_view id;
    int versionHint;
    std::string_view name;
    float minimum;
    float maximum;
    float defaultValue;
    bool isToggle;
};

/** The fifteen parameters in host order; the engine's process() takes their values in this order too. */
inline constexpr std::array<ParameterInfo, 15> parameterTable {{
    { "dry",       2, "Dry",        0.0f,   1.0f,  1.0f,  false },
    { "wet",       2, "Wet",        0.0f,   1.0f,  0.35f, false },
    { "decay",     1, "Decay (s)",  0.3f,  15.0f,  3.0f,  false },
    { "tone",      1, "Tone",       0.0f,   1.0f,  0.65f, false },
    { "shimmer",   3, "Shimmer",    0.0f,   1.0f,  0.0f,  false },
    { "velune",    4, "Velune",     0.0f,   1.0f,  0.0f,  false },
    { "harmony",   5, "Harmony",    0.0f,   1.0f,  0.0f,  false },
    { "evolution", 6, "Evolution",  0.0f,   1.0f,  0.0f,  false },
    { "depth",     6, "Depth",      0.0f,   1.0f,  0.35f, false },
    { "rate",      6, "Rate (Hz)",  0.05f,  3.0f,  0.28f, false },
    { "freeze",    7, "Freeze",     0.0f,   1.0f,  0.0f,  true  },
    { "clarity",   7, "Clarity",    0.0f,   1.0f,  0.0f,  false },
    { "space",     8, "Space",      0.0f,   1.0f,  0.0f,  false },
    { "low",       8, "Low (dB)", -12.0f,  12.0f,  0.0f,  false },
    { "high",      8, "High (dB)",-12.0f,  12.0f,  0.0f,  false },
}};

/** Index of a parameter ID in parameterTable, or -1 when no parameter has that ID. */
constexpr int parameterIndex (std::string_view id) noexcept
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (parameterTable[i].id == id)
            return (int) i;
    return -1;
}

/** The fifteen plain values in parameterTable order. */
using ParameterValues = std::array<float, parameterTable.size()>;

/** The defaults of every parameter, in table order. */
constexpr ParameterValues defaultParameterValues() noexcept
{
    ParameterValues v {};
    for (size_t i = 0; i < parameterTable.size(); ++i)
        v[i] = parameterTable[i].defaultValue;
    return v;
}

} // namespace velunara

namespace velunara
{
/** Calls an engine's process() with the fifteen values in table order (any engine with that signature). */
template <typename Engine>
void processWithValues (Engine& engine, float* left, float* right, int numSamples, const ParameterValues& v) noexcept
{
    engine.process (left, right, numSamples,
                    v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                    v[8], v[9], v[10], v[11], v[12], v[13], v[14]);
}
} // namespace velunara
