// velunara-render as a user runs it: what it writes, and what it refuses without touching any file.

#include "AudioFiles.h"
#include "PluginHost.h"
#include "ProcessorFixture.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <cstring>
#include <csignal>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

struct Result
{
    int status;
    std::string errors;
};

std::string quoted (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

class RenderTool : public velunara::testing::TemporaryFolderTest
{
protected:
    /** Runs the renderer through the plug-in module built alongside (the product path). */
    Result run (const std::vector<std::string>& args)
    {
        std::vector<std::string> all { "--plugin", VELUNARA_VST3_PATH };
        all.insert (all.end(), args.begin(), args.end());
        return runPlain (all);
    }

    Result runPlain (const std::vector<std::string>& args) { return runPrefixed ("", args); }

    /** Runs the renderer through a shell command line that starts it (a limit, a namespace). */
    Result runPrefixed (const std::string& prefix, const std::vector<std::string>& args)
    {
        std::string command = prefix + " " + quoted (VELUNARA_RENDER_PATH);
        for (const auto& a : args)
            command += " " + quoted (a);
        const auto errorsFile = folder / "stderr.txt";
        const int raw = std::system ((command + " 2>" + quoted (errorsFile.string()) + " >/dev/null").c_str());
        std::ifstream in (errorsFile);
        std::stringstream text;
        text << in.rdbuf();
        fs::remove (errorsFile);
        return { WIFEXITED (raw) ? WEXITSTATUS (raw) : -1, text.str() };
    }

    fs::path writeWav (const std::string& name, int channels, int format, double rate, size_t frames)
    {
        const auto path = folder / name;
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | format;
        SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
        std::vector<float> data (frames * (size_t) channels);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = 0.25f * (float) std::sin ((double) i * 0.05);
        sf_writef_float (f, data.data(), (sf_count_t) frames);
        sf_close (f);
        return path;
    }

    /** Stereo noise, different in each channel, as a 32-bit float WAV. */
    fs::path writeNoise (const std::string& name, double rate, size_t frames, unsigned seed = 1)
    {
        const auto path = folder / name;
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
        std::vector<float> data (frames * 2);
        uint32_t state = seed * 2654435761u + 1u;
        for (auto& x : data)
        {
            state = state * 1664525u + 1013904223u;
            x = 0.2f * ((float) (state >> 8) / 8388608.0f - 1.0f);
        }
        sf_writef_float (f, data.data(), (sf_count_t) frames);
        sf_close (f);
        return path;
    }

    fs::path writeText (const std::string& name, const std::string& text)
    {
        const auto path = folder / name;
        std::ofstream (path) << text;
        return path;
    }

    static std::string contents (const fs::path& p)
    {
        std::ifstream in (p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    /** No file in the folder except the ones listed. */
    void expectOnlyFiles (std::vector<std::string> expected)
    {
        std::vector<std::string> present;
        for (const auto& entry : fs::directory_iterator (folder))
            present.push_back (entry.path().filename().string());
        std::sort (present.begin(), present.end());
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (present, expected);
    }
};

size_t hiddenFiles (const fs::path& folder)
{
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator (folder, ec))
        count += entry.path().filename().string()[0] == '.' ? 1u : 0u;
    return count;
}

TEST_F (RenderTool, RendersMonoAndStereoFilesWithATail)
{
    struct Case { int channels, format; };
    for (const Case c : { Case { 1, SF_FORMAT_PCM_16 }, Case { 2, SF_FORMAT_PCM_24 }, Case { 2, SF_FORMAT_FLOAT } })
    {
        const auto input = writeWav ("in.wav", c.channels, c.format, 44100.0, 4410);
        const auto output = folder / "out.wav";
        const auto r = run ({ "--set", "decay=2", "--set", "shimmer=0.5", "--tail", "0.5", input.string(), output.string() });
        ASSERT_EQ (r.status, 0) << r.errors;

        const auto audio = velunara::readAudioFile (output);
        EXPECT_EQ (audio.sampleRate, 44100.0);
        EXPECT_EQ (audio.numFrames(), 4410u + 22050u);
        SF_INFO info {};
        SNDFILE* f = sf_open (output.c_str(), SFM_READ, &info);
        ASSERT_NE (f, nullptr);
        sf_close (f);
        EXPECT_EQ (info.channels, 2);
        EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);

        // The tail rings on after the input ends.
        float tailPeak = 0.0f;
        for (size_t i = 4410 + 2000; i < audio.numFrames(); ++i)
            tailPeak = std::max (tailPeak, std::fabs (audio.left[i]));
        EXPECT_GT (tailPeak, 1e-4f);
        fs::remove (input);
        fs::remove (output);
    }
}

TEST_F (RenderTool, ImpulseResponseAtTheChosenRate)
{
    const auto output = folder / "ir.wav";
    const auto r = run ({ "--impulse", "--rate", "96000", "--tail", "1", "--set", "dry=0", output.string() });
    ASSERT_EQ (r.status, 0) << r.errors;
    const auto audio = velunara::readAudioFile (output);
    EXPECT_EQ (audio.sampleRate, 96000.0);
    ASSERT_EQ (audio.numFrames(), 96001u);

    // With dry 0 the stream starts at dry 0: nothing comes out until the shortest tank line's
    // first echo (31.1 ms, 2985 samples at 96 kHz), then the reverb does.
    for (size_t i = 0; i < 2985; ++i)
        ASSERT_TRUE (audio.left[i] == 0.0f && audio.right[i] == 0.0f) << "sample " << i;
    EXPECT_GT (*std::max_element (audio.left.begin() + 2985, audio.left.begin() + 9600), 1e-3f);
}

TEST_F (RenderTool, ImpulseThroughTheModuleEqualsTheEnginesOwn)
{
    const auto output = folder / "ir.wav";
    const auto r = run ({ "--impulse", "--tail", "2", "--set", "decay=6", "--set", "shimmer=0.5", "--set", "harmony=0.3",
                          "--set", "velune=0.4", "--set", "space=0.7", "--set", "evolution=0.6", "--set", "low=2.5", output.string() });
    ASSERT_EQ (r.status, 0) << r.errors;
    const auto rendered = velunara::readAudioFile (output);

    // The values the plug-in holds once the host has set them through its normalised interface.
    Velune processor;
    for (const auto& [id, plain] : { std::pair<const char*, float> { "decay", 6.0f }, { "shimmer", 0.5f }, { "harmony", 0.3f },
                                     { "velune", 0.4f }, { "space", 0.7f }, { "evolution", 0.6f }, { "low", 2.5f } })
    {
        const auto& info = velunara::parameterTable[(size_t) velunara::parameterIndex (id)];
        processor.parameters.getParameter (id)->setValueNotifyingHost ((plain - info.minimum) / (info.maximum - info.minimum));
    }
    const auto values = velunara::testing::currentValues (processor.parameters);

    std::vector<float> left (rendered.numFrames(), 0.0f), right (rendered.numFrames(), 0.0f);
    left[0] = right[0] = 1.0f;
    ReverbEngine engine;
    engine.prepare (48000.0);
    {
        velunara::ScopedFlushDenormals flush;
        for (size_t start = 0; start < left.size(); start += 512)
            velunara::processWithValues (engine, left.data() + start, right.data() + start,
                                         (int) std::min<size_t> (512, left.size() - start), values);
    }

    ASSERT_EQ (rendered.numFrames(), 96001u);
    EXPECT_EQ (rendered.left, left);
    EXPECT_EQ (rendered.right, right);
}

TEST_F (RenderTool, EngineModeNeedsNoModule)
{
    const auto output = folder / "ir.wav";
    const auto r = runPlain ({ "--engine", "--impulse", "--tail", "0.2", output.string() });
    ASSERT_EQ (r.status, 0) << r.errors;
    EXPECT_EQ (velunara::readAudioFile (output).numFrames(), 9601u);
}

TEST_F (RenderTool, OutOfRangeValuesAreClampedWithAWarning)
{
    const auto output = folder / "ir.wav";
    const auto r = run ({ "--impulse", "--tail", "0.1", "--set", "decay=40", output.string() });
    EXPECT_EQ (r.status, 0);
    EXPECT_NE (r.errors.find ("warning: decay=40 is outside 0.3 to 15; using 15"), std::string::npos) << r.errors;
    EXPECT_TRUE (fs::exists (output));
}

TEST_F (RenderTool, BadInputIsRefusedWithoutTouchingAnyFile)
{
    const auto good = writeWav ("good.wav", 2, SF_FORMAT_PCM_16, 48000.0, 480);
    const auto text = writeText ("notes.wav", "this is not audio\n");
    const auto existing = writeText ("existing.wav", "keep me");
    fs::create_directory (folder / "adir");
    const std::string goodBytes = contents (good);
    // Inputs of the same names in two folders: a folder run would write each name twice.
    for (const char* twin : { "one", "two" })
    {
        fs::create_directory (folder / twin);
        for (const char* name : { "a.wav", "b.wav" })
            fs::copy_file (good, folder / twin / name);
    }
    const auto out = (folder / "out").string();

    // Each case runs through the built module unless it names its own.
    struct Case { std::vector<std::string> args; std::string message; };
    const std::vector<Case> cases {
        { { (folder / "missing.wav").string(), (folder / "o.wav").string() }, "does not exist" },
        { { text.string(), (folder / "o.wav").string() }, "cannot read input" },
        { { (folder / "adir").string(), (folder / "o.wav").string() }, "is a folder" },
        { { "--set", "sparkle=1", good.string(), (folder / "o.wav").string() }, "unknown parameter 'sparkle'" },
        { { "--set", "decay=long", good.string(), (folder / "o.wav").string() }, "'long' for parameter 'decay' is not a number" },
        { { "--set", "decay=", good.string(), (folder / "o.wav").string() }, "is not a number" },
        { { "--set", "decay", good.string(), (folder / "o.wav").string() }, "expects ID=VALUE" },
        { { good.string(), good.string() }, "names the input" },
        { { good.string(), (folder / "." / "good.wav").string() }, "names the input" },
        { { "--set", "wet=x", good.string(), existing.string() }, "is not a number" },
        { { good.string(), (folder / "nofolder" / "o.wav").string() }, "does not exist" },
        { { "--tail", "-1", good.string(), (folder / "o.wav").string() }, "--tail" },
        { { "--impulse", "--rate", "0", (folder / "o.wav").string() }, "--rate" },
        { { good.string() }, "expected INPUT OUTPUT" },
        { { "--plugin", (folder / "Nowhere.vst3").string(), good.string(), (folder / "o.wav").string() }, "does not exist" },
        { { "--plugin", text.string(), good.string(), (folder / "o.wav").string() }, "is not a loadable VST3 module" },
        // Options that would do nothing here, and a parameter given twice.
        { { "--format", "flac", good.string(), (folder / "o.wav").string() }, "--format does nothing when rendering INPUT OUTPUT" },
        { { "--jobs", "2", good.string(), (folder / "o.wav").string() }, "--jobs does nothing when rendering INPUT OUTPUT" },
        { { "--jobs", "2", "--impulse", (folder / "o.wav").string() }, "--jobs does nothing with --impulse" },
        { { "--rate", "44100", good.string(), (folder / "o.wav").string() }, "--rate does nothing when rendering INPUT OUTPUT" },
        { { "--rate", "44100", "--out-dir", (folder / "out").string(), good.string() }, "--rate does nothing with --out-dir" },
        { { "--guide", good.string(), (folder / "o.wav").string() }, "--guide does nothing when rendering INPUT OUTPUT" },
        { { "--quality", "5", good.string(), (folder / "o.wav").string() }, "--quality applies to lossy output" },
        { { "--quality", "11", good.string(), (folder / "o.ogg").string() }, "0 to 10" },
        { { "--set", "decay=2", "--set", "decay=3", good.string(), (folder / "o.wav").string() }, "'decay' is set twice" },
        { { "--preset", "Dark Mater", good.string(), (folder / "o.wav").string() }, "did you mean \"Dark Matter\"?" },
        { { "--preset", "Nothing Like It At All", good.string(), (folder / "o.wav").string() }, "unknown preset" },
        // Values that only look like settings, and words of the tool's own for the parser's mistakes.
        { { "--bits", "0", good.string(), (folder / "o.wav").string() }, "--bits must be 16, 24 or 32" },
        { { "--preset", "", good.string(), (folder / "o.wav").string() }, "--preset needs a name" },
        { { "--set", "freeze=0.5", good.string(), (folder / "o.wav").string() }, "'0.5' for parameter 'freeze' is not off, on, 0 or 1" },
        { { "--automate", "freeze=0@0,0.5@0.1", good.string(), (folder / "o.wav").string() }, "is not off, on, 0 or 1" },
        { { "--set", "DECAY=4", good.string(), (folder / "o.wav").string() }, "unknown parameter 'DECAY'; did you mean 'decay'?" },
        { { "--tail", "soon", good.string(), (folder / "o.wav").string() }, "velunara-render: error: --tail expects a number, got 'soon'" },
        { { "--tail", "1", "--tail", "2", good.string(), (folder / "o.wav").string() }, "--tail is given more than once" },
        { { "--preset", "Dark Matter", "--preset", "Clean Space", good.string(), (folder / "o.wav").string() },
          "--preset is given more than once" },
        { { good.string(), (good / "o.wav").string() }, "output folder '" + good.string() + "' is not a folder" },
        { { "--out-dir", out, (folder / "one").string(), (folder / "two").string() },
          "inputs would be written to the same files: '" + out + "/a.wav', '" + out + "/b.wav'; rename them" },
    };

    for (const auto& c : cases)
    {
        const bool ownModule = std::find (c.args.begin(), c.args.end(), "--plugin") != c.args.end();
        const auto r = ownModule ? runPlain (c.args) : run (c.args);
        EXPECT_EQ (r.status, 1) << c.message;
        EXPECT_NE (r.errors.find (c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.errors;
        EXPECT_EQ (std::count (r.errors.begin(), r.errors.end(), '\n'), 1) << "one line: " << r.errors;
    }

    EXPECT_EQ (contents (good), goodBytes);
    EXPECT_EQ (contents (existing), "keep me");
    expectOnlyFiles ({ "good.wav", "notes.wav", "existing.wav", "adir", "one", "two" });
}

TEST_F (RenderTool, HelpListsTheParameters)
{
    const auto helpFile = folder / "help.txt";
    const int raw = std::system ((quoted (VELUNARA_RENDER_PATH) + " --help >" + quoted (helpFile.string())).c_str());
    EXPECT_EQ (WEXITSTATUS (raw), 0);
    const auto help = contents (helpFile);
    for (const char* expected : { "--impulse", "--tail", "--set", "decay", "Rate (Hz)", "high" })
        EXPECT_NE (help.find (expected), std::string::npos) << expected;
}
} // namespace

namespace
{
using velunara::readAudioFile;

/** Mean square of both channels over a range of frames. */
double energy (const velunara::StereoAudio& a, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) a.left[i] * a.left[i] + (double) a.right[i] * a.right[i];
    return sum / (double) (to - from);
}

/** Runs with the built module, or with the engine linked into the tool. */
struct Route
{
    const char* name;
    bool engine;
};
constexpr Route routes[] = { { "module", false }, { "engine", true } };

TEST_F (RenderTool, FreezeSwitchesOnAtItsExactSample)
{
    // Three renders with their blocks split at the same two samples, S and S + 1: one never
    // freezes, one freezes at S, one at S + 1. The freeze reaches the output through the tank,
    // some samples later; moved one sample later, its mark on the output moves one sample too.
    const auto input = writeNoise ("noise.wav", 48000.0, 96000);
    const int64_t at = std::llround (1.2345 * 48000.0);
    const std::string s = "1.2345", s1 = "1.2345208333";   // S + 1 samples at 48 kHz
    for (const auto& route : routes)
    {
        SCOPED_TRACE (route.name);
        std::vector<velunara::StereoAudio> renders;
        for (const auto& automation : { "freeze=0@" + s + ",0@" + s1, "freeze=0@" + s + ",1@" + s1, "freeze=1@" + s + ",1@" + s1 })
        {
            std::vector<std::string> args { "--overwrite", "--set", "dry=0", "--set", "wet=1", "--tail", "1", "--automate",
                                            automation, input.string(), (folder / "out.wav").string() };
            if (route.engine)
                args.insert (args.begin(), "--engine");
            const auto r = route.engine ? runPlain (args) : run (args);
            ASSERT_EQ (r.status, 0) << r.errors;
            renders.push_back (readAudioFile (folder / "out.wav"));
            ASSERT_EQ (renders.back().numFrames(), 96000u + 48000u);
        }

        auto firstDifference = [] (const velunara::StereoAudio& a, const velunara::StereoAudio& b)
        {
            for (size_t i = 0; i < a.numFrames(); ++i)
                if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
                    return (int64_t) i;
            return (int64_t) a.numFrames();
        };
        const auto fromS = firstDifference (renders[0], renders[2]);
        const auto fromS1 = firstDifference (renders[0], renders[1]);
        EXPECT_GE (fromS, at);
        EXPECT_LT (fromS, at + 4800) << "within 0.1 s";
        EXPECT_EQ (fromS1, fromS + 1) << "the freeze lands on the sample asked for";

        // Frozen, the tank holds what it had: at the end the unfrozen render has died away further.
        EXPECT_GT (energy (renders[2], 134000, 144000), 4.0 * energy (renders[0], 134000, 144000));
    }
}

TEST_F (RenderTool, ARampEqualsTheSameMovesMadeBlockByBlock)
{
    // decay: 3 (its default) until 0.1 s, then from 2 to 12 by 0.6 s, then 12. Block 256.
    const int64_t start = 4800, end = 28800, total = 1 + 48000;
    auto decayAt = [&] (int64_t n)
    {
        if (n < start)
            return 3.0f;
        if (n >= end)
            return 12.0f;
        return (float) (2.0 + (12.0 - 2.0) * (double) (n - start) / (double) (end - start));
    };

    for (const auto& route : routes)
    {
        SCOPED_TRACE (route.name);
        const auto output = folder / "ramp.wav";
        std::vector<std::string> args { "-y", "--impulse", "--tail", "1", "--block", "256", "--set", "dry=0",
                                        "--automate", "decay=2@0.1~12@0.6", output.string() };
        if (route.engine)
            args.insert (args.begin(), "--engine");
        const auto r = route.engine ? runPlain (args) : run (args);
        ASSERT_EQ (r.status, 0) << r.errors;
        const auto rendered = readAudioFile (output);
        ASSERT_EQ ((int64_t) rendered.numFrames(), total);

        // By hand: blocks of 256 that end early at each breakpoint, the value moved at the start
        // of each; through the module, the value the plug-in holds once the host has set it.
        Velune processor;
        const auto& info = velunara::parameterTable[(size_t) velunara::parameterIndex ("decay")];
        auto held = [&] (float plain)
        {
            auto* p = processor.parameters.getParameter ("decay");
            p->setValueNotifyingHost ((plain - info.minimum) / (info.maximum - info.minimum));
            return velunara::testing::currentValues (processor.parameters)[(size_t) velunara::parameterIndex ("decay")];
        };
        processor.parameters.getParameter ("dry")->setValueNotifyingHost (0.0f);
        auto values = velunara::testing::currentValues (processor.parameters);
        if (route.engine)
            values = velunara::defaultParameterValues(), values[0] = 0.0f;

        std::vector<float> left ((size_t) total, 0.0f), right ((size_t) total, 0.0f);
        left[0] = right[0] = 1.0f;
        ReverbEngine engine;
        engine.prepare (48000.0);
        velunara::ScopedFlushDenormals flush;
        for (int64_t n = 0; n < total;)
        {
            int64_t next = total;
            for (int64_t breakpoint : { start, end })
                if (breakpoint > n)
                    next = std::min (next, breakpoint);
            const int length = (int) std::min<int64_t> ({ 256, total - n, next - n });
            const float plain = decayAt (n);
            values[2] = route.engine ? plain : held (plain);
            velunara::processWithValues (engine, left.data() + n, right.data() + n, length, values);
            n += length;
        }
        EXPECT_EQ (rendered.left, left);
        EXPECT_EQ (rendered.right, right);

        // And the ramp did something: the same render without it differs.
        const auto plain = folder / "plain.wav";
        std::vector<std::string> still { "-y", "--impulse", "--tail", "1", "--block", "256", "--set", "dry=0", plain.string() };
        if (route.engine)
            still.insert (still.begin(), "--engine");
        ASSERT_EQ ((route.engine ? runPlain (still) : run (still)).status, 0);
        EXPECT_NE (readAudioFile (plain).left, rendered.left);
    }
}

TEST_F (RenderTool, BadAutomationIsRefusedWithOneLineAndNoFile)
{
    const auto input = writeWav ("in.wav", 2, SF_FORMAT_PCM_16, 48000.0, 4800);
    const auto output = folder / "o.wav";
    struct Case { std::string automation; std::string message; };
    const Case cases[] = {
        { "sparkle=1@0", "unknown parameter 'sparkle'" },
        { "decay=long@1", "'long' for parameter 'decay' is not a number" },
        { "decay=2@soon", "time 'soon' for parameter 'decay' is not a number of seconds" },
        { "decay=2@1,3@1", "must increase" },
        { "decay=2@2,3@1", "must increase, but 1 follows 2" },
        { "decay=2@-1", "is negative" },
        { "decay=2", "is not VALUE@SECONDS" },
        { "decay=2@0~", "is not VALUE@SECONDS" },
        { "decay=2@0,", "is not VALUE@SECONDS" },
        { "freeze=0@0~1@2", "is a switch and cannot ramp" },
        { "decay", "--automate expects ID=VALUE@SECONDS" },
    };
    for (const auto& c : cases)
    {
        const auto r = run ({ "--automate", c.automation, input.string(), output.string() });
        EXPECT_NE (r.status, 0) << c.automation;
        EXPECT_NE (r.errors.find (c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.errors;
        EXPECT_EQ (std::count (r.errors.begin(), r.errors.end(), '\n'), 1) << "one line: " << r.errors;
    }
    const auto twice = run ({ "--automate", "decay=2@0", "--automate", "decay=3@1", input.string(), output.string() });
    EXPECT_NE (twice.errors.find ("automated twice"), std::string::npos) << twice.errors;
    expectOnlyFiles ({ "in.wav" });

    // Out of range: clamped with a warning, as --set does.
    const auto r = run ({ "--automate", "decay=40@0.05", input.string(), output.string() });
    EXPECT_EQ (r.status, 0);
    EXPECT_NE (r.errors.find ("warning: decay=40 is outside 0.3 to 15; using 15"), std::string::npos) << r.errors;
}

TEST_F (RenderTool, EveryReadableInputFormatAndTheOutputFormatFromItsExtension)
{
    // Inputs in each container libsndfile writes here; outputs by extension and --bits.
    struct Input { const char* name; int format; };
    const Input inputs[] = {
        { "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },   { "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 }, { "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },    { "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
        { "in.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT },    { "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24 },
        { "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16 },
    };
    struct Output { const char* name; std::vector<std::string> bits; int format; };
    const Output outputs[] = {
        { "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT },           { "out.wav", { "--bits", "16" }, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "out.aif", { "--bits", "24" }, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 }, { "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    };

    for (size_t k = 0; k < std::size (inputs); ++k)
    {
        const auto& in = inputs[k];
        const auto& out = outputs[k % std::size (outputs)];
        SCOPED_TRACE (std::string (in.name) + " -> " + out.name);

        const auto inputPath = folder / in.name;
        {
            SF_INFO info {};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = in.format;
            SNDFILE* f = sf_open (inputPath.c_str(), SFM_WRITE, &info);
            ASSERT_NE (f, nullptr) << sf_strerror (nullptr);
            std::vector<float> data (9600 * 2);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = 0.3f * (float) std::sin ((double) (i / 2) * 0.06);
            sf_writef_float (f, data.data(), 9600);
            sf_close (f);
        }
        SF_INFO inInfo {};
        SNDFILE* check = sf_open (inputPath.c_str(), SFM_READ, &inInfo);
        ASSERT_NE (check, nullptr);
        sf_close (check);

        const auto outputPath = folder / out.name;
        std::vector<std::string> args { "--tail", "0.25" };
        args.insert (args.end(), out.bits.begin(), out.bits.end());
        args.insert (args.end(), { inputPath.string(), outputPath.string() });
        const auto r = run (args);
        ASSERT_EQ (r.status, 0) << r.errors;

        SF_INFO info {};
        SNDFILE* f = sf_open (outputPath.c_str(), SFM_READ, &info);
        ASSERT_NE (f, nullptr);
        sf_close (f);
        EXPECT_EQ (info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), out.format);
        EXPECT_EQ (info.channels, 2);
        EXPECT_EQ (info.frames, inInfo.frames + 12000);
        fs::remove (inputPath);
        fs::remove (outputPath);
    }

    const auto flac = run ({ "--bits", "32", writeWav ("x.wav", 2, SF_FORMAT_PCM_16, 48000.0, 480).string(), (folder / "x.flac").string() });
    EXPECT_NE (flac.status, 0);
    EXPECT_NE (flac.errors.find ("use --bits 16 or 24"), std::string::npos) << flac.errors;
    EXPECT_FALSE (fs::exists (folder / "x.flac"));
}

TEST_F (RenderTool, AFolderRendersOnSeveralWorkersAsSingleRunsWouldAndReportsTheFilesThatFail)
{
    const auto inputs = folder / "in";
    fs::create_directory (inputs);
    std::vector<std::string> good;
    for (int k = 0; k < 5; ++k)
    {
        const auto name = "take" + std::to_string (k) + ".wav";
        fs::rename (writeNoise (name, k == 3 ? 44100.0 : 48000.0, 4000 + 1000 * (size_t) k, (unsigned) k + 1), inputs / name);
        good.push_back (name);
    }
    {
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 4;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open ((inputs / "quad.wav").c_str(), SFM_WRITE, &info);
        std::vector<short> silence (4 * 480, 0);
        sf_writef_short (f, silence.data(), 480);
        sf_close (f);
    }
    std::ofstream (inputs / "broken.flac") << "not audio";
    std::ofstream (inputs / "notes.txt") << "not audio, and not named as audio: left alone";

    const auto out = folder / "out";
    const std::vector<std::string> settings { "--set", "decay=4", "--set", "shimmer=0.5", "--automate", "freeze=0@0,1@0.05", "--tail", "0.2" };
    auto args = settings;
    args.insert (args.end(), { "--jobs", "2", "--out-dir", out.string(), inputs.string() });
    const auto r = run (args);
    EXPECT_EQ (r.status, 1) << "two files failed";
    EXPECT_EQ (std::count (r.errors.begin(), r.errors.end(), '\n'), 2) << r.errors;
    EXPECT_NE (r.errors.find ("quad.wav' has 4 channels"), std::string::npos) << r.errors;
    EXPECT_NE (r.errors.find ("broken.flac"), std::string::npos) << r.errors;

    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator (out))
        written.push_back (e.path().filename().string());
    std::sort (written.begin(), written.end());
    EXPECT_EQ (written, good) << "the good files, no temporary files";

    // Each file as a run of its own gives the same bytes.
    for (const auto& name : good)
    {
        auto single = settings;
        single.insert (single.end(), { "--overwrite", (inputs / name).string(), (folder / "single.wav").string() });
        const auto s = run (single);
        ASSERT_EQ (s.status, 0) << s.errors;
        EXPECT_EQ (contents (out / name), contents (folder / "single.wav")) << name;
    }

    // All good: status 0 and, not on a terminal, nothing on stderr. Files given one by one,
    // written as FLAC.
    auto all = settings;
    all.insert (all.end(), { "--out-dir", (folder / "flac").string(), "--format", "flac" });
    for (const auto& name : good)
        all.push_back ((inputs / name).string());
    const auto ok = run (all);
    EXPECT_EQ (ok.status, 0);
    EXPECT_EQ (ok.errors, "");
    EXPECT_TRUE (fs::exists (folder / "flac" / "take4.flac"));

    // Two inputs that would land on one output are refused before any work.
    const auto clash = run ({ "--out-dir", (folder / "clash").string(), (inputs / "take1.wav").string(), (folder / "take1.wav").string() });
    EXPECT_NE (clash.errors.find ("would both be written"), std::string::npos) << clash.errors;
}

TEST_F (RenderTool, ReportMatchesTheWrittenFileAndMeasuresTheImpulseDecay)
{
    const auto input = writeNoise ("noise.wav", 48000.0, 24000);
    const auto output = folder / "out.wav";
    const auto reportFile = folder / "report.txt";
    const std::string command = quoted (VELUNARA_RENDER_PATH) + " --engine --report --tail 0.5 " + quoted (input.string())
                                + " " + quoted (output.string()) + " >" + quoted (reportFile.string());
    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto report = contents (reportFile);
    const auto audio = readAudioFile (output);

    for (const auto& [name, channel] : { std::pair<std::string, const std::vector<float>*> { "left", &audio.left }, { "right", &audio.right } })
    {
        double peak = 0.0, squares = 0.0, sum = 0.0;
        for (float x : *channel)
        {
            peak = std::max (peak, (double) std::fabs (x));
            squares += (double) x * x;
            sum += x;
        }
        const auto line = report.find ("  " + name + " ");
        ASSERT_NE (line, std::string::npos) << report;
        double reportedPeak = 0, reportedRms = 0, reportedDc = 0;
        ASSERT_EQ (std::sscanf (report.c_str() + line, " %*s peak %lf (%*[^)]) RMS %lf (%*[^)]) DC %lf", &reportedPeak, &reportedRms, &reportedDc), 3) << report;
        EXPECT_NEAR (reportedPeak, peak, 1e-6);
        EXPECT_NEAR (reportedRms, std::sqrt (squares / (double) channel->size()), 1e-6);
        EXPECT_NEAR (reportedDc, sum / (double) channel->size(), 1e-6);
    }

    // An impulse response at decay 2: a T60 for each octave band and broadband, of the reverb
    // alone, so the same whatever dry is (the direct impulse, left in at dry 1, read up to 60 %
    // long). The bands up to 1 kHz ring for the decay set (measured 1.90 to 2.00 s); tone 0.65
    // damps the highs, the more the higher (1.68, 1.29 and 0.79 s), and broadband lies between
    // (1.61 s). Each is held within 8 % of what it measures, so a band reported under its
    // neighbour's name, a decay the engine does not take or a T60 fitted on the wrong span fails.
    for (const char* dry : { "1", "0" })
    {
        SCOPED_TRACE (std::string ("dry ") + dry);
        const std::string impulse = quoted (VELUNARA_RENDER_PATH) + " --engine --report --impulse --tail 8 --set decay=2 --set dry="
                                    + dry + " -y " + quoted ((folder / "ir.wav").string()) + " >" + quoted (reportFile.string());
        ASSERT_EQ (std::system (impulse.c_str()), 0);
        const auto decayReport = contents (reportFile);
        struct Band { const char* name; double seconds; };
        for (const auto& band : { Band { "125 Hz", 2.00 }, Band { "250 Hz", 1.96 }, Band { "500 Hz", 1.94 }, Band { "1000 Hz", 1.90 },
                                  Band { "2000 Hz", 1.68 }, Band { "4000 Hz", 1.29 }, Band { "8000 Hz", 0.79 }, Band { "broadband", 1.61 } })
        {
            const auto at = decayReport.find ("T60 " + std::string (band.name));
            ASSERT_NE (at, std::string::npos) << decayReport;
            double seconds = 0.0;
            const auto tail = decayReport.substr (at + 4 + std::strlen (band.name));
            EXPECT_EQ (std::sscanf (tail.c_str(), " %lf s", &seconds), 1) << band.name << ": " << tail.substr (0, tail.find ('\n'));
            EXPECT_NEAR (seconds, band.seconds, 0.08 * band.seconds) << band.name;
        }
    }

    // "Dark Matter" falls in two stages above 1 kHz (T30 13 % longer than T20 at 2 kHz), in one below.
    const std::string twoStage = quoted (VELUNARA_RENDER_PATH) + " --engine --report --impulse --tail 40 --preset 'Dark Matter' -y "
                                 + quoted ((folder / "ir.wav").string()) + " >" + quoted (reportFile.string());
    ASSERT_EQ (std::system (twoStage.c_str()), 0);
    const auto stages = contents (reportFile);
    auto lineOf = [&stages] (const std::string& band)
    {
        const auto at = stages.find ("T60 " + band + " ");
        return at == std::string::npos ? std::string() : stages.substr (at, stages.find ('\n', at) - at);
    };
    EXPECT_NE (lineOf ("2000 Hz").find ("two-stage"), std::string::npos) << stages;
    EXPECT_EQ (lineOf ("125 Hz").find ("two-stage"), std::string::npos) << stages;
    EXPECT_NE (lineOf ("125 Hz"), "") << stages;
}

TEST_F (RenderTool, SpectrogramPictureOfTheOutput)
{
    const auto input = writeNoise ("noise.wav", 48000.0, 24000);
    const auto png = folder / "spectrum.png";
    const auto r = run ({ "--spectrogram", png.string(), input.string(), (folder / "out.wav").string() });
    ASSERT_EQ (r.status, 0) << r.errors;
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (png.string()));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 640);

    const auto wrong = run ({ "--spectrogram", (folder / "s.jpg").string(), input.string(), (folder / "o2.wav").string() });
    EXPECT_NE (wrong.errors.find ("PNG"), std::string::npos) << wrong.errors;
    EXPECT_FALSE (fs::exists (folder / "o2.wav"));
}

TEST_F (RenderTool, SnapshotAtAForcedWindowSize)
{
    struct Case { std::string size; int width, height; };
    for (const Case& c : { Case { "1000x700", 1000, 700 }, Case { "640x352", 640, 352 }, Case { "1600x500", 1600, 500 } })
    {
        const auto png = folder / ("editor-" + c.size + ".png");
        const auto r = runPlain ({ "--snapshot", png.string(), "--size", c.size });
        ASSERT_EQ (r.status, 0) << r.errors;
        const auto image = juce::ImageFileFormat::loadFrom (juce::File (png.string()));
        EXPECT_EQ (image.getWidth(), c.width) << c.size;
        EXPECT_EQ (image.getHeight(), c.height) << c.size;
    }
    for (const char* bad : { "1000", "10x10", "axb", "1000x700x3" })
    {
        const auto r = runPlain ({ "--snapshot", (folder / "bad.png").string(), "--size", bad });
        EXPECT_NE (r.status, 0) << bad;
        EXPECT_NE (r.errors.find ("--size expects WIDTHxHEIGHT"), std::string::npos) << r.errors;
    }
    EXPECT_FALSE (fs::exists (folder / "bad.png"));
}

TEST_F (RenderTool, HelpHasOneUsage)
{
    const auto helpFile = folder / "help.txt";
    ASSERT_EQ (std::system ((quoted (VELUNARA_RENDER_PATH) + " --help >" + quoted (helpFile.string())).c_str()), 0);
    const auto help = contents (helpFile);
    size_t usages = 0;
    for (auto at = help.find ("Usage:"); at != std::string::npos; at = help.find ("Usage:", at + 1))
        ++usages;
    EXPECT_EQ (usages, 1u) << help;
    for (const char* expected : { "--automate", "--out-dir", "--jobs", "--bits", "--report", "--spectrogram", "--size", "FLAC", "OGG",
                                  "--overwrite", "--quality", "oggenc -q", "(default 4)", "digital silence", "T20", "IEC 61260-1",
                                  "freeze     Freeze     off (0) or on (1), default off" })
        EXPECT_NE (help.find (expected), std::string::npos) << expected;
}

/** Starts the renderer in a child process; stdout and stderr go to a file. */
pid_t startRenderer (const std::vector<std::string>& args, const fs::path& errors)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        std::vector<char*> argv { const_cast<char*> (VELUNARA_RENDER_PATH) };
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        ::freopen (errors.c_str(), "w", stderr);
        ::freopen ("/dev/null", "w", stdout);
        // SIGQUIT's default action writes a core file: none is wanted from a test.
        const struct rlimit noCore {};
        ::setrlimit (RLIMIT_CORE, &noCore);
        ::execv (VELUNARA_RENDER_PATH, argv.data());
        ::_exit (127);
    }
    return child;
}

/** Peak resident memory of a child process running the renderer, in kilobytes. */
long peakResidentKb (const std::vector<std::string>& args)
{
    const pid_t child = startRenderer (args, "/dev/null");
    int status = 0;
    struct rusage usage {};
    ::wait4 (child, &status, 0, &usage);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? usage.ru_maxrss : -1;
}

TEST_F (RenderTool, MemoryDoesNotGrowWithTheFilesLength)
{
    // 10 s and 300 s of 16-bit input. Reading a file whole would hold at least 300 s of stereo
    // floats (115 MB) more for the long one.
    std::vector<long> peaks;
    for (const double seconds : { 10.0, 300.0 })
    {
        const auto input = folder / "long.wav";
        {
            SF_INFO info {};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* f = sf_open (input.c_str(), SFM_WRITE, &info);
            std::vector<short> block (2 * 48000);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = (short) (3000.0 * std::sin ((double) i * 0.01));
            for (int s = 0; s < (int) seconds; ++s)
                sf_writef_short (f, block.data(), 48000);
            sf_close (f);
        }
        peaks.push_back (peakResidentKb ({ "--plugin", VELUNARA_VST3_PATH, "--bits", "16", "--tail", "1",
                                           input.string(), (folder / "long-out.wav").string() }));
        ASSERT_GT (peaks.back(), 0) << "the render failed";
        EXPECT_EQ (readAudioFile (folder / "long-out.wav").numFrames(), (size_t) ((seconds + 1.0) * 48000.0));
        fs::remove (input);
        fs::remove (folder / "long-out.wav");
    }
    EXPECT_LT (peaks[1] - peaks[0], 8 * 1024) << "peak resident: " << peaks[0] << " kB for 10 s, " << peaks[1] << " kB for 300 s";
#if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
    // A sanitizer's shadow memory adds its own tens of megabytes; the growth above still holds.
    EXPECT_LT (peaks[1], 64 * 1024);
#endif
}
TEST_F (RenderTool, ExistingOutputsAreKeptUnlessOverwriteIsGiven)
{
    const auto input = writeWav ("in.wav", 2, SF_FORMAT_PCM_16, 48000.0, 4800);
    const auto inputs = folder / "takes";
    fs::create_directory (inputs);
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        fs::copy_file (input, inputs / name);
    const auto out = folder / "out";
    fs::create_directory (out);
    std::ofstream (out / "a.wav") << "notes, not audio";
    std::ofstream (out / "c.wav") << "an older render";
    std::ofstream (folder / "taken.wav") << "keep me";
    std::ofstream (folder / "taken.png") << "keep me too";

    // Each refusal names every clash in one line, renders nothing and leaves every file as it was.
    struct Case { std::vector<std::string> args; std::vector<std::string> named; };
    const Case cases[] = {
        { { input.string(), (folder / "taken.wav").string() }, { "output '" + (folder / "taken.wav").string() + "' exists" } },
        { { "--impulse", (folder / "taken.wav").string() }, { "taken.wav' exists" } },
        { { "--spectrogram", (folder / "taken.png").string(), input.string(), (folder / "new.wav").string() }, { "taken.png' exists" } },
        { { "--out-dir", out.string(), inputs.string() }, { "2 outputs exist", "out/a.wav'", "out/c.wav'", "--overwrite (-y)" } },
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.args);
        EXPECT_NE (r.status, 0) << c.named[0];
        for (const auto& expected : c.named)
            EXPECT_NE (r.errors.find (expected), std::string::npos) << "expected '" << expected << "' in: " << r.errors;
        EXPECT_EQ (std::count (r.errors.begin(), r.errors.end(), '\n'), 1) << "one line: " << r.errors;
    }
    EXPECT_EQ (contents (folder / "taken.wav"), "keep me");
    EXPECT_EQ (contents (folder / "taken.png"), "keep me too");
    EXPECT_EQ (contents (out / "a.wav"), "notes, not audio");
    EXPECT_FALSE (fs::exists (out / "b.wav")) << "nothing rendered before the refusal";
    EXPECT_FALSE (fs::exists (folder / "new.wav"));
    expectOnlyFiles ({ "in.wav", "takes", "out", "taken.wav", "taken.png" });

    // Said so, long or short, they are replaced.
    for (const char* flag : { "--overwrite", "-y" })
    {
        const auto r = run ({ flag, "--tail", "0.1", "--out-dir", out.string(), inputs.string() });
        ASSERT_EQ (r.status, 0) << r.errors;
        for (const char* name : { "a.wav", "b.wav", "c.wav" })
            EXPECT_EQ (readAudioFile (out / name).numFrames(), 4800u + 4800u) << flag << " " << name;
        const auto single = run ({ flag, "--tail", "0.1", input.string(), (folder / "taken.wav").string() });
        ASSERT_EQ (single.status, 0) << single.errors;
        EXPECT_EQ (readAudioFile (folder / "taken.wav").numFrames(), 4800u + 4800u);
    }

    // What is replaced is the file a link names, with that file's permissions; the link stays.
    fs::permissions (folder / "taken.wav", fs::perms (0640));
    fs::create_symlink ("taken.wav", folder / "link.wav");
    for (const auto& [output, spectrogram] : { std::pair { "taken.wav", "" }, std::pair { "link.wav", "" },
                                               std::pair { "new.wav", "link.png" } })
    {
        SCOPED_TRACE (output);
        if (*spectrogram != 0)
        {
            fs::permissions (folder / "taken.png", fs::perms (0600));
            fs::create_symlink ("taken.png", folder / spectrogram);
        }
        std::vector<std::string> args { "-y", "--tail", "0.2", input.string(), (folder / output).string() };
        if (*spectrogram != 0)
            args.insert (args.begin(), { "--spectrogram", (folder / spectrogram).string() });
        const auto r = run (args);
        ASSERT_EQ (r.status, 0) << r.errors;
        EXPECT_EQ (readAudioFile (folder / "taken.wav").numFrames(), 4800u + 9600u);
        EXPECT_EQ (fs::status (folder / "taken.wav").permissions(), fs::perms (0640));
        EXPECT_TRUE (fs::is_symlink (folder / "link.wav"));
        if (*spectrogram != 0)
        {
            EXPECT_TRUE (fs::is_symlink (folder / spectrogram));
            EXPECT_EQ (contents (folder / "taken.png").substr (1, 3), "PNG");
            EXPECT_EQ (fs::status (folder / "taken.png").permissions(), fs::perms (0600));
        }
    }
}

