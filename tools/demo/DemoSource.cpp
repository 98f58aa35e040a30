// velunara-demo-source: synthesises the dry material of the demo (a soft chord, then a pluck).

#include "AudioFiles.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <iostream>

namespace
{
using namespace velunara;

/** Adds a decaying tone with a few soft harmonics, panned slightly. */
void addNote (StereoAudio& audio, double start, double length, double frequency,
              float gain, double attack, double release, float pan)
{
    const double fs = audio.sampleRate;
    const auto first = (size_t) (start * fs);
    const auto count = (size_t) (length * fs);
    for (size_t n = 0; n < count && first + n < audio.numFrames(); ++n)
    {
        const double t = (double) n / fs;
        const double env = std::min (1.0, t / attack) * std::exp (-t / release);
        const double w = 2.0 * M_PI * frequency * t;
        const double tone = std::sin (w) + 0.3 * std::sin (2.0 * w) + 0.12 * std::sin (3.0 * w);
        const auto s = (float) (env * tone) * gain;
        audio.left[first + n] += s * (1.0f - pan);
        audio.right[first + n] += s * (1.0f + pan);
    }
}
} // namespace

int main (int argc, char** argv)
{
    CLI::App app { "Writes the dry demo material: a soft chord, then a pluck.", "velunara-demo-source" };
    std::string outputName;
    double rate = 48000.0;
    app.add_option ("output", outputName, "OUTPUT.wav")->required();
    app.add_option ("--rate", rate, "Sample rate in Hz (default 48000)");
    CLI11_PARSE (app, argc, argv);

    try
    {
        if (! (rate >= 8000.0 && rate <= 384000.0))
            throw ToolError ("--rate must be between 8000 and 384000 Hz");
        checkOutputPath (outputName, nullptr);

        StereoAudio audio;
        audio.sampleRate = rate;
        audio.left.assign ((size_t) (4.0 * rate), 0.0f);
        audio.right.assign (audio.left.size(), 0.0f);

        // A soft A minor add9 chord, then a bright pluck on E5.
        const double chord[] = { 220.0, 261.63, 329.63, 493.88 };
        for (size_t i = 0; i < 4; ++i)
            addNote (audio, 0.0, 2.0, chord[i], 0.09f, 0.04, 0.7, (float) i * 0.1f - 0.15f);
        addNote (audio, 2.2, 1.5, 659.26, 0.22f, 0.002, 0.18, 0.1f);

        writeWavAtomically (outputName, audio);
    }
    catch (const std::exception& e)
    {
        std::cerr << "velunara-demo-source: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
