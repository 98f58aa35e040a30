// Reading and writing audio files: every output format back through the reader, dither, and
// the float WAV header as other tools read it.

#include "AudioFiles.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using namespace velunara;

class AudioFiles : public velunara::testing::TemporaryFolderTest
{
protected:
    /** Two seconds of a chord in both channels, different in each, at 48 kHz. */
    static StereoAudio chord()
    {
        StereoAudio a;
        a.left.resize (96000);
        a.right.resize (96000);
        for (size_t i = 0; i < a.left.size(); ++i)
        {
            const double t = (double) i / 48000.0;
            a.left[i] = (float) (0.3 * std::sin (2 * M_PI * 440.0 * t) + 0.2 * std::sin (2 * M_PI * 660.0 * t));
            a.right[i] = (float) (0.3 * std::sin (2 * M_PI * 330.0 * t) + 0.1 * std::sin (2 * M_PI * 1320.0 * t));
        }
        return a;
    }

    static void write (const fs::path& p, const StereoAudio& a, int bits, double quality = -1.0)
    {
        AudioFileWriter writer (p, a.sampleRate, outputFormatFor (p, bits, quality), true);
        for (size_t start = 0; start < a.numFrames(); start += 700)
        {
            const int n = (int) std::min<size_t> (700, a.numFrames() - start);
            writer.write (a.left.data() + start, a.right.data() + start, n);
        }
        writer.commit();
    }
};

TEST_F (AudioFiles, EveryOutputFormatReadsBack)
{
    // maxError: the largest difference allowed per sample (integer: dither and rounding, at most
    // 1.5 steps). Lossy codecs: the error's level below the signal instead, in dB.
    struct Case { const char* name; int bits; int major, subtype; double maxError; double lossySnr; };
    const Case cases[] = {
        { "out.wav",  0,  SF_FORMAT_WAV,  SF_FORMAT_FLOAT,  0.0,               0 },
        { "out.wav",  32, SF_FORMAT_WAV,  SF_FORMAT_FLOAT,  0.0,               0 },
        { "out.wav",  24, SF_FORMAT_WAV,  SF_FORMAT_PCM_24, 1.5 / 8388608.0,   0 },
        { "out.wav",  16, SF_FORMAT_WAV,  SF_FORMAT_PCM_16, 1.5 / 32768.0,     0 },
        { "out.aiff", 0,  SF_FORMAT_AIFF, SF_FORMAT_FLOAT,  0.0,               0 },
        { "out.aif",  16, SF_FORMAT_AIFF, SF_FORMAT_PCM_16, 1.5 / 32768.0,     0 },
        { "out.flac", 0,  SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 1.5 / 8388608.0,   0 },
        { "out.flac", 16, SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 1.5 / 32768.0,     0 },
        { "out.caf",  24, SF_FORMAT_CAF,  SF_FORMAT_PCM_24, 1.5 / 8388608.0,   0 },
        { "out.w64",  0,  SF_FORMAT_W64,  SF_FORMAT_FLOAT,  0.0,               0 },
        { "out.rf64", 0,  SF_FORMAT_RF64, SF_FORMAT_FLOAT,  0.0,               0 },
        { "out.au",   24, SF_FORMAT_AU,   SF_FORMAT_PCM_24, 1.5 / 8388608.0,   0 },
        { "out.ogg",  0,  SF_FORMAT_OGG,  SF_FORMAT_VORBIS, 0.0,               33 },   // measured 37.5 dB
        { "out.opus", 0,  SF_FORMAT_OGG,  SF_FORMAT_OPUS,   0.0,               26 },   // 28.6 dB
        { "out.mp3",  0,  SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 0.0,       40 },   // 45.1 dB
    };

    const auto original = chord();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " bits " + std::to_string (c.bits));
        const auto path = folder / c.name;
        write (path, original, c.bits);

        SF_INFO info {};
        SNDFILE* f = sf_open (path.c_str(), SFM_READ, &info);
        ASSERT_NE (f, nullptr);
        sf_close (f);
        EXPECT_EQ (info.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_EQ (info.channels, 2);
        EXPECT_EQ (info.samplerate, 48000);

        const auto back = readAudioFile (path);
        ASSERT_EQ (back.numFrames(), original.numFrames());
        if (c.lossySnr == 0)
        {
            double worst = 0.0;
            for (size_t i = 0; i < original.numFrames(); ++i)
                worst = std::max ({ worst, std::abs ((double) back.left[i] - original.left[i]),
                                    std::abs ((double) back.right[i] - original.right[i]) });
            EXPECT_LE (worst, c.maxError);
        }
        else
        {
            // A lossy codec keeps the waveform in place: the error lies well below the signal, and
            // only there. One sample late or early, the chord's own change from one sample to the
            // next is an error of its own, 23 dB down: below every codec's floor, and at least
            // 3 dB worse than in place.
            auto snrWithLag = [&] (int lag)
            {
                double signal = 0.0, error = 0.0;
                for (size_t i = 2; i + 2 < original.numFrames(); ++i)
                {
                    const auto j = (size_t) ((std::ptrdiff_t) i + lag);
                    signal += (double) original.left[i] * original.left[i] + (double) original.right[i] * original.right[i];
                    error += std::pow ((double) back.left[j] - original.left[i], 2) + std::pow ((double) back.right[j] - original.right[i], 2);
                }
                return 10.0 * std::log10 (signal / error);
            };
            const double aligned = snrWithLag (0);
            std::cout << c.name << ": SNR " << aligned << " dB, one sample off " << snrWithLag (-1) << " / " << snrWithLag (1) << " dB\n";
            EXPECT_GT (aligned, c.lossySnr);
            for (const int lag : { -1, 1 })
                EXPECT_GT (aligned, snrWithLag (lag) + 3.0) << "lag " << lag;
        }
        fs::remove (path);
    }
}

