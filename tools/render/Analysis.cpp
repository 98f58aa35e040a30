#include "Analysis.h"

#include "AudioFiles.h"
#include "FontHelper.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace velunara
{
void LevelMeter::add (const float* left, const float* right, int n) noexcept
{
    const float* channels[] = { left, right };
    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double x = channels[c][i];
            peak[c] = std::max (peak[c], std::abs (x));
            sumSquares[c] += x * x;
            sum[c] += x;
        }
    count += n;
}

LevelMeter::Levels LevelMeter::levels (int channel) const noexcept
{
    const auto c = (size_t) channel;
    if (count == 0)
        return {};
    return { peak[c], std::sqrt (sumSquares[c] / (double) count), sum[c] / (double) count };
}

//==============================================================================
TailMeter::TailMeter (double rate) : sampleRate (rate), windowLength (std::max (1, (int) std::lround (rate / 100.0))) {}

void TailMeter::add (const float* left, const float* right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        windowEnergy += (double) left[i] * left[i] + (double) right[i] * right[i];
        if (++inWindow == windowLength)
        {
            windows.push_back ((float) windowEnergy);
            windowEnergy = 0.0;
            inWindow = 0;
        }
    }
}

bool TailMeter::endsWithin (double belowPeakDb) const
{
    if (windows.empty())
        return false;
    const float loudest = *std::max_element (windows.begin(), windows.end());
    return loudest > 0.0f && windows.back() > (float) (loudest * std::pow (10.0, -belowPeakDb / 10.0));
}

double TailMeter::secondsAfter (int64_t frame, double belowPeakDb) const
{
    float loudest = 0.0f;
    for (float w : windows)
        loudest = std::max (loudest, w);
    const auto threshold = (float) (loudest * std::pow (10.0, -belowPeakDb / 10.0));

    for (size_t k = windows.size(); k-- > 0;)
        if (windows[k] > threshold)
            return std::max (0.0, (double) ((int64_t) (k + 1) * windowLength - frame) / sampleRate);
    return 0.0;
}

//==============================================================================
double DecayAnalyser::Biquad::process (double x, int channel) noexcept
{
    const auto c = (size_t) channel;
    const double y = b0 * x + z1[c];
    z1[c] = b1 * x - a1 * y + z2[c];
    z2[c] = b2 * x - a2 * y;
    return y;
}

double DecayAnalyser::midBand (size_t band) noexcept
{
    return 1000.0 * std::pow (10.0, 0.3 * ((double) band - 3.0));
}

DecayAnalyser::DecayAnalyser (double rate, int64_t totalFrames)
    : sampleRate (rate),
      binLength ((int) std::max<int64_t> ({ 1, std::llround (rate / 1000.0), totalFrames / 200000 + 1 }))
{
    // Each band: the fourth-order Butterworth low-pass moved to the octave (band edges a half
    // octave, 10^0.15, either side of mid-band), through the bilinear transform with both
    // edges prewarped, so the digital filter has its 3 dB points exactly on the edges at any
    // rate. Eight poles: four conjugate pairs, each a biquad with a zero at DC and one at
    // Nyquist, scaled to 0 dB at mid-band. Sixth order would meet class 1 in the low bands,
    // but near Nyquist the transform's warping widens a band relative to its centre: at
    // 48 kHz the 8 kHz band would be only 41 dB down two octaves below mid-band (class 1
    // asks 42.5). Eighth order keeps every band inside the limits at 44.1 kHz and above.
    const double halfBand = std::pow (10.0, 0.15);
    for (size_t b = 0; b < bandCentres.size(); ++b)
    {
        const double mid = midBand (b);
        bandUsable[b] = mid * halfBand < 0.45 * rate;
        if (! bandUsable[b])
            continue;

        const double lowEdge = 2.0 * rate * std::tan (M_PI * mid / halfBand / rate);
        const double highEdge = 2.0 * rate * std::tan (M_PI * mid * halfBand / rate);
        const double centre = std::sqrt (lowEdge * highEdge), width = highEdge - lowEdge;
        const double digitalCentre = 2.0 * std::atan (centre / (2.0 * rate));
        const auto e1 = std::polar (1.0, -digitalCentre), e2 = e1 * e1;

        size_t section = 0;
        constexpr int order = (int) sectionsPerBand;
        for (int k = 0; k < order; ++k)
        {
            // The prototype's pole p moves to the two roots of s^2 - p w s + centre^2 = 0.
            const auto p = std::polar (1.0, M_PI * (2.0 * k + order + 1.0) / (2.0 * order));
            const auto half = p * width / 2.0;
            const auto root = std::sqrt (half * half - centre * centre);
            for (const auto s : { half + root, half - root })
            {
                // One pole of each conjugate pair (the upper one) makes a section.
                if (s.imag() <= 0.0 || section == sectionsPerBand)
                    continue;
                const auto z = (2.0 * rate + s) / (2.0 * rate - s);
                Biquad f;
                f.a1 = -2.0 * z.real();
                f.a2 = std::norm (z);
                const double gain = 1.0 / std::abs ((1.0 - e2) / (1.0 + f.a1 * e1 + f.a2 * e2));
                f.b0 = gain;
                f.b1 = 0.0;
                f.b2 = -gain;
                filters[b][section++] = f;
            }
        }
    }
}