TEST_F (RenderTool, AnOutputNameAsLongAsTheFolderAllowsIsWritten)
{
    const auto input = writeWav ("in.wav", 2, SF_FORMAT_PCM_16, 48000.0, 4800);
    const long longest = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    ASSERT_GT (longest, 8);
    for (const auto& extension : { std::string (".wav"), std::string (".flac") })
    {
        const auto name = std::string ((size_t) longest - extension.size(), 'v') + extension;
        const auto r = run ({ "--tail", "0.1", input.string(), (folder / name).string() });
        EXPECT_EQ (r.status, 0) << r.errors;
        EXPECT_EQ (readAudioFile (folder / name).numFrames(), 9600u) << name.size() << " characters";
        EXPECT_EQ (hiddenFiles (folder), 0u);
    }
}

TEST_F (RenderTool, AnOutputFolderIsMadeWithItsParentsOnlyWhenSomethingIsWritten)
{
    const auto input = writeWav ("in.wav", 2, SF_FORMAT_PCM_16, 48000.0, 4800);
    const auto broken = writeText ("broken.wav", "not audio");
    // A run that fails before writing leaves no folder, whether it stops at once or every file fails.
    for (const auto& args : { std::vector<std::string> { "--set", "decay=soon", "--out-dir", (folder / "a" / "b").string(), input.string() },
                              std::vector<std::string> { "--out-dir", (folder / "a" / "b").string(), broken.string() } })
    {
        const auto r = run (args);
        EXPECT_NE (r.status, 0);
        EXPECT_FALSE (fs::exists (folder / "a")) << r.errors;
    }
    // Written under the user's mask, which the workers leave as it was.
    const mode_t mask = ::umask (027);
    fs::copy_file (input, folder / "in2.wav");
    const auto ok = run ({ "--tail", "0.1", "--jobs", "2", "--out-dir", (folder / "a" / "b" / "c").string(), input.string(),
                           (folder / "in2.wav").string() });
    ::umask (mask);
    ASSERT_EQ (ok.status, 0) << ok.errors;
    for (const char* name : { "in.wav", "in2.wav" })
    {
        EXPECT_EQ (readAudioFile (folder / "a" / "b" / "c" / name).numFrames(), 9600u) << name;
        EXPECT_EQ (fs::status (folder / "a" / "b" / "c" / name).permissions(), fs::perms (0640)) << name;
    }

    // A folder that cannot be made is refused before any work.
    const auto file = run ({ "--out-dir", (folder / "in.wav" / "x").string(), input.string() });
    EXPECT_NE (file.errors.find ("is not a folder"), std::string::npos) << file.errors;
}