TEST_F (AudioFiles, DitherKeepsWhatLiesBelowOneStep)
{
    // A constant a quarter of a 16-bit step: rounding alone would write silence. With TPDF
    // dither the mean survives and the error's variance is a quarter of a step squared.
    StereoAudio quiet;
    quiet.left.assign (200000, 0.25f / 32768.0f);
    quiet.right.assign (200000, -0.25f / 32768.0f);
    const auto path = folder / "quiet.wav";
    write (path, quiet, 16);
    const auto back = readAudioFile (path);

    double sum = 0.0, sumSquares = 0.0;
    for (float x : back.left)
    {
        const double steps = (double) x * 32768.0;
        EXPECT_EQ (steps, std::round (steps));
        sum += steps;
        sumSquares += (steps - 0.25) * (steps - 0.25);
    }
    const auto n = (double) back.numFrames();
    EXPECT_NEAR (sum / n, 0.25, 0.01);
    EXPECT_NEAR (sumSquares / n, 0.25, 0.02);
    double right = 0.0;
    for (float x : back.right)
        right += (double) x * 32768.0;
    EXPECT_NEAR (right / n, -0.25, 0.01);
}

TEST_F (AudioFiles, RefusesWhatAFormatCannotHold)
{
    struct Case { const char* name; int bits; double quality; const char* message; };
    for (const Case c : { Case { "x.flac", 32, -1, "16 or 24-bit" }, Case { "x.ogg", 16, -1, "--bits does not apply" },
                          Case { "x.xyz", 0, -1, "cannot tell the output format" }, Case { "x.wav", 20, -1, "--bits must be" },
                          Case { "x.wav", 0, 5, "--quality applies to lossy output" }, Case { "x.flac", 24, 5, "--quality applies" },
                          Case { "x.ogg", 0, 11, "0 to 10" }, Case { "x.opus", 0, 300, "6 to 256" }, Case { "x.mp3", 0, 9.5, "0 to 9" } })
    {
        try
        {
            outputFormatFor (c.name, c.bits, c.quality);
            ADD_FAILURE() << c.name << " accepted";
        }
        catch (const ToolError& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F (AudioFiles, FloatWavReadsInSoxWithoutWarningsAndWithTheSameSamples)
{
    ASSERT_EQ (std::system ("command -v sox >/dev/null"), 0) << "sox is missing (scripts/setup.sh installs it)";
    const auto original = chord();
    const auto path = folder / "float.wav";
    write (path, original, 32);

    const auto raw = folder / "raw.f32", messages = folder / "messages.txt";
    const std::string command = "sox '" + path.string() + "' -t raw -e floating-point -b 32 -L '" + raw.string()
                                + "' 2>'" + messages.string() + "'";
    ASSERT_EQ (std::system (command.c_str()), 0);

    std::ifstream m (messages);
    std::stringstream text;
    text << m.rdbuf();
    EXPECT_EQ (text.str(), "") << "sox had something to say";

    std::ifstream in (raw, std::ios::binary);
    std::vector<float> samples (original.numFrames() * 2 + 1);
    in.read (reinterpret_cast<char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    ASSERT_EQ ((size_t) in.gcount(), original.numFrames() * 2 * sizeof (float));
    // sox carries samples as 32-bit integers inside: a float comes back within 2^-31 of itself,
    // plus the float's own rounding.
    for (size_t i = 0; i < original.numFrames(); ++i)
    {
        ASSERT_NEAR (samples[2 * i], original.left[i], 1e-7) << i;
        ASSERT_NEAR (samples[2 * i + 1], original.right[i], 1e-7) << i;
    }
    // libsndfile gives back every bit.
    const auto back = readAudioFile (path);
    EXPECT_EQ (back.left, original.left);
    EXPECT_EQ (back.right, original.right);
}
TEST_F (AudioFiles, DigitalSilenceStaysSilentAtSixteenAndTwentyFourBits)
{
    // Silence, then a quarter of a step of signal, then silence again: the silent stretches
    // come back exactly zero, the quiet one keeps its dither (some steps are not zero).
    StereoAudio a;
    a.left.assign (30000, 0.0f);
    a.right.assign (30000, 0.0f);
    for (const auto& [name, bits, step] : { std::tuple { "s.wav", 16, 1.0 / 32768.0 }, { "s.flac", 16, 1.0 / 32768.0 },
                                            { "s.wav", 24, 1.0 / 8388608.0 }, { "s.aiff", 24, 1.0 / 8388608.0 } })
    {
        SCOPED_TRACE (std::string (name) + " " + std::to_string (bits) + "-bit");
        for (size_t i = 10000; i < 20000; ++i)
            a.left[i] = a.right[i] = (float) (0.25 * step);
        const auto path = folder / name;
        write (path, a, bits);
        const auto back = readAudioFile (path);
        ASSERT_EQ (back.numFrames(), a.numFrames());
        size_t nonZeroInSilence = 0, nonZeroInSignal = 0;
        for (size_t i = 0; i < back.numFrames(); ++i)
        {
            const bool silent = back.left[i] == 0.0f && back.right[i] == 0.0f;
            (i >= 10000 && i < 20000 ? nonZeroInSignal : nonZeroInSilence) += silent ? 0 : 1;
        }
        EXPECT_EQ (nonZeroInSilence, 0u);
        EXPECT_GT (nonZeroInSignal, 1000u) << "the quiet stretch keeps its dither";
        fs::remove (path);
    }
}

TEST_F (AudioFiles, LossyQualityFollowsTheCodecsOwnScale)
{
    // The same chord at each end of a codec's scale: the better end gives the bigger file.
    struct Case { const char* name; double worse, better; };
    const auto original = chord();
    for (const Case c : { Case { "q.ogg", 0.0, 10.0 }, Case { "q.opus", 8.0, 256.0 }, Case { "q.mp3", 9.0, 0.0 } })
    {
        SCOPED_TRACE (c.name);
        const auto path = folder / c.name;
        write (path, original, 0, c.worse);
        const auto small = fs::file_size (path);
        write (path, original, 0, c.better);
        const auto large = fs::file_size (path);
        EXPECT_GT (large, small + small / 4) << "worse " << small << " bytes, better " << large << " bytes";
        EXPECT_EQ (readAudioFile (path).numFrames(), original.numFrames());
        fs::remove (path);
    }
}

TEST_F (AudioFiles, AWriterThatMayNotReplaceKeepsAFileThatAppearedMeanwhile)
{
    const auto path = folder / "taken.wav";
    const auto audio = chord();
    for (const bool replace : { false, true })
    {
        SCOPED_TRACE (replace ? "replace" : "keep");
        std::ofstream (path) << "someone else's";
        AudioFileWriter writer (path, 48000.0, outputFormatFor (path, 0), replace);
        writer.write (audio.left.data(), audio.right.data(), 4800);
        if (replace)
        {
            writer.commit();
            EXPECT_EQ (readAudioFile (path).numFrames(), 4800u);
        }
        else
        {
            EXPECT_THROW (writer.commit(), ToolError);
            std::ifstream in (path);
            std::string text;
            std::getline (in, text);
            EXPECT_EQ (text, "someone else's");
        }
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator (folder))
        files += entry.path().filename() == "taken.wav" ? 0u : 1u;
    EXPECT_EQ (files, 0u) << "no temporary file left";
}

TEST_F (AudioFiles, AHeaderThatCannotBeWrittenLeavesNoDescriptorAndNoFile)
{
    // In a child, so the limit on file size binds nobody else: files may not grow past 16
    // bytes, so the float WAV's 58-byte header fails inside the writer's constructor.
    const auto path = folder / "big.wav";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        struct rlimit limit { 16, 16 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        auto openDescriptors = [] { return std::distance (fs::directory_iterator ("/proc/self/fd"), fs::directory_iterator()); };
        const auto before = openDescriptors();
        bool threw = false;
        try
        {
            AudioFileWriter writer (path, 48000.0, outputFormatFor (path, 32), false);
        }
        catch (const ToolError&)
        {
            threw = true;
        }
        const bool clean = fs::is_empty (path.parent_path());
        ::_exit ((threw ? 0 : 1) | (openDescriptors() == before ? 0 : 2) | (clean ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    const int result = WEXITSTATUS (status);
    EXPECT_EQ (result & 1, 0) << "the constructor did not fail";
    EXPECT_EQ (result & 2, 0) << "a descriptor was left open";
    EXPECT_EQ (result & 4, 0) << "a file was left in the folder";
}
} // namespace