double DecayAnalyser::bandGainDb (size_t band, double hz) const
{
    const auto e1 = std::polar (1.0, -2.0 * M_PI * hz / sampleRate), e2 = e1 * e1;
    std::complex<double> h = 1.0;
    for (const auto& f : filters[band])
        h *= (f.b0 + f.b1 * e1 + f.b2 * e2) / (1.0 + f.a1 * e1 + f.a2 * e2);
    return 20.0 * std::log10 (std::abs (h));
}

void DecayAnalyser::add (const float* left, const float* right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double x[] = { left[i], right[i] };
        for (int c = 0; c < 2; ++c)
        {
            binEnergy[broadband] += x[c] * x[c];
            for (size_t b = 0; b < bandCentres.size(); ++b)
            {
                double y = x[c];
                for (auto& section : filters[b])
                    y = section.process (y, c);
                binEnergy[b] += y * y;
            }
        }
        if (++inBin == binLength)
        {
            bins.push_back (binEnergy);
            binEnergy = {};
            inBin = 0;
        }
    }
}

std::string DecayAnalyser::whyNotMeasurable (size_t band) const
{
    if (band < broadband && ! bandUsable[band])
        return "the band is above the sample rate's range";
    return "cut off by --tail before it died away 45 dB; lengthen --tail";
}

std::optional<double> DecayAnalyser::t60 (size_t band) const
{
    if ((band < broadband && ! bandUsable[band]) || bins.size() < 20)
        return std::nullopt;

    // The end of the response must lie well below its loudest part, or cutting it off
    // there bends the integrated curve inside the fitted range.
    double loudest = 0.0, end = 0.0;
    const size_t endBins = std::max<size_t> (1, bins.size() / 50);
    for (size_t k = 0; k < bins.size(); ++k)
    {
        loudest = std::max (loudest, bins[k][band]);
        if (k >= bins.size() - endBins)
            end += bins[k][band] / (double) endBins;
    }
    if (loudest <= 0.0 || end > loudest * std::pow (10.0, -4.5))
        return std::nullopt;

    return fittedT60 (band, -25.0);
}

std::optional<double> DecayAnalyser::t30 (size_t band) const
{
    if (! t60 (band))
        return std::nullopt;
    return fittedT60 (band, -35.0);
}

std::optional<double> DecayAnalyser::fittedT60 (size_t band, double lowestDb) const
{
    std::vector<double> curve (bins.size());
    double remaining = 0.0;
    for (size_t k = bins.size(); k-- > 0;)
        curve[k] = (remaining += bins[k][band]);

    // Least squares over the bins whose level lies between -5 dB and the lowest level.
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
    for (size_t k = 0; k < curve.size(); ++k)
    {
        const double level = 10.0 * std::log10 (std::max (curve[k], 1e-300) / curve[0]);
        if (level > -5.0)
            continue;
        if (level < lowestDb)
            break;
        const double t = ((double) k + 0.5) * binLength / sampleRate;
        n += 1; st += t; sl += level; stt += t * t; stl += t * level;
    }
    if (n < 3)
        return std::nullopt;
    const double slope = (n * stl - st * sl) / (n * stt - st * st);
    if (! (slope < 0.0))
        return std::nullopt;
    return -60.0 / slope;
}

//==============================================================================
namespace
{
constexpr int marginLeft = 70, marginRight = 120, marginTop = 36, marginBottom = 48, panelGap = 28;
constexpr double lowestHz = 20.0, highestHz = 20000.0;
} // namespace

juce::Rectangle<int> Spectrogram::panel (int channel)
{
    const int panelHeight = (height - marginTop - marginBottom - panelGap) / 2;
    return { marginLeft, marginTop + channel * (panelHeight + panelGap), width - marginLeft - marginRight, panelHeight };
}

int Spectrogram::rowOf (double hz, int channel)
{
    const auto area = panel (channel);
    const double position = std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
    return area.getBottom() - 1 - (int) std::floor (position * area.getHeight());
}

