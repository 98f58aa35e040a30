// velunara-render as a user runs it: what it writes, and what it refuses without touching any file.

#include "AudioFiles.h"
#include "PluginHost.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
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

class RenderTool : public ::testing::Test
{
protected:
    fs::path folder;

    void SetUp() override
    {
        char pattern[] = "/tmp/velunara-render-test-XXXXXX";
        folder = ::mkdtemp (pattern);
    }

    void TearDown() override { fs::remove_all (folder); }

    /** Runs the renderer through the plug-in module built alongside (the product path). */
    Result run (const std::vector<std::string>& args)
    {
        std::vector<std::string> all { "--plugin", VELUNARA_VST3_PATH };
        all.insert (all.end(), args.begin(), args.end());
        return runPlain (all);
    }

    Result runPlain (const std::vector<std::string>& args)
    {
        std::string command = quoted (VELUNARA_RENDER_PATH);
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
    EXPECT_EQ (audio.numFrames(), 96001u);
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
    };

    for (const auto& c : cases)
    {
        const bool ownModule = std::find (c.args.begin(), c.args.end(), "--plugin") != c.args.end();
        const auto r = ownModule ? runPlain (c.args) : run (c.args);
        EXPECT_NE (r.status, 0) << c.message;
        EXPECT_NE (r.errors.find (c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.errors;
        EXPECT_EQ (std::count (r.errors.begin(), r.errors.end(), '\n'), 1) << "one line: " << r.errors;
    }

    EXPECT_EQ (contents (good), goodBytes);
    EXPECT_EQ (contents (existing), "keep me");
    expectOnlyFiles ({ "good.wav", "notes.wav", "existing.wav", "adir" });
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
