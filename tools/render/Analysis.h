#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace juce::dsp
{
class FFT;
}

namespace velunara
{
/** Peak, RMS and DC of each channel of a stream of stereo blocks. */
class LevelMeter
{
public:
    void add (const float* left, const float* right, int n) noexcept;

    struct Levels { double peak = 0.0, rms = 0.0, dc = 0.0; };
    /** Channel 0 is left, 1 right. */
    Levels levels (int channel) const noexcept;

private:
    std::array<double, 2> peak {}, sumSquares {}, sum {};
    int64_t count = 0;
};

/**
    How long a stream rings on: its level in 10 ms windows, and when it last lies within a
    distance of its loudest window. Memory grows by one number per 10 ms.
*/
class TailMeter
{
public:
    explicit TailMeter (double sampleRate);

    void add (const float* left, const float* right, int n);

    /** Seconds from a frame to the end of the last window less than belowPeakDb under the loudest one (0 if none is later). */
    double secondsAfter (int64_t frame, double belowPeakDb) const;

    /** Whether the stream's last window still lies less than belowPeakDb under the loudest: the end cut the tail off. */
    bool endsWithin (double belowPeakDb) const;

private:
    double sampleRate;
    int windowLength, inWindow = 0;
    double windowEnergy = 0.0;
    std::vector<float> windows;
};

/**
    The decay time of an impulse response, broadband and per octave band (125 Hz to 8 kHz):
    the energy in bins of 1 ms (longer for responses over 200 s, so that there are never
    more than 200000), integrated backwards (Schroeder), with a line fitted to the curve
    between -5 and -25 dB and extended to -60 dB (T20). The octave filters meet IEC 61260-1
    class 1: eighth-order Butterworth band-passes designed at the response's rate.
*/
class DecayAnalyser
{
public:
    /** For a response of at most this many frames. */
    DecayAnalyser (double sampleRate, int64_t totalFrames);

    void add (const float* left, const float* right, int n);

    static constexpr std::array<double, 7> bandCentres { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
    static constexpr size_t broadband = bandCentres.size();

    /** T60 in seconds for a band (index into bandCentres, or broadband), or nothing when the response does not show it. */
    std::optional<double> t60 (size_t band) const;

    /** The same fitted between -5 and -35 dB (T30), where t60() gives a figure and the curve reaches -35 dB; a T30 unlike the T20 shows a decay of two slopes. */
    std::optional<double> t30 (size_t band) const;

    /** Why t60() gives nothing for a band. */
    std::string whyNotMeasurable (size_t band) const;

    /** A band's exact mid-band frequency (base ten, as IEC 61260-1 gives it: 1000 Hz times 10^(3k/10)). */
    static double midBand (size_t band) noexcept;

    /** The gain in dB of a band's filter at a frequency (0 at mid-band). */
    double bandGainDb (size_t band, double hz) const;

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        std::array<double, 2> z1 {}, z2 {};
        double process (double x, int channel) noexcept;
    };

    /** T60 from a line fitted to the integrated curve between -5 dB and lowestDb. */
    std::optional<double> fittedT60 (size_t band, double lowestDb) const;

    double sampleRate;
    int binLength;
    int inBin = 0;
    static constexpr size_t sectionsPerBand = 4;
    std::array<std::array<Biquad, sectionsPerBand>, bandCentres.size()> filters;
    std::array<bool, bandCentres.size()> bandUsable {};
    std::array<double, broadband + 1> binEnergy {};
    std::vector<std::array<double, broadband + 1>> bins;
};

/**
    A picture of a stereo stream's spectrum over time: one panel per channel, a logarithmic
    frequency axis from 20 Hz to 20 kHz, time in seconds, level in dB relative to a full-scale
    sine on a colour scale with its legend. Memory does not grow with the stream's length.
*/
class Spectrogram
{
public:
    /** For a stream of this many frames in all (the columns share it out). */
    Spectrogram (double sampleRate, int64_t totalFrames, std::string title);
    ~Spectrogram();

    void add (const float* left, const float* right, int n);

    /** Draws the picture (after the last block). */
    juce::Image render();

    /** Renders and writes a PNG through a temporary file renamed when complete. Throws ToolError. */
    void writePng (const std::filesystem::path& png);

    static constexpr int width = 1200, height = 640;
    static constexpr float floorDb = -120.0f;

    /** The area of a channel's panel in the picture. */
    static juce::Rectangle<int> panel (int channel);
    /** The picture row of a frequency in a channel's panel. */
    static int rowOf (double hz, int channel);
    /** The colour of a level in dB (floorDb to 0). */
    static juce::Colour colourOf (float db);

private:
    double sampleRate;
    int64_t totalFrames;
    std::string title;
    int fftOrder, fftSize, hop;
    std::unique_ptr<juce::dsp::FFT> fft;
    int64_t framesIn = 0;
    int untilNextFrame;
    std::vector<float> window;
    std::array<std::vector<float>, 2> history;
    size_t historyWrite = 0;
    std::vector<float> scratch;
    std::vector<std::pair<int, int>> rowBins;
    std::vector<double> rowFrequency;
    int columns, rows;
    std::array<std::vector<float>, 2> power;
    std::vector<int> framesInColumn;
    bool finished = false;

    void analyseFrame();
};
} // namespace velunara
