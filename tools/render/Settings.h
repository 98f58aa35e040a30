#pragma once

#include "ParameterTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velunara
{
class RenderBackend;

/** Parses "ID=VALUE" into values; unknown IDs and non-numbers throw ToolError, out-of-range values are clamped with a warning. */
void applySetting (const std::string& setting, ParameterValues& values);

/** Applies every --set in turn; a parameter set twice is an error, as one automated twice is. Throws ToolError. */
void applySettings (const std::vector<std::string>& settings, ParameterValues& values);

/**
    Sets a factory preset's twelve values and switches freeze off; dry and wet stay. The name
    matches regardless of case. Throws ToolError for an unknown name, suggesting the nearest.
*/
void applyPresetByName (const std::string& name, ParameterValues& values);

/** The factory presets' names, quoted, for messages. */
std::string presetNames();

/** One breakpoint: a plain value at a time, and whether the value ramps linearly to the next point. */
struct AutomationPoint
{
    double seconds = 0.0;
    float value = 0.0f;
    bool rampsToNext = false;
};

/** The breakpoints of one parameter (index in parameterTable), times strictly increasing. */
struct ParameterAutomation
{
    size_t index = 0;
    std::vector<AutomationPoint> points;
};

/**
    Parses one --automate argument, "ID=VALUE@SECONDS[,VALUE@SECONDS...]" with "~" instead
    of "," between two points for a linear ramp. Values are in the parameter's own units;
    out-of-range values are clamped with a warning. Throws ToolError.
*/
ParameterAutomation parseAutomation (const std::string& text);

/** Parses every --automate argument; a parameter automated twice is an error. Throws ToolError. */
std::vector<ParameterAutomation> parseAutomations (const std::vector<std::string>& texts);

/** The sample a point in seconds lands on at a rate; times past any render's length all land on one far sample. */
int64_t sampleOfTime (double seconds, double sampleRate) noexcept;

/**
    One warning line for each automated parameter with points that a render of this many
    frames at this rate never reaches (at or after its end), naming the first of them;
    renderName says which render, e.g. "the render" or "the longest file".
*/
std::vector<std::string> unreachedAutomation (const std::vector<ParameterAutomation>& automation, int64_t frames,
                                              double sampleRate, const std::string& renderName);

/**
    Plays automation into a backend as a host would: each breakpoint lands on its own
    sample (the renderer splits the block there), and during a ramp the value moves at the
    start of every block to the ramp's value at that sample. Before its first point a
    parameter keeps its starting value; after its last it holds the last.
*/
class AutomationPlayer
{
public:
    AutomationPlayer (const std::vector<ParameterAutomation>& automation, double sampleRate, const ParameterValues& start);

    /** The first breakpoint's sample after this one, or INT64_MAX when none follows. */
    int64_t nextBreakpoint (int64_t sample) const noexcept;

    /** The automated value of a parameter (by its place in the automation list) at a sample. */
    float valueAt (size_t lane, int64_t sample) const noexcept;

    /** Sends each automated parameter whose value at this sample differs from the last one sent. */
    void apply (int64_t sample, RenderBackend& backend);

private:
    struct Lane
    {
        size_t index;
        float start;
        std::vector<int64_t> samples;
        std::vector<AutomationPoint> points;
        float lastSent;
    };
    std::vector<Lane> lanes;
};
} // namespace velunara
