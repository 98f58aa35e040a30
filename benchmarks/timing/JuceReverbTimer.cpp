// Times JUCE's own juce::dsp::Reverb (default parameters) the way velunara-lv2-timer times
// the LV2 reverbs: same input, block size, rate, warm-up and median, on this thread's CPU time.
// Output: "juce::dsp::Reverb<TAB>ns_per_frame<TAB>realtime_x<TAB>output_rms".

#include "FlushDenormals.h"
#include "TimingRun.h"

#include <juce_dsp/juce_dsp.h>

#include <CLI/CLI.hpp>

#include <iostream>

int main (int argc, char** argv)
{
    CLI::App app { "Times juce::dsp::Reverb with the reverb comparison's input, block size and rate." };
    double sampleRate = 48000.0, seconds = 2.0;
    int block = 256, runs = 11;
    bool silence = false;
    app.add_option ("--rate", sampleRate, "sample rate in Hz")->check (CLI::Range (8000.0, 384000.0));
    app.add_option ("--block", block, "block size in frames")->check (CLI::Range (16, 8192));
    app.add_option ("--seconds", seconds, "audio per timed run")->check (CLI::Range (0.1, 600.0));
    app.add_option ("--runs", runs, "timed runs; the median is reported")->check (CLI::Range (1, 1000));
    app.add_flag ("--silence", silence, "feed digital silence instead of noise");
    CLI11_PARSE (app, argc, argv);

    juce::dsp::Reverb reverb;
    reverb.prepare ({ sampleRate, (juce::uint32) block, 2 });
    reverb.reset();

    const velunara::timing::SourceAudio source (block, silence);
    std::vector<std::vector<float>> buffers (2, std::vector<float> ((size_t) block));
    velunara::ScopedFlushDenormals flush;

    auto processBlock = [&] (long index)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n (source.block (c, index, block), block, buffers[(size_t) c].begin());
        float* channels[] = { buffers[0].data(), buffers[1].data() };
        juce::dsp::AudioBlock<float> audio (channels, 2, (size_t) block);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    const double ns = velunara::timing::medianNsPerFrame (processBlock, sampleRate, block, seconds, runs);
    std::cout << "juce::dsp::Reverb\t" << ns << '\t' << 1e9 / (ns * sampleRate) << '\t'
              << velunara::timing::rms (buffers) << std::endl;
    return 0;
}
