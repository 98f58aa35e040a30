// velunara-render: runs audio through Velunara offline and writes a 32-bit float stereo WAV.

#include "AudioFiles.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "RenderBackend.h"
#include "Snapshot.h"

#include <CLI/CLI.hpp>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace
{
using namespace velunara;
namespace fs = std::filesystem;

std::string knownParameterIds()
{
    std::string ids;
    for (const auto& p : parameterTable)
        ids += (ids.empty() ? "" : ", ") + std::string (p.id);
    return ids;
}

/** Parses "id=value"; unknown IDs and non-numbers are errors, out-of-range values are clamped with a warning. */
void applySetting (const std::string& setting, ParameterValues& values)
{
    const auto equals = setting.find ('=');
    if (equals == std::string::npos)
        throw ToolError ("--set expects ID=VALUE, got '" + setting + "'");

    const std::string id = setting.substr (0, equals);
    const std::string text = setting.substr (equals + 1);
    const int index = parameterIndex (id);
    if (index < 0)
        throw ToolError ("unknown parameter '" + id + "' (known: " + knownParameterIds() + ")");

    float value = 0.0f;
    {
        std::istringstream in (text);
        in.imbue (std::locale::classic());
        double parsed = 0.0;
        in >> parsed;
        if (text.empty() || in.fail() || ! in.eof() || ! std::isfinite (parsed))
            throw ToolError ("value '" + text + "' for parameter '" + id + "' is not a number");
        value = (float) parsed;
    }

    const auto& info = parameterTable[(size_t) index];
    if (value < info.minimum || value > info.maximum)
    {
        const float clamped = std::fmin (std::fmax (value, info.minimum), info.maximum);
        std::cerr << "velunara-render: warning: " << id << "=" << text << " is outside "
                  << info.minimum << " to " << info.maximum << "; using " << clamped << "\n";
        value = clamped;
    }

    if (info.isToggle)
        value = value >= 0.5f ? 1.0f : 0.0f;

    values[(size_t) index] = value;
}

std::string presetNames()
{
    std::string names;
    for (const auto& p : factoryPresets)
        names += (names.empty() ? "\"" : ", \"") + std::string (p.name) + "\"";
    return names;
}

/** A factory preset sets its twelve values and switches freeze off; dry and wet stay. */
void applyPresetByName (const std::string& name, ParameterValues& values)
{
    const auto* preset = findFactoryPreset (name);
    if (preset == nullptr)
        throw ToolError ("unknown preset '" + name + "' (presets: " + presetNames() + ")");
    for (size_t i = 0; i < presetParameterIds.size(); ++i)
        values[(size_t) parameterIndex (presetParameterIds[i])] = preset->values[i];
    values[(size_t) parameterIndex ("freeze")] = 0.0f;
}

std::string parameterHelp()
{
    std::ostringstream out;
    out << "\nParameters (--set ID=VALUE, plain values in their own units):\n";
    for (const auto& p : parameterTable)
    {
        char line[160];
        std::snprintf (line, sizeof (line), "  %-10s %-10s %6g to %-6g default %g\n",
                       std::string (p.id).c_str(), std::string (p.name).c_str(),
                       (double) p.minimum, (double) p.maximum, (double) p.defaultValue);
        out << line;
    }
    return out.str();
}

int run (int argc, char** argv)
{
    CLI::App app { "Renders audio through the Velunara shimmer reverb and writes a 32-bit float stereo WAV.\n"
                   "Usage: velunara-render [options] INPUT.wav OUTPUT.wav\n"
                   "       velunara-render --impulse [options] OUTPUT.wav",
                   "velunara-render" };
    app.footer (parameterHelp());

    std::vector<std::string> files, settings;
    bool impulse = false;
    double tailSeconds = 5.0, impulseRate = 48000.0;
    int blockSize = 512;
    std::string pluginPath, presetName, snapshotPath;
    bool useEngine = false, listPresets = false, guide = false;
    float scale = 1.0f;
    std::string feedPath;

    app.add_option ("files", files, "INPUT.wav OUTPUT.wav, or OUTPUT.wav with --impulse");
    app.add_option ("--set", settings, "Set a parameter, e.g. --set decay=6 (repeatable)")
        ->type_name ("ID=VALUE")->expected (1)->allow_extra_args (false)
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
    app.add_option ("--tail", tailSeconds, "Seconds of silence appended so the reverb can ring out (default 5)");
    app.add_flag ("--impulse", impulse, "Render the response to a unit sample in both channels instead of a file");
    app.add_option ("--rate", impulseRate, "Sample rate in Hz for --impulse (default 48000)");
    app.add_option ("--block", blockSize, "Block size in samples (default 512)");
    app.add_option ("--plugin", pluginPath, "The Velunara.vst3 module to load (default ~/.vst3/Velunara.vst3)");
    app.add_flag ("--engine", useEngine, "Run the reverb engine linked into this tool instead of a plug-in module");
    app.add_option ("--preset", presetName, "Start from a factory preset (its twelve values, freeze off); --set still applies");
    app.add_flag ("--list-presets", listPresets, "Print the factory presets and exit");
    app.add_option ("--snapshot", snapshotPath, "Write a picture of the editor to this PNG instead of rendering audio");
    app.add_option ("--scale", scale, "Window scale of the --snapshot picture, 0.8 to 2 (default 1)");
    app.add_flag ("--guide", guide, "Show the guide in the --snapshot picture");
    app.add_option ("--feed", feedPath, "Play this WAV through the plug-in before the --snapshot picture is taken");

    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return app.exit (e);
    }

    if (listPresets)
    {
        for (const auto& p : factoryPresets)
            std::cout << p.name << "\n";
        return 0;
    }

    ParameterValues values = defaultParameterValues();
    if (! presetName.empty())
        applyPresetByName (presetName, values);
    for (const auto& s : settings)
        applySetting (s, values);

    if (! snapshotPath.empty())
    {
        if (! files.empty())
            throw ToolError ("--snapshot takes no audio files");
        if (! (scale >= 0.8f && scale <= 2.0f))
            throw ToolError ("--scale must be between 0.8 and 2");
        const fs::path feed = feedPath;
        checkOutputPath (snapshotPath, feedPath.empty() ? nullptr : &feed);
        writeEditorSnapshot (snapshotPath, values, { scale, guide, feedPath });
        return 0;
    }

    if (! std::isfinite (tailSeconds) || tailSeconds < 0.0 || tailSeconds > 3600.0)
        throw ToolError ("--tail must be between 0 and 3600 seconds");
    if (blockSize < 1 || blockSize > 65536)
        throw ToolError ("--block must be between 1 and 65536 samples");

    StereoAudio audio;
    fs::path output;

    if (impulse)
    {
        if (files.size() != 1)
            throw ToolError ("--impulse takes exactly one file, the output (see --help)");
        if (! std::isfinite (impulseRate) || impulseRate < 8000.0 || impulseRate > 384000.0)
            throw ToolError ("--rate must be between 8000 and 384000 Hz");
        output = files[0];
        checkOutputPath (output, nullptr);
        audio.sampleRate = impulseRate;
        audio.left.assign (1, 1.0f);
        audio.right.assign (1, 1.0f);
    }
    else
    {
        if (files.size() != 2)
            throw ToolError ("expected INPUT.wav OUTPUT.wav (see --help)");
        const fs::path input = files[0];
        output = files[1];
        checkOutputPath (output, &input);
        audio = readWav (input);
    }

    const auto tailFrames = (size_t) std::llround (tailSeconds * audio.sampleRate);
    audio.left.resize (audio.numFrames() + tailFrames, 0.0f);
    audio.right.resize (audio.left.size(), 0.0f);

    if (useEngine && ! pluginPath.empty())
        throw ToolError ("--engine and --plugin exclude each other");

    auto backend = useEngine ? createEngineBackend (values) : createPluginBackend (pluginPath, values);
    backend->prepare (audio.sampleRate);
    for (size_t start = 0; start < audio.numFrames(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, audio.numFrames() - start);
        backend->process (audio.left.data() + start, audio.right.data() + start, n);
    }

    writeWavAtomically (output, audio);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // VST3 hosting runs on the framework's message thread, which is this one.
    juce::ScopedJuceInitialiser_GUI framework;

    try
    {
        return run (argc, argv);
    }
    catch (const velunara::ToolError& e)
    {
        std::cerr << "velunara-render: error: " << e.what() << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "velunara-render: error: " << e.what() << "\n";
    }
    return 1;
}
