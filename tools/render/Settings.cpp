#include "Settings.h"

#include "AudioFiles.h"
#include "FactoryPresets.h"
#include "RenderBackend.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

namespace velunara
{
namespace
{
std::string knownParameterIds()
{
    std::string ids;
    for (const auto& p : parameterTable)
        ids += (ids.empty() ? "" : ", ") + std::string (p.id);
    return ids;
}

std::string lowerCase (std::string_view text)
{
    std::string lower (text);
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return lower;
}

/** Edits (insert, delete, replace a character) from one string to the other. */
size_t editDistance (const std::string& a, const std::string& b)
{
    std::vector<size_t> row (b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t above = row[j];
            row[j] = std::min ({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}
/**
    The name nearest to a wanted one, in any case, when it is a slip of a few letters away
    ("DECAY", "decya", "Dark Mater"); empty when every name is further.
*/
std::string_view nearMiss (const std::string& wanted, const std::vector<std::string_view>& names)
{
    const auto lower = lowerCase (wanted);
    std::string_view nearest;
    size_t nearestDistance = std::string::npos;
    for (const auto name : names)
        if (const auto d = editDistance (lower, lowerCase (name)); d < nearestDistance)
        {
            nearest = name;
            nearestDistance = d;
        }
    return nearestDistance <= std::max<size_t> (2, lower.size() / 3) ? nearest : std::string_view();
}

int indexOf (const std::string& id)
{
    const int index = parameterIndex (id);
    if (index >= 0)
        return index;

    std::vector<std::string_view> ids;
    for (const auto& p : parameterTable)
        ids.push_back (p.id);
    const auto meant = nearMiss (id, ids);
    throw ToolError ("unknown parameter '" + id + "'"
                     + (meant.empty() ? std::string() : "; did you mean '" + std::string (meant) + "'?")
                     + " (known: " + knownParameterIds() + ")");
}

/** A whole string as a finite decimal number in the C locale, or false. */
bool parseNumber (const std::string& text, double& result)
{
    std::istringstream in (text);
    in.imbue (std::locale::classic());
    double parsed = 0.0;
    in >> parsed;
    if (text.empty() || in.fail() || ! in.eof() || ! std::isfinite (parsed))
        return false;
    result = parsed;
    return true;
}

/** A plain value for a parameter: a number, clamped to the range with a warning, switches snapped to 0 or 1. */
float parseValue (size_t index, const std::string& text)
{
    const auto& info = parameterTable[index];
    const std::string id (info.id);

    // A switch is off or on: the words, or 0 and 1; nothing in between.
    if (info.isToggle)
    {
        const auto word = lowerCase (text);
        double number = -1.0;
        const bool isNumber = parseNumber (text, number);
        if (word == "off" || (isNumber && number == 0.0))
            return 0.0f;
        if (word == "on" || (isNumber && number == 1.0))
            return 1.0f;
        throw ToolError ("value '" + text + "' for parameter '" + id + "' is not off, on, 0 or 1");
    }

    double parsed = 0.0;
    if (! parseNumber (text, parsed))
        throw ToolError ("value '" + text + "' for parameter '" + id + "' is not a number");

    auto value = (float) parsed;
    if (value < info.minimum || value > info.maximum)
    {
        const float clamped = std::fmin (std::fmax (value, info.minimum), info.maximum);
        std::cerr << "velunara-render: warning: " << id << "=" << text << " is outside "
                  << info.minimum << " to " << info.maximum << "; using " << clamped << "\n";
        value = clamped;
    }
    return value;
}
} // namespace

namespace
{
/** The index a "ID=VALUE" names; throws for a missing '=' or an unknown ID. */
size_t settingIndex (const std::string& setting)
{
    const auto equals = setting.find ('=');
    if (equals == std::string::npos)
        throw ToolError ("--set expects ID=VALUE, got '" + setting + "'");
    return (size_t) indexOf (setting.substr (0, equals));
}

} // namespace

void applySetting (const std::string& setting, ParameterValues& values)
{
    const auto index = settingIndex (setting);
    values[index] = parseValue (index, setting.substr (setting.find ('=') + 1));
}

void applySettings (const std::vector<std::string>& settings, ParameterValues& values)
{
    std::vector<bool> set (parameterTable.size(), false);
    for (const auto& setting : settings)
    {
        const auto index = settingIndex (setting);
        if (set[index])
            throw ToolError ("parameter '" + std::string (parameterTable[index].id) + "' is set twice; give it one --set");
        set[index] = true;
        applySetting (setting, values);
    }
}

std::string presetNames()
{
    std::string names;
    for (const auto& p : factoryPresets)
        names += (names.empty() ? "\"" : ", \"") + std::string (p.name) + "\"";
    return names;
}

void applyPresetByName (const std::string& name, ParameterValues& values)
{
    const FactoryPreset* preset = nullptr;
    std::vector<std::string_view> names;
    for (const auto& p : factoryPresets)
    {
        if (lowerCase (p.name) == lowerCase (name))
            preset = &p;
        names.push_back (p.name);
    }
    if (preset == nullptr)
    {
        // A slip of a few letters gets its suggestion; a name far from every preset gets the list alone.
        const auto meant = nearMiss (name, names);
        throw ToolError ("unknown preset '" + name + "'"
                         + (meant.empty() ? std::string() : "; did you mean \"" + std::string (meant) + "\"?")
                         + " (presets: " + presetNames() + ")");
    }
    for (size_t i = 0; i < presetParameterIds.size(); ++i)
        values[(size_t) parameterIndex (presetParameterIds[i])] = preset->values[i];
    values[(size_t) parameterIndex ("freeze")] = 0.0f;
}

//==============================================================================
ParameterAutomation parseAutomation (const std::string& text)
{
    const auto equals = text.find ('=');
    if (equals == std::string::npos)
        throw ToolError ("--automate expects ID=VALUE@SECONDS[,VALUE@SECONDS...], got '" + text + "'");

    const std::string id = text.substr (0, equals);
    ParameterAutomation automation;
    automation.index = (size_t) indexOf (id);
    const bool isSwitch = parameterTable[automation.index].isToggle;

    const std::string list = text.substr (equals + 1);
    size_t start = 0;
    std::string previousTime;
    while (true)
    {
        const auto end = list.find_first_of (",~", start);
        const std::string point = list.substr (start, end == std::string::npos ? std::string::npos : end - start);

        const auto at = point.find ('@');
        if (point.empty() || at == std::string::npos)
            throw ToolError ("point '" + point + "' for parameter '" + id + "' is not VALUE@SECONDS");

        AutomationPoint p;
        const std::string timeText = point.substr (at + 1);
        if (! parseNumber (timeText, p.seconds))
            throw ToolError ("time '" + timeText + "' for parameter '" + id + "' is not a number of seconds");
        if (p.seconds < 0.0)
            throw ToolError ("time " + timeText + " for parameter '" + id + "' is negative");
        if (! automation.points.empty() && p.seconds <= automation.points.back().seconds)
            throw ToolError ("times for parameter '" + id + "' must increase, but " + timeText + " follows " + previousTime);
        previousTime = timeText;
        p.value = parseValue (automation.index, point.substr (0, at));
        automation.points.push_back (p);

        if (end == std::string::npos)
            break;
        if (list[end] == '~')
        {
            if (isSwitch)
                throw ToolError ("'" + id + "' is a switch and cannot ramp; separate its points with ','");
            automation.points.back().rampsToNext = true;
        }
        start = end + 1;
    }

    if (automation.points.back().rampsToNext)
        throw ToolError ("the ramp for parameter '" + id + "' has no end point");
    return automation;
}

std::vector<ParameterAutomation> parseAutomations (const std::vector<std::string>& texts)
{
    std::vector<ParameterAutomation> all;
    for (const auto& text : texts)
    {
        auto automation = parseAutomation (text);
        for (const auto& other : all)
            if (other.index == automation.index)
                throw ToolError ("parameter '" + std::string (parameterTable[automation.index].id)
                                 + "' is automated twice; give all its points in one --automate");
        all.push_back (std::move (automation));
    }
    return all;
}

int64_t sampleOfTime (double seconds, double sampleRate) noexcept
{
    // Clamped while still a double: 1e300 s must not wrap round to a negative sample. The
    // limit lies far past any render (36000 s at 384 kHz is about 1.4e10 samples).
    return std::llround (std::min (seconds * sampleRate, 1.0e18));
}

std::vector<std::string> unreachedAutomation (const std::vector<ParameterAutomation>& automation, int64_t frames,
                                              double sampleRate, const std::string& renderName)
{
    std::vector<std::string> warnings;
    for (const auto& a : automation)
    {
        size_t unreached = 0;
        double first = 0.0;
        for (const auto& p : a.points)
            if (sampleOfTime (p.seconds, sampleRate) >= frames && unreached++ == 0)
                first = p.seconds;
        if (unreached == 0)
            continue;
        char line[300];
        std::snprintf (line, sizeof (line), unreached == 1 ? "%s point at %g s lies after the end of %s (%.2f s) and is never reached"
                                                           : "%s points from %g s on lie after the end of %s (%.2f s) and are never reached",
                       std::string (parameterTable[a.index].id).c_str(), first, renderName.c_str(), (double) frames / sampleRate);
        warnings.emplace_back (line);
    }
    return warnings;
}

//==============================================================================
AutomationPlayer::AutomationPlayer (const std::vector<ParameterAutomation>& automation, double sampleRate,
                                    const ParameterValues& start)
{
    for (const auto& a : automation)
    {
        Lane lane { a.index, start[a.index], {}, a.points, start[a.index] };
        for (const auto& p : a.points)
            lane.samples.push_back (sampleOfTime (p.seconds, sampleRate));
        lanes.push_back (std::move (lane));
    }
}

int64_t AutomationPlayer::nextBreakpoint (int64_t sample) const noexcept
{
    int64_t next = std::numeric_limits<int64_t>::max();
    for (const auto& lane : lanes)
    {
        const auto later = std::upper_bound (lane.samples.begin(), lane.samples.end(), sample);
        if (later != lane.samples.end())
            next = std::min (next, *later);
    }
    return next;
}

float AutomationPlayer::valueAt (size_t laneIndex, int64_t sample) const noexcept
{
    const auto& lane = lanes[laneIndex];
    const auto after = std::upper_bound (lane.samples.begin(), lane.samples.end(), sample);
    if (after == lane.samples.begin())
        return lane.start;

    const auto k = (size_t) (after - lane.samples.begin()) - 1;
    const auto& p = lane.points[k];
    if (! p.rampsToNext || k + 1 >= lane.points.size() || lane.samples[k + 1] <= lane.samples[k])
        return p.value;

    const double fraction = (double) (sample - lane.samples[k]) / (double) (lane.samples[k + 1] - lane.samples[k]);
    return (float) ((double) p.value + ((double) lane.points[k + 1].value - (double) p.value) * fraction);
}

void AutomationPlayer::apply (int64_t sample, RenderBackend& backend)
{
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        const float value = valueAt (i, sample);
        if (value != lanes[i].lastSent)
        {
            backend.setParameter (lanes[i].index, value);
            lanes[i].lastSent = value;
        }
    }
}
} // namespace velunara