TEST_F (RenderTool, WordsMeanWhatAUserMeans)
{
    const auto input = writeWav ("in.wav", 2, SF_FORMAT_PCM_16, 48000.0, 9600);
    // Each case runs and must say (or not say) one thing on stderr, and write its file.
    struct Case { std::vector<std::string> args; std::string output; std::string warning; };
    const Case cases[] = {
        { { "--preset", "dark matter" }, "lower.wav", "" },
        { { "--preset", "NEBULA DRIFT" }, "upper.wav", "" },
        { { "--format", ".flac", "--out-dir", (folder / "flac").string() }, "flac/in.flac", "" },
        { { "--automate", "decay=2@0,8@0.5,9@0.8" }, "late.wav", "decay points from 0.5 s on lie after the end of the render (0.45 s)" },
        { { "--automate", "wet=0.2@0.3,1@1e300" }, "far.wav", "wet point at 1e+300 s lies after the end of the render (0.45 s)" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.insert (args.begin(), { "--tail", "0.25" });
        args.push_back (input.string());
        if (c.output.find ('/') == std::string::npos)
            args.push_back ((folder / c.output).string());
        const auto r = run (args);
        ASSERT_EQ (r.status, 0) << r.errors;
        EXPECT_TRUE (fs::exists (folder / c.output)) << c.output;
        if (c.warning.empty())
            EXPECT_EQ (r.errors, "") << c.output;
        else
            EXPECT_NE (r.errors.find ("warning: " + c.warning + " and"), std::string::npos) << r.errors;
    }

    // A point 1e300 s away is never reached: the render is the one without it, and the point
    // before it was reached (the render differs from one with no automation).
    ASSERT_EQ (run ({ "--tail", "0.25", "--automate", "wet=0.2@0.3", input.string(), (folder / "near.wav").string() }).status, 0);
    ASSERT_EQ (run ({ "--tail", "0.25", input.string(), (folder / "plain.wav").string() }).status, 0);
    EXPECT_EQ (contents (folder / "far.wav"), contents (folder / "near.wav"));
    EXPECT_NE (contents (folder / "far.wav"), contents (folder / "plain.wav"));
}

TEST_F (RenderTool, AReportSaysWhenTheTailWasCutOff)
{
    struct Case { std::string tail, decay; bool cut; };
    for (const Case& c : { Case { "0.5", "15", true }, Case { "3", "0.5", false } })
    {
        const auto reportFile = folder / "report.txt";
        const std::string command = quoted (VELUNARA_RENDER_PATH) + " --engine --report --impulse --set dry=0 --set decay=" + c.decay
                                    + " --tail " + c.tail + " " + quoted ((folder / ("ir" + c.tail + ".wav")).string()) + " >"
                                    + quoted (reportFile.string());
        ASSERT_EQ (std::system (command.c_str()), 0);
        const auto report = contents (reportFile);
        const auto line = report.substr (report.find ("  tail "), report.find ('\n', report.find ("  tail ")) - report.find ("  tail "));
        if (c.cut)
            EXPECT_NE (line.find ("tail  at least 0.50 s, cut off by --tail"), std::string::npos) << line;
        else
            EXPECT_EQ (line.find ("cut off"), std::string::npos) << line;
    }
}

/** The hidden files (temporary outputs) in a folder. */
TEST_F (RenderTool, AnInterruptRemovesThePartialFilesAndEndsWithTheSignal)
{
    // Renders that would take minutes: ten hours of tail at 8 kHz. Once their temporary
    // files exist, a signal; the renderer must end by that signal with none left behind.
    const auto inputs = folder / "in";
    fs::create_directory (inputs);
    for (const char* name : { "one.wav", "two.wav" })
        fs::rename (writeNoise (name, 8000.0, 800), inputs / name);
    const auto out = folder / "out";
    fs::create_directory (out);

    struct Case { int signal; bool folderRun; };
    for (const Case c : { Case { SIGINT, false }, Case { SIGTERM, false }, Case { SIGHUP, false }, Case { SIGQUIT, false },
                          Case { SIGTERM, true }, Case { SIGINT, true }, Case { SIGQUIT, true } })
    {
        SCOPED_TRACE (std::string (strsignal (c.signal)) + (c.folderRun ? ", folder run" : ""));
        std::vector<std::string> args { "--engine", "--tail", "36000", "--bits", "16" };
        if (c.folderRun)
            args.insert (args.end(), { "--jobs", "2", "--out-dir", out.string(), inputs.string() });
        else
            args.insert (args.end(), { "--impulse", "--rate", "8000", (out / "ir.wav").string() });
        const pid_t child = startRenderer (args, folder / "errors.txt");
        ASSERT_GT (child, 0);

        // Waiting (not timing): the temporary files appear as soon as the workers start.
        const size_t expected = c.folderRun ? 2 : 1;
        for (int i = 0; i < 3000 && hiddenFiles (out) < expected; ++i)
            ::usleep (10000);
        EXPECT_EQ (hiddenFiles (out), expected) << contents (folder / "errors.txt");
        ::kill (child, c.signal);

        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == c.signal) << "status " << status;
        EXPECT_EQ (hiddenFiles (out), 0u);
        EXPECT_TRUE (fs::is_empty (out)) << "no output either";
    }
}

