// velunara-render: runs audio through Velunara offline, one file or whole folders on every core.

#include "AudioFiles.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "RenderBackend.h"
#include "Renderer.h"
#include "Settings.h"
#include "Snapshot.h"

#include <CLI/CLI.hpp>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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
           ".opus, .mp3.\nInput formats (libsndfile): ";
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

    /** Prints text to stderr (or stdout) above the display. */
    void message (const std::string& text, bool toStdout = false)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clearLine();
        (toStdout ? std::cout : std::cerr) << text << std::flush;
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

    void finish()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clearLine();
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
bool renderAll (const std::vector<Job>& jobs, const RenderSettings& settings, int workers,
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
                if (! reports[i].empty())
                    progress.message (reports[i], true);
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
    progress.finish();
    return failures.load() == 0;
}

int run (int argc, char** argv)
{
    CLI::App app { "Renders audio through the Velunara shimmer reverb: one file, an impulse response, whole\n"
                   "folders on every core, or a picture of the editor.",
                   "velunara-render" };
    app.formatter (std::make_shared<HelpFormatter>());
    app.footer (parameterHelp());

    std::vector<std::string> files, settingsText, automationText;
    bool impulse = false, report = false;
    double tailSeconds = 5.0, impulseRate = 48000.0;
    int blockSize = 512, bits = 0;
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    std::string pluginPath, presetName, snapshotPath, outDir, outFormat = "wav", spectrogramPath, sizeText;
    bool useEngine = false, listPresets = false, guide = false;
    float scale = 1.0f;
    std::string feedPath;

    app.add_option ("files", files, "INPUT OUTPUT; OUTPUT with --impulse; INPUT... with --out-dir");
    app.add_option ("--set", settingsText, "Set a parameter, e.g. --set decay=6 (repeatable)")
        ->type_name ("ID=VALUE")->expected (1)->allow_extra_args (false)
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
    app.add_option ("--automate", automationText,
                    "Move a parameter during the file, e.g. --automate \"freeze=0@0,1@2.5\" or \"decay=2@0~12@8\" "
                    "(~ ramps; repeatable, one per parameter)")
        ->type_name ("ID=VALUE@SECONDS[,VALUE@SECONDS...]")->expected (1)->allow_extra_args (false)
        ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll);
    app.add_option ("--tail", tailSeconds, "Seconds of silence appended so the reverb can ring out (default 5)");
    app.add_flag ("--impulse", impulse, "Render the response to a unit sample in both channels instead of a file");
    app.add_option ("--rate", impulseRate, "Sample rate in Hz for --impulse (default 48000)");
    app.add_option ("--block", blockSize, "Block size in samples (default 512)");
    app.add_option ("--bits", bits, "Output samples: 16 or 24 (integer, TPDF dither) or 32 (float; the default)");
    app.add_option ("--out-dir", outDir, "Render every INPUT (files, or the audio files in folders) into this folder");
    app.add_option ("--format", outFormat, "Extension (and so format) of the files written with --out-dir (default wav)");
    app.add_option ("--jobs", jobs, "Files rendered at once with --out-dir (default: the number of cores)");
    app.add_flag ("--report", report, "Print peak, RMS and DC per channel, and with --impulse the T60 per octave band");
    app.add_option ("--spectrogram", spectrogramPath, "Write a spectrogram of the output to this PNG");
    app.add_option ("--plugin", pluginPath, "The Velunara.vst3 module to load (default ~/.vst3/Velunara.vst3)");
    app.add_flag ("--engine", useEngine, "Run the reverb engine linked into this tool instead of a plug-in module");
    app.add_option ("--preset", presetName, "Start from a factory preset (its twelve values, freeze off); --set still applies");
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
        return app.exit (e);
    }

    if (listPresets)
    {
        for (const auto& p : factoryPresets)
            std::cout << p.name << "\n";
        return 0;
    }

    RenderSettings settings;
    if (! presetName.empty())
        applyPresetByName (presetName, settings.values);
    for (const auto& s : settingsText)
        applySetting (s, settings.values);
    settings.automation = parseAutomations (automationText);

    if (! snapshotPath.empty())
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
    settings.tailSeconds = tailSeconds;
    settings.blockSize = blockSize;
    settings.bits = bits;
    settings.report = report;
    settings.spectrogram = spectrogramPath;
    if (bits != 0 && bits != 16 && bits != 24 && bits != 32)
        throw ToolError ("--bits must be 16, 24 or 32");

    std::vector<Job> work;
    if (! outDir.empty())
    {
        if (impulse)
            throw ToolError ("--out-dir renders input files; --impulse takes one OUTPUT instead");
        if (files.empty())
            throw ToolError ("--out-dir needs at least one INPUT file or folder");
        if (! spectrogramPath.empty())
            throw ToolError ("--spectrogram draws one output; use it without --out-dir");
        if (outFormat.empty() || outFormat.find ('/') != std::string::npos)
            throw ToolError ("--format expects an extension such as wav or flac");

        std::error_code ec;
        if (! fs::is_directory (outDir, ec) && ! fs::create_directory (outDir, ec))
            throw ToolError ("cannot create output folder '" + outDir + "'" + (ec ? ": " + ec.message() : ""));

        std::vector<fs::path> inputs;
        for (const auto& f : files)
        {
            if (fs::is_directory (f, ec))
            {
                std::vector<fs::path> inFolder;
                for (const auto& entry : fs::directory_iterator (f, ec))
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
        for (const auto& input : inputs)
        {
            const fs::path output = fs::path (outDir) / (input.stem().string() + "." + outFormat);
            if (! outputs.insert (output.lexically_normal()).second)
                throw ToolError ("two inputs would both be written to '" + output.string() + "'; rename one");
            checkOutputPath (output, &input);
            outputFormatFor (output, bits);
            work.push_back ({ { input, false, 0.0 }, output, {}, {} });
        }
    }
    else if (impulse)
    {
        if (files.size() != 1)
            throw ToolError ("--impulse takes exactly one file, the output (see --help)");
        if (! std::isfinite (impulseRate) || impulseRate < 8000.0 || impulseRate > 384000.0)
            throw ToolError ("--rate must be between 8000 and 384000 Hz");
        work.push_back ({ { {}, true, impulseRate }, files[0], {}, {} });
        checkOutputPath (work[0].output, nullptr);
        outputFormatFor (work[0].output, bits);
    }
    else
    {
        if (files.size() != 2)
            throw ToolError ("expected INPUT OUTPUT (see --help)");
        work.push_back ({ { files[0], false, 0.0 }, files[1], {}, {} });
        checkOutputPath (work[0].output, &work[0].source.file);
        outputFormatFor (work[0].output, bits);
        AudioFileReader check (work[0].source.file);
    }

    if (! spectrogramPath.empty())
    {
        if (fs::path (spectrogramPath).extension() != ".png")
            throw ToolError ("--spectrogram writes a PNG; give a file name ending in .png");
        checkOutputPath (spectrogramPath, nullptr);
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
    if (! pluginPath.empty())
        pluginPath = fs::absolute (pluginPath).string();

    auto makeBackend = [&]() -> std::unique_ptr<RenderBackend>
    {
        return useEngine ? createEngineBackend() : createPluginBackend (pluginPath);
    };
    return renderAll (work, settings, jobs, makeBackend) ? 0 : 1;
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
    catch (const std::exception& e)
    {
        std::cerr << "velunara-render: error: " << e.what() << "\n";
    }
    return 1;
}
