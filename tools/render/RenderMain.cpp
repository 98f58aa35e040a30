// velunara-render: runs audio through Velunara offline, one file or whole folders on every core.

#include "AudioFiles.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "RenderBackend.h"
#include "Renderer.h"
#include "Settings.h"
#include "Snapshot.h"
#include "TemporaryFiles.h"

#include <CLI/CLI.hpp>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
using namespace velunara;
namespace fs = std::filesystem;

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

std::string parameterHelp()
{
    std::ostringstream out;
    out << "\nParameters (--set ID=VALUE and --automate ID=VALUE@SECONDS, plain values in their own units):\n";
    for (const auto& p : parameterTable)
    {
        char line[160];
        if (p.isToggle)
            std::snprintf (line, sizeof (line), "  %-10s %-10s off (0) or on (1), default %s\n",
                           std::string (p.id).c_str(), std::string (p.name).c_str(), p.defaultValue >= 0.5f ? "on" : "off");
        else
            std::snprintf (line, sizeof (line), "  %-10s %-10s %6g to %-6g default %g\n",
                           std::string (p.id).c_str(), std::string (p.name).c_str(),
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

bool isAudioFileName (const fs::path& p)
{
    static const std::set<std::string> known { ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga",
                                               ".opus", ".mp3", ".caf", ".w64", ".rf64", ".au", ".snd" };
    auto ext = p.extension().string();
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return known.count (ext) > 0 && p.filename().string()[0] != '.';
}

struct Job
{
    RenderSource source;
    fs::path output;
    std::string inputAsGiven, outputAsGiven;
};

void replaceAll (std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
}

/** Shows files done, audio seconds per wall second and the time left on a terminal, once a run passes two seconds. */
class Progress
{
public:
    Progress (size_t files, double totalSeconds)
        : totalFiles (files), totalMicroseconds (totalSeconds * 1.0e6), enabled (::isatty (STDERR_FILENO) == 1) {}

    std::atomic<int64_t> audioMicroseconds { 0 };
    std::atomic<size_t> filesDone { 0 };

    bool isEnabled() const noexcept { return enabled; }

    /** Prints text to stderr (or stdout) above the display; returns 0, or the error of a write that failed. */
    int message (const std::string& text, bool toStdout = false)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clearLine();
        auto& stream = toStdout ? std::cout : std::cerr;
        errno = 0;
        stream << text << std::flush;
        if (! stream.fail())
            return 0;
        // The reader of a pipe went away: end as a shell expects, without partial files.
        const int error = errno != 0 ? errno : EIO;
        if (error == EPIPE)
            TemporaryFiles::endBy (SIGPIPE);
        stream.clear();
        return error;
    }

    void update()
    {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double> (now - started).count();
        if (! enabled || elapsed < 2.0 || now - lastShown < std::chrono::milliseconds (250))
            return;
        lastShown = now;
        const double done = (double) audioMicroseconds.load() / 1.0e6;
        const double speed = done / elapsed;
        const double left = speed > 0.0 ? std::max (0.0, totalMicroseconds / 1.0e6 - done) / speed : 0.0;
        char line[200];
        std::snprintf (line, sizeof (line), "\r\033[K%zu/%zu files, %.1f s of audio per second, about %d:%02d left",
                       filesDone.load(), totalFiles, speed, (int) left / 60, (int) left % 60);
        const std::lock_guard<std::mutex> lock (mutex);
        std::cerr << line << std::flush;
        shown = true;
    }

    /** Takes the display away; on a terminal a folder run leaves one line in its place: what was done, in how long. */
    void finish (size_t failed, bool summary)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clearLine();
        if (! enabled || ! summary)
            return;
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        char line[200];
        std::snprintf (line, sizeof (line), "velunara-render: %zu %s rendered, %zu failed, %.1f s of audio in %.1f s\n",
                       totalFiles - failed, totalFiles - failed == 1 ? "file" : "files", failed,
                       (double) audioMicroseconds.load() / 1.0e6, elapsed);
        std::cerr << line << std::flush;
    }

private:
    size_t totalFiles;
    double totalMicroseconds;
    bool enabled, shown = false;
    std::mutex mutex;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), lastShown;

    void clearLine()
    {
        if (shown)
            std::cerr << "\r\033[K";
        shown = false;
    }
};