/** Whether this test may mount a small file system in a namespace of its own (unprivileged user namespaces may be off). */
bool canMountPrivately()
{
    return std::system ("unshare -rm sh -c 'mount -t tmpfs -o size=64k velunara-test /mnt' >/dev/null 2>&1") == 0;
}

TEST_F (RenderTool, AFailedWriteNamesTheFileAndTheReasonExitsNonZeroAndLeavesNothing)
{
    if (! canMountPrivately())
        GTEST_SKIP() << "no private mount namespace here (unshare -rm fails), so no small disk to fill";

    // One second of noise, frozen for a tail long enough for every output to pass 16 KiB.
    const auto input = writeNoise ("in.wav", 48000.0, 48000);
    const auto target = folder / "target";
    fs::create_directory (target);

    // The spectrogram's own failure needs a disk the audio fits on: not under ulimit -f,
    // which holds every file of the process.
    struct Output { const char* what; std::vector<std::string> args; bool underFileSizeLimit = true; };
    const Output outputs[] {
        { "float WAV",   { input.string(), (target / "out.wav").string() } },
        { "16-bit WAV",  { "--bits", "16", input.string(), (target / "out.wav").string() } },
        { "AIFF",        { input.string(), (target / "out.aiff").string() } },
        { "FLAC",        { input.string(), (target / "out.flac").string() } },
        { "Ogg Vorbis",  { input.string(), (target / "out.ogg").string() } },
        { "Opus",        { input.string(), (target / "out.opus").string() } },
        { "MP3",         { input.string(), (target / "out.mp3").string() } },
        { "MP3, folder run", { "--format", "mp3", "--jobs", "2", "--out-dir", target.string(), input.string(),
                               writeNoise ("in2.wav", 48000.0, 48000, 2).string() } },
        { "spectrogram", { "--spectrogram", (target / "out.png").string(), input.string(), (folder / "kept.wav").string() }, false },
    };
    struct Limit { const char* what; std::string prefix; const char* reason; bool fileSizeLimit; };
    const std::string listing = (folder / "listing.txt").string();
    auto onSmallDisk = [&] (bool full)
    {
        // The outputs' folder is a 16 KiB tmpfs (already full, or not) for the renderer's run
        // alone; what it holds afterwards is listed from inside.
        return "unshare -rm sh -c 'mount -t tmpfs -o size=16k velunara-test \"$0\" || exit 99; "
               + std::string (full ? "cat /dev/zero > \"$0/.fill\" 2>/dev/null; " : "")
               + "\"$@\"; s=$?; rm -f \"$0/.fill\"; ls -A \"$0\" > " + quoted (listing) + "; exit $s' " + quoted (target.string());
    };
    const Limit limits[] {
        { "a disk that fills", onSmallDisk (false), "No space left on device", false },
        { "a disk already full", onSmallDisk (true), "No space left on device", false },
        { "ulimit -f", "prlimit --fsize=16384", "file size limit exceeded", true },
    };

    for (const auto& limit : limits)
        for (const auto& output : outputs)
        {
            if (limit.fileSizeLimit && ! output.underFileSizeLimit)
                continue;
            SCOPED_TRACE (std::string (output.what) + " on " + limit.what);
            std::vector<std::string> args { "--plugin", VELUNARA_VST3_PATH, "--set", "freeze=1", "--tail", "60" };
            args.insert (args.end(), output.args.begin(), output.args.end());
            fs::remove (listing);
            const auto result = runPrefixed (limit.prefix, args);

            EXPECT_EQ (result.status, 1) << result.errors;
            EXPECT_NE (result.errors.find (limit.reason), std::string::npos) << result.errors;
            EXPECT_NE (result.errors.find (target.string()), std::string::npos) << "the file is not named: " << result.errors;
            const std::string left = fs::exists (listing) ? contents (listing) : "";
            EXPECT_EQ (left, "") << "left on the small disk";
            EXPECT_TRUE (fs::is_empty (target)) << "left in the folder";
            fs::remove_all (target);
            fs::create_directory (target);
            fs::remove (folder / "kept.wav");
        }
}