juce::Colour Spectrogram::colourOf (float db)
{
    // Dark violet through red and orange to pale yellow: brighter is louder.
    static const juce::Colour stops[] = { juce::Colour (0, 0, 4), juce::Colour (40, 11, 84), juce::Colour (101, 21, 110),
                                          juce::Colour (159, 42, 99), juce::Colour (212, 72, 66), juce::Colour (245, 125, 21),
                                          juce::Colour (250, 193, 39), juce::Colour (252, 255, 164) };
    constexpr int last = (int) std::size (stops) - 1;
    const float position = juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb) * (float) last;
    const int k = std::min ((int) position, last - 1);
    return stops[k].interpolatedWith (stops[k + 1], position - (float) k);
}

Spectrogram::Spectrogram (double rate, int64_t total, std::string name)
    : sampleRate (rate), totalFrames (std::max<int64_t> (total, 1)), title (std::move (name))
{
    // About 10 Hz a bin at any rate.
    fftOrder = 12 + (rate > 50000.0 ? 1 : 0) + (rate > 100000.0 ? 1 : 0) + (rate > 200000.0 ? 1 : 0);
    fftSize = 1 << fftOrder;
    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    columns = panel (0).getWidth();
    rows = panel (0).getHeight();
    hop = (int) std::clamp<int64_t> (totalFrames / (columns * 2), 1, fftSize / 4);
    untilNextFrame = hop;

    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * (float) std::cos (2.0 * M_PI * i / fftSize);
    for (auto& h : history)
        h.assign ((size_t) fftSize, 0.0f);
    scratch.resize ((size_t) fftSize * 2);

    // Each row covers a slice of the logarithmic axis: the bins inside it, or the nearest
    // bin where a row is narrower than a bin.
    const double binHz = sampleRate / fftSize;
    for (int r = 0; r < rows; ++r)
    {
        const double lo = lowestHz * std::pow (highestHz / lowestHz, (double) r / rows);
        const double hi = lowestHz * std::pow (highestHz / lowestHz, (double) (r + 1) / rows);
        const int first = std::min ((int) std::ceil (lo / binHz), fftSize / 2);
        const int lastBin = std::min ((int) std::floor (hi / binHz), fftSize / 2);
        const int nearest = std::min ((int) std::lround (std::sqrt (lo * hi) / binHz), fftSize / 2);
        rowBins.push_back (lastBin >= first ? std::pair { first, lastBin } : std::pair { nearest, nearest });
        rowFrequency.push_back (std::sqrt (lo * hi));
    }
    for (auto& p : power)
        p.assign ((size_t) (columns * rows), 0.0f);
    framesInColumn.assign ((size_t) columns, 0);
}

Spectrogram::~Spectrogram() = default;

void Spectrogram::add (const float* left, const float* right, int n)
{
    for (int i = 0; i < n; ++i)
    {
        history[0][historyWrite] = left[i];
        history[1][historyWrite] = right[i];
        historyWrite = (historyWrite + 1) % (size_t) fftSize;
        ++framesIn;
        if (--untilNextFrame == 0)
        {
            analyseFrame();
            untilNextFrame = hop;
        }
    }
}

void Spectrogram::analyseFrame()
{
    const double centre = (double) framesIn - fftSize / 2.0;
    const int column = (int) std::clamp<double> (std::floor (centre / (double) totalFrames * columns), 0.0, columns - 1.0);
    // A full-scale sine peaks at a quarter of the window's length in its bin.
    const double reference = (fftSize / 4.0) * (fftSize / 4.0);

    for (size_t c = 0; c < 2; ++c)
    {
        for (size_t i = 0; i < (size_t) fftSize; ++i)
            scratch[i] = history[c][(historyWrite + i) % (size_t) fftSize] * window[i];
        std::fill (scratch.begin() + fftSize, scratch.end(), 0.0f);
        fft->performFrequencyOnlyForwardTransform (scratch.data(), true);

        float* out = power[c].data() + (size_t) column * (size_t) rows;
        for (size_t r = 0; r < (size_t) rows; ++r)
        {
            float strongest = 0.0f;
            for (int b = rowBins[r].first; b <= rowBins[r].second; ++b)
                strongest = std::max (strongest, scratch[(size_t) b]);
            out[r] += (float) ((double) strongest * strongest / reference);
        }
    }
    ++framesInColumn[(size_t) column];
}

