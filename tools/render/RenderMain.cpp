// velunara-render: runs audio through Velunara offline, one file or whole folders on every core.

#include "AudioFiles.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "RenderBackend.h"
#include "RenderJobs.h"
#include "Renderer.h"
#include "Settings.h"
#include "Snapshot.h"
#include "TemporaryFiles.h"

#include <CLI/CLI.hpp>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace
{
using namespace velunara;
namespace fs = std::filesystem;

// HelpFormatter returns this text as it stands, so nothing derives it from the registered options:
// a change to the forms that checkedMode() and the job builders accept has to be repeated here by
// hand.
constexpr const char* usageText =
    "\nUsage: velunara-render [OPTIONS] INPUT OUTPUT\n"
    "       velunara-render [OPTIONS] --impulse OUTPUT\n"
    "       velunara-render [OPTIONS] --out-dir DIR INPUT... (files or folders)\n"
    "       velunara-render [OPTIONS] --snapshot EDITOR.png\n";

/** The framework's help layout with our own usage lines in place of the generated one. */
class HelpFormatter : public CLI::Formatter
{
public:
    std::string make_usage (const CLI::App*, std::string) const override { return usageText; }
};

// Builds the footer of --help. The parameter rows come from parameterTable and the input formats
// from readableFormats(), so they follow those lists, while the prose on automation, output
// formats and figures is fixed text. parseCommandLine() calls this on every run, whether or not
// help is asked for.
std::string parameterHelp()
{
    std::ostringstream out;
    out << "\nParameters (--set ID=VALUE and --automate ID=VALUE@SECONDS, plain values in their own units):\n";
    for (const auto& p : parameterTable)
    {
        // snprintf stops at 159 characters and a terminator, so an overlong row would lose its
        // newline rather than overrun the buffer.
        char line[160];
        if (p.isToggle)
            std::snprintf (line, sizeof (line), "  %-10s %-10s off (0) or on (1), default %s\n",
                           std::string (p.id).c_str(), parameterName (p).c_str(), p.defaultValue >= 0.5f ? "on" : "off");
        else
            std::snprintf (line, sizeof (line), "  %-10s %-10s %6g to %-6g default %g\n",
                           std::string (p.id).c_str(), parameterName (p).c_str(),
                           (double) p.minimum, (double) p.maximum, (double) p.defaultValue);
        out << line;
    }
    out << "\nAutomation: --automate \"decay=2@0~12@8\" ramps decay from 2 to 12 between 0 and 8 s;\n"
           "--automate \"freeze=0@0,1@2.5,0@9\" switches freeze on at 2.5 s and off at 9 s. Each point\n"
           "lands on its own sample; during a ramp the value moves at the start of every block.\n";
    out << "\nOutput formats by extension: .wav .aif/.aiff .caf .w64 .rf64 .au (16/24-bit integer with\n"
           "dither, or 32-bit float: the default), .flac (16/24-bit, default 24), .ogg/.oga (Vorbis),\n"
           ".opus, .mp3. 16 and 24-bit samples get TPDF dither, except digital silence (samples that\n"
           "are exactly 0), which stays silent. --quality for the lossy ones, on each codec's scale:\n"
        << lossyQualityHelp()
        << "\nExisting outputs are kept: the run stops before rendering and names them, unless --overwrite.\n"
           "\nFigures (--report): peak, RMS and DC per channel, and how long the output rings after the\n"
           "input ends. With --impulse, T60 broadband and per octave band (125 Hz to 8 kHz, filters of\n"
           "IEC 61260-1 class 1: eighth-order Butterworth band-passes): T20, the Schroeder curve's slope\n"
           "fitted between -5 and -25 dB and extended to -60 dB.\n"
           "\nInput formats (libsndfile): ";
    const auto formats = readableFormats();
    for (size_t i = 0; i < formats.size(); ++i)
        out << (i == 0 ? "" : ", ") << formats[i];
    out << ".\n";
    return out.str();
}

// Picks the files a folder run takes out of an input folder. The extension is compared in lower
// case, so "Take.WAV" counts, and names starting with a dot are left out. Files named directly on
// the command line do not pass through here.
bool isAudioFileName (const fs::path& p)
{
    static const std::set<std::string> known { ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga",
                                               ".opus", ".mp3", ".caf", ".w64", ".rf64", ".au", ".snd" };
    auto ext = p.extension().string();
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char holds for non-ASCII bytes on many platforms.
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return known.count (ext) > 0 && p.filename().string()[0] != '.';
}

/** Every option of a run as the user gave it. */
struct CommandLine
{
    std::vector<std::string> files, settingsText, automationText;
    bool impulse = false, report = false, overwrite = false;
    // The -1 in quality means that none was given. takeAudioOptions() refuses a negative figure
    // from the user, so the two cannot be confused.
    double tailSeconds = 5.0, impulseRate = 48000.0, quality = -1.0;
    int blockSize = 512, bits = 0;
    // hardware_concurrency() may return 0 when the number of cores is unknown; the lower bound of
    // 1 keeps the default a valid job count.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    std::string pluginPath, presetName, snapshotPath, outDir, outFormat = "wav", spectrogramPath, sizeText;
    bool useEngine = false, listPresets = false, guide = false;
    float scale = 1.0f;
    std::string feedPath;
    // Needed because a value alone cannot show whether it was typed: "--tail 5" equals the
    // default, yet must be refused with --snapshot.
    std::set<std::string> given;   // the options on the command line, by long name ("--set")

    bool has (const std::string& option) const { return given.count (option) > 0; }
};

/** What a run does; every option belongs to some of these. */
enum class Mode { snapshot, folder, impulse, file };

/** The options that do something only in some modes, and what a user is told when one is given elsewhere. */
void refuseOptionsThatDoNothing (const CommandLine& c, Mode mode)
{
    // The four flags of a row stand in the order of Mode. Options without a row, such as --set,
    // --preset and --overwrite, are accepted in all modes, so a new option that is limited to some
    // modes needs a row here to be refused in the others.
    struct Use { const char* option; bool snapshot, folder, impulse, file; const char* appliesTo; };
    static const Use uses[] = {
        { "--automate",    false, true,  true,  true,  "to rendered audio" },
        { "--tail",        false, true,  true,  true,  "to rendered audio" },
        { "--block",       false, true,  true,  true,  "to rendered audio" },
        { "--bits",        false, true,  true,  true,  "to rendered audio" },
        { "--quality",     false, true,  true,  true,  "to rendered audio" },
        { "--report",      false, true,  true,  true,  "to rendered audio" },
        { "--engine",      false, true,  true,  true,  "to rendered audio (a picture shows the editor built into this tool)" },
        { "--plugin",      false, true,  true,  true,  "to rendered audio (a picture shows the editor built into this tool)" },
        { "--rate",        false, false, true,  false, "with --impulse (an input file renders at its own rate)" },
        { "--format",      false, true,  false, false, "with --out-dir (a single OUTPUT's extension picks its format)" },
        { "--jobs",        false, true,  false, false, "with --out-dir" },
        { "--spectrogram", false, false, true,  true,  "to a single output" },
        { "--impulse",     false, false, true,  false, "without --out-dir and --snapshot" },
        { "--out-dir",     false, true,  false, false, "to input files" },
        { "--scale",       true,  false, false, false, "with --snapshot" },
        { "--size",        true,  false, false, false, "with --snapshot" },
        { "--guide",       true,  false, false, false, "with --snapshot" },
        { "--feed",        true,  false, false, false, "with --snapshot" },
    };
    const char* modeName = mode == Mode::snapshot ? "with --snapshot"
                         : mode == Mode::folder   ? "with --out-dir"
                         : mode == Mode::impulse  ? "with --impulse"
                                                  : "when rendering INPUT OUTPUT";
    // The first row that fails ends the run, so one misplaced option is named at a time, in table
    // order. For example, --rate with INPUT OUTPUT finds false in its file column and gives
    // "--rate does nothing when rendering INPUT OUTPUT; it applies with --impulse ...".
    for (const auto& use : uses)
    {
        // The last branch stands for Mode::file without testing for it, so a further mode would
        // silently use the file column until it gets a branch of its own.
        const bool applies = mode == Mode::snapshot ? use.snapshot
                           : mode == Mode::folder   ? use.folder
                           : mode == Mode::impulse  ? use.impulse
                                                    : use.file;
        if (! applies && c.has (use.option))
            throw ToolError (std::string (use.option) + " does nothing " + modeName + "; it applies " + use.appliesTo);
    }
}

/** Stops before any work when outputs are already there and may not be replaced, naming every one. */
void refuseExistingOutputs (const std::vector<fs::path>& outputs)
{
    // Takes the whole list at once, so that a user with several files in the way learns of them in
    // one run instead of one per attempt.
    const auto existing = existingOutputs (outputs);
    if (existing.empty())
        return;
    if (existing.size() == 1)
        throw ToolError ("output '" + existing[0].string() + "' exists; --overwrite (-y) replaces it");
    std::string names;
    for (const auto& e : existing)
        names += (names.empty() ? "'" : ", '") + e.string() + "'";
    throw ToolError (std::to_string (existing.size()) + " outputs exist: " + names + "; --overwrite (-y) replaces them");
}

/** Reads the command line; returns the status to end with at once (--help, --version), else nothing. */
std::optional<int> parseCommandLine (int argc, char** argv, CommandLine& c)
{
    CLI::App app { "Renders audio through the Velunara shimmer reverb: one file, an impulse response, whole\n"
                   "folders on every core, or a picture of the editor.",
                   "velunara-render" };
    app.formatter (std::make_shared<HelpFormatter>());
    app.set_version_flag ("--version", "velunara-render " VELUNARA_VERSION);
    app.footer (parameterHelp());

    app.add_option ("files", c.files, "INPUT OUTPUT; OUTPUT with --impulse; INPUT... with --out-dir");
    // One value per --set keeps a following INPUT from being swallowed as another setting, and
    // TakeAll collects repeated uses in the vector instead of refusing them. --automate below is
    // set up the same way for the same reason.
    app.add_option ("--set", c.settingsText, "Set a parameter, e.g. --set decay=6 (once per parameter)")
        ->type_name ("ID=VALUE")->expected (1)->allow_extra_args (false)
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
    app.add_option ("--automate", c.automationText,
                    "Move a parameter during the file, e.g. --automate \"freeze=0@0,1@2.5\" or \"decay=2@0~12@8\" "
                    "(~ ramps; once per parameter)")
        ->type_name ("ID=VALUE@SECONDS[,VALUE@SECONDS...]")->expected (1)->allow_extra_args (false)
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
    app.add_option ("--tail", c.tailSeconds, "Seconds of silence appended so the reverb can ring out (default 5)");
    app.add_flag ("--impulse", c.impulse, "Render the response to a unit sample in both channels instead of a file");
    app.add_option ("--rate", c.impulseRate, "Sample rate in Hz for --impulse (default 48000)");
    app.add_option ("--block", c.blockSize, "Block size in samples (default 512)");
    app.add_option ("--bits", c.bits, "Output samples: 16 or 24 (integer, TPDF dither; digital silence stays silent) "
                                      "or 32 (float; the default)");
    app.add_option ("--quality", c.quality, "Quality of .ogg, .opus and .mp3 output on the codec's own scale (see below)");
    app.add_flag ("-y,--overwrite", c.overwrite, "Replace outputs that already exist (otherwise nothing is rendered and they are named)");
    app.add_option ("--out-dir", c.outDir, "Render every INPUT (files, or the audio files in folders) into this folder "
                                           "(created with its parents when there is something to write)");
    app.add_option ("--format", c.outFormat, "Extension (and so format) of the files written with --out-dir (default wav)");
    app.add_option ("--jobs", c.jobs, "Files rendered at once with --out-dir (default: the number of cores)");
    app.add_flag ("--report", c.report, "Print peak, RMS and DC per channel, and with --impulse the T60 (T20 fit) per octave band");
    app.add_option ("--spectrogram", c.spectrogramPath, "Write a spectrogram of the output to this PNG");
    app.add_option ("--plugin", c.pluginPath, "The Velunara.vst3 module to load (default ~/.vst3/Velunara.vst3, else the system's in /usr/local/lib/vst3 or /usr/lib/vst3)");
    app.add_flag ("--engine", c.useEngine, "Run the reverb engine linked into this tool instead of a plug-in module");
    app.add_option ("--preset", c.presetName, "Start from a factory preset (its twelve values, freeze off; any case); --set still applies");
    app.add_flag ("--list-presets", c.listPresets, "Print the factory presets and exit");
    app.add_option ("--snapshot", c.snapshotPath, "Write a picture of the editor to this PNG instead of rendering audio");
    app.add_option ("--scale", c.scale, "Window scale of the --snapshot picture, 0.8 to 2 (default 1)");
    app.add_option ("--size", c.sizeText, "Window size of the --snapshot picture, forced as a host would, e.g. 1000x700");
    app.add_flag ("--guide", c.guide, "Show the guide in the --snapshot picture");
    app.add_option ("--feed", c.feedPath, "Play this audio file through the plug-in before the --snapshot picture is taken");

    try
    {
        // CLI11 reports --help and --version by throwing too, so the handler below sees successful
        // ends as well as mistakes.
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // --help and --version end here with status 0; a mistake reads as every other one.
        if (e.get_exit_code() == 0)
            return app.exit (e);
        const std::string what = e.what();
        // Rewords the library's message for a repeated option, keeping the option's name before
        // the colon. The match depends on CLI11's wording; if that differs, the error still comes
        // out through the general message at the end.
        if (e.get_name() == "ArgumentMismatch" && what.find ("At Most 1 required") != std::string::npos)
            throw ToolError (what.substr (0, what.find (':')) + " is given more than once; give it once");
        // The prefix "Could not convert: " is 19 characters long. In "Could not convert: --tail =
        // abc" the " = " is at 25, so the name is the 6 characters from 19, "--tail", and the
        // value starts 3 further on, at 28: "abc".
        if (const auto at = what.find ("Could not convert: "), equals = what.find (" = ");
            e.get_name() == "ConversionError" && at == 0 && equals != std::string::npos)
            throw ToolError (what.substr (19, equals - 19) + " expects a number, got '" + what.substr (equals + 3) + "'");
        throw ToolError (what + " (see --help)");
    }

    // Records long names whichever form was typed, so -y is found as "--overwrite". The positional
    // files have no long name and leave no entry.
    for (const auto* option : app.get_options())
        if (option->count() > 0)
            for (const auto& name : option->get_lnames())
                c.given.insert ("--" + name);
    return std::nullopt;
}

/** The run's mode, once options that cannot go together are refused. */
Mode checkedMode (const CommandLine& c)
{
    // These clashes are tested before the table in refuseOptionsThatDoNothing(), because two modes
    // asked for at once need a message about the pair, not about one option being idle.
    if (! c.snapshotPath.empty() && (! c.outDir.empty() || c.impulse))
        throw ToolError ("--snapshot draws the editor; it renders no audio, so --out-dir and --impulse do not go with it");
    if (! c.outDir.empty() && c.impulse)
        throw ToolError ("--out-dir renders input files; --impulse takes one OUTPUT instead");
    if (! c.outDir.empty() && ! c.spectrogramPath.empty())
        throw ToolError ("--spectrogram draws one output; use it without --out-dir");
    // At most one of the three mode options can be set by now, so the order of this chain decides
    // nothing; with none set, the run is a plain INPUT OUTPUT.
    const Mode mode = ! c.snapshotPath.empty() ? Mode::snapshot
                    : ! c.outDir.empty()       ? Mode::folder
                    : c.impulse                ? Mode::impulse
                                               : Mode::file;
    refuseOptionsThatDoNothing (c, mode);
    return mode;
}

/** The parameter values (preset, then --set) and the automation, checked. */
RenderSettings parameterSettings (const CommandLine& c)
{
    // The order gives --set the last word: a preset fills the values first, and the settings then
    // replace the ones they name. With --preset and --set decay=6, the preset's other values stay.
    // Automation is kept apart from these starting values.
    RenderSettings settings;
    // An empty name that was actually given is refused here; without this test it would look the
    // same as no --preset and start from the defaults without a word.
    if (c.has ("--preset") && c.presetName.empty())
        throw ToolError ("--preset needs a name (--list-presets names them)");
    if (! c.presetName.empty())
        applyPresetByName (c.presetName, settings.values);
    applySettings (c.settingsText, settings.values);
    settings.automation = parseAutomations (c.automationText);
    return settings;
}

/** --snapshot: a picture of the editor with these values. */
int drawSnapshot (const CommandLine& c, const RenderSettings& settings)
{
    if (! c.files.empty())
        throw ToolError ("--snapshot takes no audio files");
    // The two zeros are the width and height, which stay 0 unless --size fills them in below.
    SnapshotOptions options { c.scale, c.guide, c.feedPath, 0, 0 };
    if (! c.sizeText.empty())
    {
        // Asks whether --scale was given, not what it holds, since an explicit "--scale 1" equals
        // the default but still contradicts --size.
        if (c.has ("--scale"))
            throw ToolError ("--size and --scale exclude each other");
        char x = 0, extra = 0;
        // Exactly three conversions must succeed, and the fourth exists to catch trailing text.
        // "1000x700" converts three and passes; "1000x700px" converts a fourth and "1000" just
        // one, so both are refused. The range test then turns away negative numbers, which %d
        // accepts.
        if (std::sscanf (c.sizeText.c_str(), "%d%c%d%c", &options.width, &x, &options.height, &extra) != 3
            || (x != 'x' && x != 'X') || options.width < 100 || options.height < 100
            || options.width > 8000 || options.height > 8000)
            throw ToolError ("--size expects WIDTHxHEIGHT, each 100 to 8000 pixels, got '" + c.sizeText + "'");
    }
    else if (! (c.scale >= 0.8f && c.scale <= 2.0f))
        throw ToolError ("--scale must be between 0.8 and 2");
    const fs::path feed = c.feedPath;
    // The feed file is passed as the input that belongs to this output, or null when there is
    // none. This and the test for an existing picture come before writeEditorSnapshot(), so a
    // refusal costs no drawing.
    checkOutputPath (c.snapshotPath, c.feedPath.empty() ? nullptr : &feed);
    if (! c.overwrite)
        refuseExistingOutputs ({ c.snapshotPath });
    writeEditorSnapshot (c.snapshotPath, settings.values, options);
    return 0;
}

/** The options every audio render shares, checked into the settings. */
void takeAudioOptions (const CommandLine& c, RenderSettings& settings)
{
    // The finite test is not redundant: NaN compares false with both bounds and would pass the
    // range checks on its own.
    if (! std::isfinite (c.tailSeconds) || c.tailSeconds < 0.0 || c.tailSeconds > 36000.0)
        throw ToolError ("--tail must be between 0 and 36000 seconds");
    // The upper bound equals PluginBackend's maxBlock, so a block of any permitted size reaches
    // the plug-in in one processBlock() call instead of being split.
    if (c.blockSize < 1 || c.blockSize > 65536)
        throw ToolError ("--block must be between 1 and 65536 samples");
    if (c.jobs < 1 || c.jobs > 256)
        throw ToolError ("--jobs must be between 1 and 256");
    if (c.useEngine && ! c.pluginPath.empty())
        throw ToolError ("--engine and --plugin exclude each other");
    // Tested only when given, since the default of -1 would fail. There is no upper limit here
    // because the scale depends on the codec; the job builders hand the figure to
    // outputFormatFor() together with the output's name.
    if (c.has ("--quality") && ! (std::isfinite (c.quality) && c.quality >= 0.0))
        throw ToolError ("--quality must be a number, 0 or more, on the codec's scale (see --help)");
    // 0 stands for "not given" (the container's own depth), never for a value a user gives.
    if ((c.has ("--bits") && c.bits == 0) || (c.bits != 0 && c.bits != 16 && c.bits != 24 && c.bits != 32))
        throw ToolError ("--bits must be 16, 24 or 32");
    // Nothing is copied until all the checks above have passed. The parameter values and
    // automation already in settings are left as parameterSettings() made them.
    settings.tailSeconds = c.tailSeconds;
    settings.blockSize = c.blockSize;
    settings.bits = c.bits;
    settings.quality = c.quality;
    settings.overwrite = c.overwrite;
    settings.report = c.report;
    settings.spectrogram = c.spectrogramPath;
}

/** --out-dir: one job per input file, and the files in input folders, each output checked. */
std::vector<Job> folderJobs (const CommandLine& c, RenderSettings& settings)
{
    // Gathers the inputs first and pairs them with outputs afterwards, because two inputs from
    // different folders can want the same output name, which shows only when all are known.
    if (c.files.empty())
        throw ToolError ("--out-dir needs at least one INPUT file or folder");
    // ".flac" and "flac" alike.
    std::string outFormat = c.outFormat;
    // One leading dot is dropped, as the output name adds its own. A lone "." therefore becomes
    // empty and is refused below, as is a slash, which would move the output into another folder.
    if (! outFormat.empty() && outFormat[0] == '.')
        outFormat.erase (0, 1);
    if (outFormat.empty() || outFormat.find ('/') != std::string::npos)
        throw ToolError ("--format expects an extension such as wav or flac");

    // Nothing is created yet: the folder appears when the first file is about to be written.
    checkOutputFolder (c.outDir);
    std::error_code ec;
    // The error_code form makes a folder that does not exist yet read as false instead of
    // throwing. In that case no output can be there already, and the check of each output's path
    // further down is skipped.
    const bool folderExists = fs::is_directory (c.outDir, ec);

    std::vector<fs::path> inputs;
    for (const auto& f : c.files)
    {
        // Anything that is not a folder is taken as a file, whatever its extension, and is not
        // opened here. A file that turns out to be unreadable can thus fail as its own job while
        // the others go on.
        if (fs::is_directory (f, ec))
        {
            std::vector<fs::path> inFolder;
            fs::directory_iterator entries (f, ec);
            if (ec)
                throw ToolError ("cannot read folder '" + f + "': " + ec.message());
            // Looks at the folder itself and not at its subfolders, since a directory_iterator
            // does not descend.
            for (const auto& entry : entries)
                if (entry.is_regular_file (ec) && isAudioFileName (entry.path()))
                    inFolder.push_back (entry.path());
            if (inFolder.empty())
                throw ToolError ("folder '" + f + "' holds no audio files");
            // The order in which a directory lists its entries is unspecified; sorting makes the
            // job order repeatable. It is done per folder, so the order of the command line's
            // arguments is kept.
            std::sort (inFolder.begin(), inFolder.end());
            inputs.insert (inputs.end(), inFolder.begin(), inFolder.end());
        }
        else
            inputs.emplace_back (f);
    }

    std::vector<Job> work;
    std::set<fs::path> outputs;
    std::vector<std::string> clashes;
    for (const auto& input : inputs)
    {
        // The input's extension and folder are both dropped: with --format wav, "a/take.aif" and
        // "b/take.flac" both map to "take.wav" in the output folder. Without the set below, one
        // render would replace the other.
        const fs::path output = fs::path (c.outDir) / (input.stem().string() + "." + outFormat);
        if (! outputs.insert (output.lexically_normal()).second)
        {
            // A clash is noted and the loop goes on, so that the message can name the clashing
            // outputs together. No job list is returned once there is one.
            clashes.push_back ("'" + output.string() + "'");
            continue;
        }
        if (folderExists)
            checkOutputPath (output, &input);
        // The result is not used; the call is made here so that an extension, bit depth or quality
        // that does not fit is met before any job starts. impulseJob() and fileJob() do the same.
        outputFormatFor (output, c.bits, c.quality);
        // The rate of 0 is a filler, because an input file renders at its own rate. The two empty
        // strings are the paths as given, which renderJobs() fills in.
        work.push_back ({ { input, false, 0.0 }, output, {}, {} });
    }
    if (clashes.size() == 1)
        throw ToolError ("two inputs would both be written to " + clashes[0] + "; rename one");
    if (! clashes.empty())
    {
        std::string named;
        for (const auto& clash : clashes)
            named += (named.empty() ? "" : ", ") + clash;
        throw ToolError ("inputs would be written to the same files: " + named + "; rename them");
    }
    // Set in this mode alone. renderJobs() tests for an empty outputFolder and leaves it untouched
    // in the other modes.
    settings.outputFolder = c.outDir;
    return work;
}

/** --impulse: one job, the response to a unit sample at the given rate. */
std::vector<Job> impulseJob (const CommandLine& c)
{
    if (c.files.size() != 1)
        throw ToolError ("--impulse takes exactly one file, the output (see --help)");
    // The limits are checked here rather than with the shared audio options because --rate is
    // refused outside this mode.
    if (! std::isfinite (c.impulseRate) || c.impulseRate < 8000.0 || c.impulseRate > 384000.0)
        throw ToolError ("--rate must be between 8000 and 384000 Hz");
    // The source has no file, just the impulse flag and the rate, so code that handles source
    // paths must look at the flag first, as renderJobs() does.
    std::vector<Job> work { { { {}, true, c.impulseRate }, c.files[0], {}, {} } };
    checkOutputPath (work[0].output, nullptr);
    outputFormatFor (work[0].output, c.bits, c.quality);
    return work;
}

/** INPUT OUTPUT: one job, the input checked readable. */
std::vector<Job> fileJob (const CommandLine& c)
{
    if (c.files.size() != 2)
        throw ToolError ("expected INPUT OUTPUT (see --help)");
    std::vector<Job> work { { { c.files[0], false, 0.0 }, c.files[1], {}, {} } };
    // Receives the input as well as the output, so the two paths can be checked against each
    // other.
    checkOutputPath (work[0].output, &work[0].source.file);
    outputFormatFor (work[0].output, c.bits, c.quality);
    // Opened and closed again for the sake of the check alone, after the tests that need no
    // decoding of the input, so that an unreadable file stops the run before a backend is made.
    AudioFileReader check (work[0].source.file);
    return work;
}

/** Renders the jobs once every output is known to be free to write; returns the run's status. */
int renderJobs (const CommandLine& c, RenderSettings& settings, std::vector<Job> work, bool folderRun)
{
    if (! c.spectrogramPath.empty())
    {
        // The comparison is exact, so "out.PNG" is refused too.
        if (fs::path (c.spectrogramPath).extension() != ".png")
            throw ToolError ("--spectrogram writes a PNG; give a file name ending in .png");
        checkOutputPath (c.spectrogramPath, nullptr);
    }

    if (! c.overwrite)
    {
        // The spectrogram joins the audio outputs in one list, so that a single message names
        // whatever is in the way.
        std::vector<fs::path> outputs;
        for (const auto& job : work)
            outputs.push_back (job.output);
        if (! c.spectrogramPath.empty())
            outputs.emplace_back (c.spectrogramPath);
        refuseExistingOutputs (outputs);
    }

    // Points no render reaches: in a folder run, those past the end of even the longest file.
    if (! settings.automation.empty())
    {
        // Holds frames and sample rate, compared as seconds because the files may differ in rate:
        // 480000 frames at 48000 Hz last 10 s and beat 882000 frames at 96000 Hz, which last
        // 9.1875 s. The starting rate of 48000 keeps the first division defined.
        std::pair<int64_t, double> longest { 0, 48000.0 };
        for (const auto& job : work)
            if (const auto length = renderedFrames (settings, job.source);
                (double) length.first / length.second > (double) longest.first / longest.second)
                longest = length;
        // If no job reports a length above 0, there is nothing to compare the points with and no
        // warning is given. A warning does not change the exit status.
        if (longest.first > 0)
            for (const auto& warning : unreachedAutomation (settings.automation, longest.first, longest.second,
                                                            work.size() > 1 ? "the longest file" : "the render"))
                std::cerr << "velunara-render: warning: " << warning << "\n";
    }

    // Loading a VST3 instance moves the process's working folder for a moment (the framework
    // does so while the module loads), so the workers only ever see absolute paths.
    for (auto& job : work)
    {
        // Both paths must be saved before they are made absolute below; renderAll() puts them back
        // into reports and errors, so that users read the names they typed.
        job.inputAsGiven = job.source.file.string();
        job.outputAsGiven = job.output.string();
        // An impulse source has an empty path, which has no useful absolute form, so it is left
        // alone.
        if (! job.source.impulse)
            job.source.file = fs::absolute (job.source.file);
        job.output = fs::absolute (job.output);
    }
    if (! settings.spectrogram.empty())
        settings.spectrogram = fs::absolute (settings.spectrogram);
    if (! settings.outputFolder.empty())
        settings.outputFolder = fs::absolute (settings.outputFolder);
    // An empty path has to stay empty, because createPluginBackend() takes that to mean the
    // installed module.
    const std::string pluginPath = c.pluginPath.empty() ? std::string() : fs::absolute (c.pluginPath).string();

    // Worker threads call this, each when it starts its first job. It captures locals by
    // reference, which holds because renderAll() joins its workers before it returns, and it only
    // reads them, so it needs no lock.
    auto makeBackend = [&]() -> std::unique_ptr<RenderBackend>
    {
        return c.useEngine ? createEngineBackend() : createPluginBackend (pluginPath);
    };
    // One failed job is enough for a status of 1, even if the rest were rendered.
    return renderAll (work, settings, c.jobs, folderRun, makeBackend) ? 0 : 1;
}

// Takes a run from arguments to exit status: parse, settle the mode, check the values, build the
// jobs, render. Mistakes are thrown as exceptions for main() to print, while failures of single
// jobs are printed by renderAll() and come back as a status.
int run (int argc, char** argv)
{
    CommandLine c;
    // Tests whether a status is present, not its value, so the 0 of --help ends the run as well.
    if (const auto status = parseCommandLine (argc, argv, c))
        return *status;

    // Comes before checkedMode(), so the list is printed even when other options would be refused
    // together.
    if (c.listPresets)
    {
        for (const auto& p : factoryPresets)
            std::cout << p.name << "\n";
        return 0;
    }

    const Mode mode = checkedMode (c);
    RenderSettings settings = parameterSettings (c);
    if (mode == Mode::snapshot)
        return drawSnapshot (c, settings);

    // Has to precede the job builders, which pass bits and quality on as checked values, and
    // renderJobs(), which works out lengths from settings that include the tail.
    takeAudioOptions (c, settings);
    auto work = mode == Mode::folder  ? folderJobs (c, settings)
              : mode == Mode::impulse ? impulseJob (c)
                                      : fileJob (c);
    return renderJobs (c, settings, std::move (work), mode == Mode::folder);
}
} // namespace

// The order of the set-up matters: the environment is changed while the process has no other
// threads, since setenv is not safe beside concurrent readers, and before the framework starts,
// which is when it would look for a display.
int main (int argc, char** argv)
{
    // Before any thread exists: an interrupt removes the hidden partial files and ends the run.
    velunara::TemporaryFiles::removeOnInterrupt();

    // The renderer draws nothing on a screen (snapshots are drawn off screen), but the
    // plug-in's framework connects to any X display it finds (DISPLAY, else :0) on its message
    // thread, and Xlib ends the process when that display goes away mid-render. No X library
    // connects to this name, so a render needs no display and survives one that comes or goes.
    ::setenv ("DISPLAY", "velunara-render:none", 1);

    // VST3 hosting runs on the framework's message thread, which is this one.
    juce::ScopedJuceInitialiser_GUI framework;

    // The framework object is declared outside this block, so it outlives everything run()
    // creates, including the backends whose plug-ins need the message thread to be destroyed.
    try
    {
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        std::cerr << "velunara-render: error: " << e.what() << "\n";
    }
    return 1;
}