TEST_F (RenderTool, RenderingNeedsNoDisplayAndOutlivesOneThatGoesAway)
{
    // An X server of the test's own; it says its display number on a pipe once it listens.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t server = ::fork();
    if (server == 0)
    {
        ::close (ready[0]);
        ::freopen ("/dev/null", "w", stderr);
        const std::string fd = std::to_string (ready[1]);
        ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", (char*) nullptr);
        ::_exit (127);
    }
    ::close (ready[1]);
    char number[16] {};
    const ssize_t got = ::read (ready[0], number, sizeof (number) - 1);
    ::close (ready[0]);
    if (got <= 0)
    {
        ::kill (server, SIGTERM);
        ::waitpid (server, nullptr, 0);
        GTEST_SKIP() << "no Xvfb to start here";
    }
    const std::string display = ":" + std::string (number, (size_t) std::strcspn (number, "\n"));

    // A frozen field for 2000 s at 8 kHz: a few seconds of work through the module, whose
    // framework would connect to the display; the server is ended once the render is under way.
    const auto input = writeNoise ("in.wav", 8000.0, 800);
    const auto output = folder / "out" / "long.wav";
    fs::create_directory (output.parent_path());
    ::setenv ("DISPLAY", display.c_str(), 1);
    const pid_t child = startRenderer ({ "--plugin", VELUNARA_VST3_PATH, "--set", "freeze=1", "--tail", "2000", "--bits", "16",
                                         input.string(), output.string() }, folder / "errors.txt");
    ::unsetenv ("DISPLAY");
    ASSERT_GT (child, 0);
    for (int i = 0; i < 3000 && hiddenFiles (output.parent_path()) == 0; ++i)
        ::usleep (10000);
    ::kill (server, SIGTERM);
    ::waitpid (server, nullptr, 0);

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status << ": " << contents (folder / "errors.txt");
    SF_INFO info {};
    SNDFILE* written = sf_open (output.c_str(), SFM_READ, &info);
    ASSERT_NE (written, nullptr) << "no output";
    EXPECT_EQ (info.frames, (sf_count_t) (800 + 2000 * 8000)) << "the file is not whole";
    sf_close (written);
    EXPECT_EQ (hiddenFiles (output.parent_path()), 0u);

    // And with no display at all.
    const auto quiet = run ({ "--tail", "0.5", input.string(), (folder / "short.wav").string() });
    EXPECT_EQ (quiet.status, 0) << quiet.errors;
}

