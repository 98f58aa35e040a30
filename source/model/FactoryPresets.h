#pragma once

#include "ParameterTable.h"

#include <array>
#include <string_view>

namespace velunara
{
/** The twelve parameters a factory preset sets; dry, wet and freeze are left to the user. */
inline constexpr std::array<std::string_view, 12> presetParameterIds {
    "space", "decay", "tone", "shimmer", "velune", "harmony", "evolution", "depth", "rate", "clarity", "low", "high"
};

/** True when every ID a preset sets names a parameter. */
constexpr bool presetParametersExist() noexcept
{
    for (auto id : presetParameterIds)
        if (parameterIndex (id) < 0)
            return false;
    return true;
}
static_assert (presetParametersExist(), "a factory preset sets a parameter the table does not have");

/** A musical atmosphere: a name, one plain value per presetParameterIds entry, and one line on what it is for. */
struct FactoryPreset
{
    std::string_view name;
    std::array<float, 12> values;
    std::string_view description;
};

/** The nine factory presets in chooser order (item ID = index + 2). */
inline constexpr std::array<FactoryPreset, 9> factoryPresets {{
    { "Clean Space",       { 0.0f,  1.8f,  0.65f, 0.0f,  0.0f,  0.0f,  0.0f,  0.35f, 0.28f, 0.0f,   0.0f,  0.0f },
      "A clear, natural space with no shimmer or motion, for parts that should simply sit in a room." },
    { "Celestial Garden",  { 0.35f, 8.0f,  0.7f,  0.65f, 0.65f, 0.35f, 0.35f, 0.45f, 0.25f, 0.25f, -1.0f,  1.0f },
      "A bright bloom with octave shimmer and a gentle swell, for pads and sustained chords." },
    { "Dark Matter",       { 0.65f, 12.0f, 0.38f, 0.2f,  0.75f, 0.45f, 0.55f, 0.5f,  0.15f, 0.35f,  1.0f, -2.0f },
      "A long, dark swell with low harmonies and slow movement, for drones and cinematic textures." },
    { "Astral Cathedral",  { 0.5f,  10.0f, 0.75f, 0.85f, 0.8f,  0.55f, 0.55f, 0.5f,  0.28f, 0.4f,  -2.0f,  2.0f },
      "A vast, bright hall with strong octave shimmer and harmonies, for choirs and organs." },
    { "Misty Piano",       { 0.28f, 5.5f,  0.58f, 0.24f, 0.38f, 0.12f, 0.18f, 0.25f, 0.18f, 0.64f, -1.0f, -1.5f },
      "A soft haze that ducks under new notes, so a piano line stays clear." },
    { "Starlit Vocal",     { 0.36f, 6.2f,  0.66f, 0.39f, 0.48f, 0.1f,  0.22f, 0.2f,  0.33f, 0.78f, -3.0f, -1.0f },
      "An airy shimmer that steps aside while the singer sings and blooms in the gaps." },
    { "Nebula Drift",      { 0.72f, 11.0f, 0.57f, 0.57f, 0.77f, 0.36f, 0.86f, 0.68f, 0.13f, 0.33f,  0.0f, -1.0f },
      "A wide field that keeps moving and evolving, for ambient beds and synth swells." },
    { "Crystal Ascension", { 0.58f, 13.5f, 0.84f, 0.95f, 0.88f, 0.7f,  0.45f, 0.35f, 0.21f, 0.36f, -4.0f,  3.0f },
      "The brightest and longest: a rising shimmer of octaves and fifths, for climaxes and risers." },
    { "Midnight Velune",   { 0.76f, 9.5f,  0.32f, 0.4f,  0.92f, 0.68f, 0.73f, 0.65f, 0.11f, 0.26f,  3.0f, -4.0f },
      "A warm, dark swell that grows in slowly with deep harmonies, for late-night keys and pads." },
}};

/** The preset with this exact name, or null. */
constexpr const FactoryPreset* findFactoryPreset (std::string_view name) noexcept
{
    for (const auto& p : factoryPresets)
        if (p.name == name)
            return &p;
    return nullptr;
}
} // namespace velunara