/**
    Renders every job on worker threads, each with its own backend, while this (the
    message) thread runs the framework's loop for the plug-in's hosting and the display.
    Returns whether every job succeeded.
*/
bool renderAll (const std::vector<Job>& jobs, const RenderSettings& settings, int workers, bool folderRun,
                const std::function<std::unique_ptr<RenderBackend>()>& makeBackend)
{
    double totalSeconds = 0.0;
    for (const auto& job : jobs)
        totalSeconds += renderedSeconds (settings, job.source);

    Progress progress (jobs.size(), totalSeconds);
    std::atomic<size_t> next { 0 }, failures { 0 };
    std::atomic<int> running { 0 };
    std::vector<std::string> reports (jobs.size());

    auto work = [&]
    {
        std::unique_ptr<RenderBackend> backend;
        for (size_t i; (i = next++) < jobs.size();)
        {
            try
            {
                if (backend == nullptr)
                    backend = makeBackend();
                reports[i] = renderOne (settings, jobs[i].source, jobs[i].output, *backend, progress.audioMicroseconds);
                replaceAll (reports[i], jobs[i].output.string(), jobs[i].outputAsGiven);
                // A report that cannot be written (stdout on a full disk) fails the file's run.
                if (! reports[i].empty())
                    if (const int error = progress.message (reports[i], true); error != 0)
                        throw ToolError ("cannot write the report on '" + jobs[i].output.string()
                                         + "' to standard output: " + std::strerror (error));
            }
            catch (const std::exception& e)
            {
                ++failures;
                // The paths as the user gave them, not as the workers use them.
                std::string text = e.what();
                replaceAll (text, jobs[i].source.file.string(), jobs[i].inputAsGiven);
                replaceAll (text, jobs[i].output.string(), jobs[i].outputAsGiven);
                const auto name = jobs[i].inputAsGiven;
                if (jobs.size() > 1 && text.find (name) == std::string::npos)
                    text = name + ": " + text;
                progress.message ("velunara-render: error: " + text + "\n");
            }
            ++progress.filesDone;
        }
        backend.reset();
        --running;
    };

    const int count = std::max (1, std::min (workers, (int) jobs.size()));
    running = count;
    std::vector<std::thread> threads;
    for (int k = 0; k < count; ++k)
        threads.emplace_back (work);

    auto* mm = juce::MessageManager::getInstance();
    while (running.load() > 0)
    {
        mm->runDispatchLoopUntil (50);
        progress.update();
    }
    for (auto& t : threads)
        t.join();
    progress.finish (failures.load(), folderRun);
    return failures.load() == 0;
}

/** What a run does; every option belongs to some of these. */
enum class Mode { snapshot, folder, impulse, file };

/** The options that do something only in some modes, and what a user is told when one is given elsewhere. */
void refuseOptionsThatDoNothing (const CLI::App& app, Mode mode)
{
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
    for (const auto& use : uses)
    {
        const bool applies = mode == Mode::snapshot ? use.snapshot
                           : mode == Mode::folder   ? use.folder
                           : mode == Mode::impulse  ? use.impulse
                                                    : use.file;
        if (! applies && app.count (use.option) > 0)
            throw ToolError (std::string (use.option) + " does nothing " + modeName + "; it applies " + use.appliesTo);
    }
}