TEST_F (RenderTool, AReaderThatGoesAwayEndsTheRunWithoutPartialFiles)
{
    // A folder run whose reports go to a pipe nobody reads (as `| head` leaves it once done):
    // the short file's report fails while the long one is still being written.
    const auto inputs = folder / "in";
    fs::create_directory (inputs);
    fs::rename (writeNoise ("short.wav", 8000.0, 800), inputs / "short.wav");
    fs::rename (writeNoise ("long.wav", 8000.0, 8000 * 1200), inputs / "long.wav");
    const auto out = folder / "out";
    fs::create_directory (out);

    int reader[2];
    ASSERT_EQ (::pipe (reader), 0);
    ::close (reader[0]);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2 (reader[1], STDOUT_FILENO);
        ::freopen ("/dev/null", "w", stderr);
        const std::string outDir = out.string(), in = inputs.string();
        ::execl (VELUNARA_RENDER_PATH, VELUNARA_RENDER_PATH, "--engine", "--report", "--jobs", "2", "--tail", "0.1",
                 "--out-dir", outDir.c_str(), in.c_str(), (char*) nullptr);
        ::_exit (127);
    }
    ::close (reader[1]);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGPIPE) << "status " << status;
    EXPECT_EQ (hiddenFiles (out), 0u);
    EXPECT_FALSE (fs::exists (out / "long.wav"));
}

