#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velunara
{

/** Each parameter's position in host order: the index of its row in parameterTable and of its value everywhere. */
namespace param
{
enum Index : size_t
{
    dry, wet, decay, tone, shimmer, velune, harmony, evolution, depth, rate, freeze, clarity, space, low, high,
    count
};
} // namespace param

/** A unit as its symbol, shown after a value, and its name; both empty for none. */
struct ParameterUnit
{
    std::string_view symbol;
    std::string_view name;
};

namespace unit
{
inline constexpr ParameterUnit none {};
inline constexpr ParameterUnit seconds { "s", "seconds" };
inline constexpr ParameterUnit hertz { "Hz", "hertz" };
inline constexpr ParameterUnit decibels { "dB", "decibels" };
} // namespace unit

/**
    One automatable parameter: ID, version hint, label, range, default, step and unit.

    The VST3 name carries the unit in brackets ("Decay (s)": see parameterName()); the LV2
    port is named by the label and carries the unit as its units:unit, which LV2 hosts show
    beside the value.
*/
struct ParameterInfo
{
    param::Index index;
    std::string_view id;
    int versionHint;
    std::string_view label;
    float minimum;
    float maximum;
    float defaultValue;
    float step;
    ParameterUnit unit;
    bool isToggle;
};

/** The fifteen parameters in host order; the engine's process() takes their values in this order too. */
inline constexpr std::array<ParameterInfo, param::count> parameterTable {{
    { param::dry,       "dry",       2, "Dry",        0.0f,   1.0f,  1.0f,  0.01f, unit::none,     false },
    { param::wet,       "wet",       2, "Wet",        0.0f,   1.0f,  0.35f, 0.01f, unit::none,     false },
    { param::decay,     "decay",     1, "Decay",      0.3f,  15.0f,  3.0f,  0.01f, unit::seconds,  false },
    { param::tone,      "tone",      1, "Tone",       0.0f,   1.0f,  0.65f, 0.01f, unit::none,     false },
    { param::shimmer,   "shimmer",   3, "Shimmer",    0.0f,   1.0f,  0.0f,  0.01f, unit::none,     false },
    { param::velune,    "velune",    4, "Velune",     0.0f,   1.0f,  0.0f,  0.01f, unit::none,     false },
    { param::harmony,   "harmony",   5, "Harmony",    0.0f,   1.0f,  0.0f,  0.01f, unit::none,     false },
    { param::evolution, "evolution", 6, "Evolution",  0.0f,   1.0f,  0.0f,  0.01f, unit::none,     false },
    { param::depth,     "depth",     6, "Depth",      0.0f,   1.0f,  0.35f, 0.01f, unit::none,     false },
    { param::rate,      "rate",      6, "Rate",       0.05f,  3.0f,  0.28f, 0.01f, unit::hertz,    false },
    { param::freeze,    "freeze",    7, "Freeze",     0.0f,   1.0f,  0.0f,  1.0f,  unit::none,     true  },
    { param::clarity,   "clarity",   7, "Clarity",    0.0f,   1.0f,  0.0f,  0.01f, unit::none,     false },
    { param::space,     "space",     8, "Space",      0.0f,   1.0f,  0.0f,  0.01f, unit::none,     false },
    { param::low,       "low",       8, "Low",      -12.0f,  12.0f,  0.0f,  0.01f, unit::decibels, false },
    { param::high,      "high",      8, "High",     -12.0f,  12.0f,  0.0f,  0.01f, unit::decibels, false },
}};

/** True when every row sits at the position its index names. */
constexpr bool rowsFollowTheirIndex() noexcept
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (parameterTable[i].index != i)
            return false;
    return true;
}
static_assert (rowsFollowTheirIndex(), "parameterTable's rows must follow param::Index");

/** The name a host lists: the label, and the unit in brackets where there is one ("Decay (s)"). */
inline std::string parameterName (const ParameterInfo& p)
{
    std::string name (p.label);
    if (! p.unit.symbol.empty())
        name.append (" (").append (p.unit.symbol).append (")");
    return name;
}

/** Index of a parameter ID in parameterTable, or -1 when no parameter has that ID. */
constexpr int parameterIndex (std::string_view id) noexcept
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (parameterTable[i].id == id)
            return (int) i;
    return -1;
}

/** The fifteen plain values, indexed by param::Index. */
using ParameterValues = std::array<float, param::count>;

/** The defaults of every parameter, in table order. */
constexpr ParameterValues defaultParameterValues() noexcept
{
    ParameterValues v {};
    for (size_t i = 0; i < parameterTable.size(); ++i)
        v[i] = parameterTable[i].defaultValue;
    return v;
}

/** Calls an engine's process() with the fifteen values, each passed by name (any engine with that signature). */
template <typename Engine>
void processWithValues (Engine& engine, float* left, float* right, int numSamples, const ParameterValues& v) noexcept
{
    using namespace param;
    engine.process (left, right, numSamples,
                    v[dry], v[wet], v[decay], v[tone], v[shimmer], v[velune], v[harmony], v[evolution],
                    v[depth], v[rate], v[freeze], v[clarity], v[space], v[low], v[high]);
}

} // namespace velunara