juce::Image Spectrogram::render()
{
    if (! finished)
    {
        // Half a window of silence after the end, so the last columns get their frames.
        std::vector<float> zeros ((size_t) hop, 0.0f);
        for (int k = 0; k < fftSize / 2; k += hop)
            add (zeros.data(), zeros.data(), hop);
        finished = true;
    }

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (18, 18, 24));

    const juce::Colour text (225, 225, 232);
    g.setFont (veluneFont (15.0f));
    g.setColour (text);
    g.drawText (title, marginLeft, 4, width - marginLeft - marginRight, marginTop - 8, juce::Justification::centredLeft);

    const double seconds = (double) totalFrames / sampleRate;
    for (int c = 0; c < 2; ++c)
    {
        const auto area = panel (c);
        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            std::vector<float> last ((size_t) rows, 0.0f);
            for (int x = 0; x < columns; ++x)
            {
                const auto frames = framesInColumn[(size_t) x];
                const float* column = power[(size_t) c].data() + (size_t) x * (size_t) rows;
                for (int r = 0; r < rows; ++r)
                {
                    if (frames > 0)
                        last[(size_t) r] = column[r] / (float) frames;
                    const float db = 10.0f * std::log10 (std::max (last[(size_t) r], 1e-20f));
                    pixels.setPixelColour (area.getX() + x, area.getBottom() - 1 - r, colourOf (db));
                }
            }
        }

        g.setColour (text.withAlpha (0.6f));
        g.drawRect (area.expanded (1));
        g.setFont (veluneFont (13.0f));
        for (double hz : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        {
            const int y = rowOf (hz, c);
            // Ticks outside the panel: nothing drawn over the measured levels.
            g.setColour (text);
            g.drawHorizontalLine (y, (float) area.getX() - 6.0f, (float) area.getX() - 1.0f);
            const auto label = hz >= 1000.0 ? juce::String (hz / 1000.0) + "k" : juce::String ((int) hz);
            g.drawText (label, 0, y - 8, marginLeft - 10, 16, juce::Justification::centredRight);
        }
        g.setFont (veluneFont (14.0f, juce::Font::bold));
        g.drawText (c == 0 ? "L" : "R", area.getX() + 6, area.getY() + 4, 20, 18, juce::Justification::centredLeft);
        g.setFont (veluneFont (12.0f));
        g.drawText ("Hz", 0, area.getY() - 20, marginLeft - 8, 14, juce::Justification::centredRight);
    }

    // Time: about eight labelled ticks at a round step.
    double step = 0.01;
    for (double s : { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0 })
        if (seconds / s <= 10.0) { step = s; break; }
    const auto lower = panel (1);
    g.setFont (veluneFont (13.0f));
    for (int k = 0; k * step <= seconds + 1e-9; ++k)
    {
        const double t = k * step;
        const int x = lower.getX() + (int) std::lround (t / seconds * (columns - 1));
        g.setColour (text);
        for (int c = 0; c < 2; ++c)
            g.drawVerticalLine (x, (float) panel (c).getBottom() + 1.0f, (float) panel (c).getBottom() + 6.0f);
        g.drawText (juce::String (t, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)), x - 30, lower.getBottom() + 4, 60, 16,
                    juce::Justification::centred);
    }
    g.drawText ("time (s)", lower.getX(), lower.getBottom() + 22, lower.getWidth(), 18, juce::Justification::centred);

    // The legend: the colour scale with its levels.
    const juce::Rectangle<int> bar (width - marginRight + 24, panel (0).getY(), 18, panel (1).getBottom() - panel (0).getY());
    for (int y = 0; y < bar.getHeight(); ++y)
    {
        g.setColour (colourOf (floorDb * (float) y / (float) (bar.getHeight() - 1)));
        g.drawHorizontalLine (bar.getY() + y, (float) bar.getX(), (float) bar.getRight());
    }
    g.setColour (text);
    g.drawRect (bar.expanded (1));
    for (int db = 0; db >= (int) floorDb; db -= 20)
    {
        const int y = bar.getY() + (int) std::lround ((float) db / floorDb * (float) (bar.getHeight() - 1));
        g.drawHorizontalLine (y, (float) bar.getRight(), (float) bar.getRight() + 5.0f);
        g.drawText (juce::String (db), bar.getRight() + 7, y - 8, 40, 16, juce::Justification::centredLeft);
    }
    g.drawText ("dB", bar.getX() - 4, bar.getY() - 22, 40, 16, juce::Justification::centredLeft);
    return image;
}

void Spectrogram::writePng (const std::filesystem::path& png)
{
    const auto image = render();
    juce::MemoryOutputStream encoded;
    if (! juce::PNGImageFormat().writeImageToStream (image, encoded))
        throw ToolError ("cannot encode the picture for '" + png.string() + "'");
    writeFileAtomically (png, encoded.getData(), encoded.getDataSize());
}
} // namespace velunara