TEST_F (RenderTool, AReportThatCannotBeWrittenFailsTheRun)
{
    // Standard output on a full disk: the report is lost, so the run must not say it succeeded.
    const auto input = writeNoise ("in.wav", 48000.0, 4800);
    const auto errors = folder / "errors.txt";
    const std::string command = quoted (VELUNARA_RENDER_PATH) + " --engine --report --tail 0.1 " + quoted (input.string()) + " "
                                + quoted ((folder / "out.wav").string()) + " >/dev/full 2>" + quoted (errors.string());
    const int raw = std::system (command.c_str());
    EXPECT_EQ (WIFEXITED (raw) ? WEXITSTATUS (raw) : -1, 1);
    EXPECT_NE (contents (errors).find ("cannot write the report on '" + (folder / "out.wav").string()
                                       + "' to standard output: No space left on device"), std::string::npos)
        << contents (errors);
}

TEST_F (RenderTool, OnATerminalAFolderRunEndsWithOneSummaryLine)
{
    const auto inputs = folder / "in";
    fs::create_directory (inputs);
    for (const char* name : { "one.wav", "two.wav" })
        fs::rename (writeNoise (name, 48000.0, 24000), inputs / name);
    std::ofstream (inputs / "three.wav") << "not audio";

    // The renderer's stdout and stderr on a pseudo-terminal, as in a shell.
    int terminal = -1;
    const pid_t child = ::forkpty (&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        const std::string out = (folder / "out").string(), in = inputs.string(), module = VELUNARA_VST3_PATH;
        ::execl (VELUNARA_RENDER_PATH, VELUNARA_RENDER_PATH, "--plugin", module.c_str(), "--tail", "0.5", "--out-dir", out.c_str(),
                 in.c_str(), (char*) nullptr);
        ::_exit (127);
    }
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = ::read (terminal, buffer, sizeof (buffer))) > 0;)
        screen.append (buffer, (size_t) n);
    ::close (terminal);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_EQ (WEXITSTATUS (status), 1) << "one file failed";

    // The last line: two rendered, one failed, 2 x (0.5 + 0.5) s of audio, and the wall time.
    const auto last = screen.substr (screen.rfind ("velunara-render: "));
    EXPECT_EQ (last.find ('\n'), last.size() - 1) << "the last line: " << screen;
    size_t rendered = 0, failed = 0;
    double audio = 0.0, wall = -1.0;
    ASSERT_EQ (std::sscanf (last.c_str(), "velunara-render: %zu files rendered, %zu failed, %lf s of audio in %lf s",
                            &rendered, &failed, &audio, &wall), 4) << screen;
    EXPECT_EQ (rendered, 2u);
    EXPECT_EQ (failed, 1u);
    EXPECT_NEAR (audio, 2.0, 0.01);
    EXPECT_GE (wall, 0.0);
    EXPECT_NE (screen.find ("three.wav"), std::string::npos) << "the failure is named above it";
}
} // namespace