/** Stops before any work when outputs are already there and may not be replaced, naming every one. */
void refuseExistingOutputs (const std::vector<fs::path>& outputs)
{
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

int run (int argc, char** argv)
{
    CLI::App app { "Renders audio through the Velunara shimmer reverb: one file, an impulse response, whole\n"
                   "folders on every core, or a picture of the editor.",
                   "velunara-render" };
    app.formatter (std::make_shared<HelpFormatter>());
    app.set_version_flag ("--version", "velunara-render " VELUNARA_VERSION);
    app.footer (parameterHelp());

    std::vector<std::string> files, settingsText, automationText;
    bool impulse = false, report = false, overwrite = false;
    double tailSeconds = 5.0, impulseRate = 48000.0, quality = -1.0;
    int blockSize = 512, bits = 0;
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    std::string pluginPath, presetName, snapshotPath, outDir, outFormat = "wav", spectrogramPath, sizeText;
    bool useEngine = false, listPresets = false, guide = false;
    float scale = 1.0f;
    std::string feedPath;

    app.add_option ("files", files, "INPUT OUTPUT; OUTPUT with --impulse; INPUT... with --out-dir");
    app.add_option ("--set", settingsText, "Set a parameter, e.g. --set decay=6 (once per parameter)")
        ->type_name ("ID=VALUE")->expected (1)->allow_extra_args (false)
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
    app.add_option ("--automate", automationText,
                    "Move a parameter during the file, e.g. --automate \"freeze=0@0,1@2.5\" or \"decay=2@0~12@8\" "
                    "(~ ramps; once per parameter)")
        ->type_name ("ID=VALUE@SECONDS[,VALUE@SECONDS...]")->expected (1)->allow_extra_args (false)
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
    app.add_option ("--tail", tailSeconds, "Seconds of silence appended so the reverb can ring out (default 5)");
    app.add_flag ("--impulse", impulse, "Render the response to a unit sample in both channels instead of a file");
    app.add_option ("--rate", impulseRate, "Sample rate in Hz for --impulse (default 48000)");
    app.add_option ("--block", blockSize, "Block size in samples (default 512)");
    app.add_option ("--bits", bits, "Output samples: 16 or 24 (integer, TPDF dither; digital silence stays silent) "
                                    "or 32 (float; the default)");
    app.add_option ("--quality", quality, "Quality of .ogg, .opus and .mp3 output on the codec's own scale (see below)");
    app.add_flag ("-y,--overwrite", overwrite, "Replace outputs that already exist (otherwise nothing is rendered and they are named)");
    app.add_option ("--out-dir", outDir, "Render every INPUT (files, or the audio files in folders) into this folder "
                                         "(created with its parents when there is something to write)");
    app.add_option ("--format", outFormat, "Extension (and so format) of the files written with --out-dir (default wav)");
    app.add_option ("--jobs", jobs, "Files rendered at once with --out-dir (default: the number of cores)");
    app.add_flag ("--report", report, "Print peak, RMS and DC per channel, and with --impulse the T60 (T20 fit) per octave band");
    app.add_option ("--spectrogram", spectrogramPath, "Write a spectrogram of the output to this PNG");
    app.add_option ("--plugin", pluginPath, "The Velunara.vst3 module to load (default ~/.vst3/Velunara.vst3, else the system's in /usr/local/lib/vst3 or /usr/lib/vst3)");
    app.add_flag ("--engine", useEngine, "Run the reverb engine linked into this tool instead of a plug-in module");
    app.add_option ("--preset", presetName, "Start from a factory preset (its twelve values, freeze off; any case); --set still applies");
    app.add_flag ("--list-presets", listPresets, "Print the factory presets and exit");
    app.add_option ("--snapshot", snapshotPath, "Write a picture of the editor to this PNG instead of rendering audio");
    app.add_option ("--scale", scale, "Window scale of the --snapshot picture, 0.8 to 2 (default 1)");
    app.add_option ("--size", sizeText, "Window size of the --snapshot picture, forced as a host would, e.g. 1000x700");
    app.add_flag ("--guide", guide, "Show the guide in the --snapshot picture");
    app.add_option ("--feed", feedPath, "Play this audio file through the plug-in before the --snapshot picture is taken");

    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // --help and --version end here with status 0; a mistake reads as every other one.
        if (e.get_exit_code() == 0)
            return app.exit (e);
        const std::string what = e.what();
        if (e.get_name() == "ArgumentMismatch" && what.find ("At Most 1 required") != std::string::npos)
            throw ToolError (what.substr (0, what.find (':')) + " is given more than once; give it once");
        if (const auto at = what.find ("Could not convert: "), equals = what.find (" = ");
            e.get_name() == "ConversionError" && at == 0 && equals != std::string::npos)
            throw ToolError (what.substr (19, equals - 19) + " expects a number, got '" + what.substr (equals + 3) + "'");
        throw ToolError (what + " (see --help)");
    }

    if (listPresets)
    {
        for (const auto& p : factoryPresets)
            std::cout << p.name << "\n";
        return 0;
    }

    if (! snapshotPath.empty() && (! outDir.empty() || impulse))
        throw ToolError ("--snapshot draws the editor; it renders no audio, so --out-dir and --impulse do not go with it");
    if (! outDir.empty() && impulse)
        throw ToolError ("--out-dir renders input files; --impulse takes one OUTPUT instead");
    if (! outDir.empty() && ! spectrogramPath.empty())
        throw ToolError ("--spectrogram draws one output; use it without --out-dir");
    const Mode mode = ! snapshotPath.empty() ? Mode::snapshot
                    : ! outDir.empty()       ? Mode::folder
                    : impulse                ? Mode::impulse
                                             : Mode::file;
    refuseOptionsThatDoNothing (app, mode);

    RenderSettings settings;
    if (app.count ("--preset") > 0 && presetName.empty())
        throw ToolError ("--preset needs a name (--list-presets names them)");
    if (! presetName.empty())
        applyPresetByName (presetName, settings.values);
    applySettings (settingsText, settings.values);
    settings.automation = parseAutomations (automationText);

    if (mode == Mode::snapshot)
    {
        if (! files.empty())
            throw ToolError ("--snapshot takes no audio files");
        SnapshotOptions options { scale, guide, feedPath, 0, 0 };
        if (! sizeText.empty())
        {
            if (app.count ("--scale") > 0)
                throw ToolError ("--size and --scale exclude each other");
            char x = 0, extra = 0;
            if (std::sscanf (sizeText.c_str(), "%d%c%d%c", &options.width, &x, &options.height, &extra) != 3
                || (x != 'x' && x != 'X') || options.width < 100 || options.height < 100
                || options.width > 8000 || options.height > 8000)
                throw ToolError ("--size expects WIDTHxHEIGHT, each 100 to 8000 pixels, got '" + sizeText + "'");
        }
        else if (! (scale >= 0.8f && scale <= 2.0f))
            throw ToolError ("--scale must be between 0.8 and 2");
        const fs::path feed = feedPath;
        checkOutputPath (snapshotPath, feedPath.empty() ? nullptr : &feed);
        if (! overwrite)
            refuseExistingOutputs ({ snapshotPath });
        writeEditorSnapshot (snapshotPath, settings.values, options);
        return 0;
    }

    if (! std::isfinite (tailSeconds) || tailSeconds < 0.0 || tailSeconds > 36000.0)
        throw ToolError ("--tail must be between 0 and 36000 seconds");
    if (blockSize < 1 || blockSize > 65536)
        throw ToolError ("--block must be between 1 and 65536 samples");
    if (jobs < 1 || jobs > 256)
        throw ToolError ("--jobs must be between 1 and 256");
    if (useEngine && ! pluginPath.empty())
        throw ToolError ("--engine and --plugin exclude each other");
    if (app.count ("--quality") > 0 && ! (std::isfinite (quality) && quality >= 0.0))
        throw ToolError ("--quality must be a number, 0 or more, on the codec's scale (see --help)");
    settings.tailSeconds = tailSeconds;
    settings.blockSize = blockSize;
    settings.bits = bits;
    settings.quality = quality;
    settings.overwrite = overwrite;
    settings.report = report;
    settings.spectrogram = spectrogramPath;
    // 0 stands for "not given" (the container's own depth), never for a value a user gives.
    if ((app.count ("--bits") > 0 && bits == 0) || (bits != 0 && bits != 16 && bits != 24 && bits != 32))
        throw ToolError ("--bits must be 16, 24 or 32");

    std::vector<Job> work;
    if (mode == Mode::folder)
    {
        if (files.empty())
            throw ToolError ("--out-dir needs at least one INPUT file or folder");
        // ".flac" and "flac" alike.
        if (! outFormat.empty() && outFormat[0] == '.')
            outFormat.erase (0, 1);
        if (outFormat.empty() || outFormat.find ('/') != std::string::npos)
            throw ToolError ("--format expects an extension such as wav or flac");

        // Nothing is created yet: the folder appears when the first file is about to be written.
        checkOutputFolder (outDir);
        std::error_code ec;
        const bool folderExists = fs::is_directory (outDir, ec);

        std::vector<fs::path> inputs;
        for (const auto& f : files)
        {
            if (fs::is_directory (f, ec))
            {
                std::vector<fs::path> inFolder;
                fs::directory_iterator entries (f, ec);
                if (ec)
                    throw ToolError ("cannot read folder '" + f + "': " + ec.message());
                for (const auto& entry : entries)
                    if (entry.is_regular_file (ec) && isAudioFileName (entry.path()))
                        inFolder.push_back (entry.path());
                if (inFolder.empty())
                    throw ToolError ("folder '" + f + "' holds no audio files");
                std::sort (inFolder.begin(), inFolder.end());
                inputs.insert (inputs.end(), inFolder.begin(), inFolder.end());
            }
            else
                inputs.emplace_back (f);
        }

        std::set<fs::path> outputs;
        std::vector<std::string> clashes;
        for (const auto& input : inputs)
        {
            const fs::path output = fs::path (outDir) / (input.stem().string() + "." + outFormat);
            if (! outputs.insert (output.lexically_normal()).second)
            {
                clashes.push_back ("'" + output.string() + "'");
                continue;
            }
            if (folderExists)
                checkOutputPath (output, &input);
            outputFormatFor (output, bits, quality);
            work.push_back ({ { input, false, 0.0 }, output, {}, {} });
        }
        if (clashes.size() == 1)
            throw ToolError ("two inputs would both be written to " + clashes[0] + "; rename one");
        if (! clashes.empty())
        {
            std::string named;
            for (const auto& c : clashes)
                named += (named.empty() ? "" : ", ") + c;
            throw ToolError ("inputs would be written to the same files: " + named + "; rename them");
        }
        settings.outputFolder = outDir;
    }
    else if (mode == Mode::impulse)
    {
        if (files.size() != 1)
            throw ToolError ("--impulse takes exactly one file, the output (see --help)");
        if (! std::isfinite (impulseRate) || impulseRate < 8000.0 || impulseRate > 384000.0)
            throw ToolError ("--rate must be between 8000 and 384000 Hz");
        work.push_back ({ { {}, true, impulseRate }, files[0], {}, {} });
        checkOutputPath (work[0].output, nullptr);
        outputFormatFor (work[0].output, bits, quality);
    }
    else
    {
        if (files.size() != 2)
            throw ToolError ("expected INPUT OUTPUT (see --help)");
        work.push_back ({ { files[0], false, 0.0 }, files[1], {}, {} });
        checkOutputPath (work[0].output, &work[0].source.file);
        outputFormatFor (work[0].output, bits, quality);
        AudioFileReader check (work[0].source.file);
    }

    if (! spectrogramPath.empty())
    {
        if (fs::path (spectrogramPath).extension() != ".png")
            throw ToolError ("--spectrogram writes a PNG; give a file name ending in .png");
        checkOutputPath (spectrogramPath, nullptr);
    }

    if (! overwrite)
    {
        std::vector<fs::path> outputs;
        for (const auto& job : work)
            outputs.push_back (job.output);
        if (! spectrogramPath.empty())
            outputs.emplace_back (spectrogramPath);
        refuseExistingOutputs (outputs);
    }

    // Points no render reaches: in a folder run, those past the end of even the longest file.
    if (! settings.automation.empty())
    {
        std::pair<int64_t, double> longest { 0, 48000.0 };
        for (const auto& job : work)
            if (const auto length = renderedFrames (settings, job.source);
                (double) length.first / length.second > (double) longest.first / longest.second)
                longest = length;
        if (longest.first > 0)
            for (const auto& warning : unreachedAutomation (settings.automation, longest.first, longest.second,
                                                            work.size() > 1 ? "the longest file" : "the render"))
                std::cerr << "velunara-render: warning: " << warning << "\n";
    }

    // Loading a VST3 instance moves the process's working folder for a moment (the framework
    // does so while the module loads), so the workers only ever see absolute paths.
    for (auto& job : work)
    {
        job.inputAsGiven = job.source.file.string();
        job.outputAsGiven = job.output.string();
        if (! job.source.impulse)
            job.source.file = fs::absolute (job.source.file);
        job.output = fs::absolute (job.output);
    }
    if (! settings.spectrogram.empty())
        settings.spectrogram = fs::absolute (settings.spectrogram);
    if (! settings.outputFolder.empty())
        settings.outputFolder = fs::absolute (settings.outputFolder);
    if (! pluginPath.empty())
        pluginPath = fs::absolute (pluginPath).string();

    auto makeBackend = [&]() -> std::unique_ptr<RenderBackend>
    {
        return useEngine ? createEngineBackend() : createPluginBackend (pluginPath);
    };
    return renderAll (work, settings, jobs, mode == Mode::folder, makeBackend) ? 0 : 1;
}
} // namespace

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
