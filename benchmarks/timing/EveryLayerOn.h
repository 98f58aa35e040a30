#pragma once

// The "every layer on" setting the engine's benchmarks time, as the LV2 comparison sets it on
// the control ports (benchmarks/scripts/compare-reverbs.sh).

#include "ParameterTable.h"

namespace velunara::timing
{
/** Shimmer 0.7, harmony 0.6, velune 0.8, space 0.6, evolution 0.7, depth 0.6, low +3 dB, high -4 dB, clarity 0.5. */
inline ParameterValues everyLayerOn()
{
    auto v = defaultParameterValues();
    auto set = [&v] (const char* id, float value) { v[(size_t) parameterIndex (id)] = value; };
    set ("shimmer", 0.7f); set ("harmony", 0.6f); set ("velune", 0.8f); set ("space", 0.6f);
    set ("evolution", 0.7f); set ("depth", 0.6f); set ("low", 3.0f); set ("high", -4.0f); set ("clarity", 0.5f);
    return v;
}
} // namespace velunara::timing
