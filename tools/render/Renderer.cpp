#include "Renderer.h"

#include "Analysis.h"
#include "AudioFiles.h"
#include "RenderBackend.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace velunara
{
namespace
{
std::string formatLevels (const char* name, const LevelMeter::Levels& l)
{
    auto db = [] (double x) { return x > 0.0 ? 20.0 * std::log10 (x) : -INFINITY; };
    char line[200];
    std::snprintf (line, sizeof (line), "  %-5s peak %.6f (%.2f dBFS)  RMS %.6f (%.2f dBFS)  DC %+.6f\n",
                   name, l.peak, db (l.peak), l.rms, db (l.rms), l.dc);
    return line;
}
} // namespace

std::pair<int64_t, double> renderedFrames (const RenderSettings& settings, const RenderSource& source)
{
    auto withTail = [&] (int64_t frames, double rate)
    {
        return std::pair { frames + (int64_t) std::llround (settings.tailSeconds * rate), rate };
    };
    if (source.impulse)
        return withTail (1, source.impulseRate);
    try
    {
        const AudioFileReader reader (source.file);
        return withTail (reader.numFrames(), reader.sampleRate());
    }
    catch (const ToolError&)
    {
        return { 0, 48000.0 };
    }
}

double renderedSeconds (const RenderSettings& settings, const RenderSource& source)
{
    const auto [frames, rate] = renderedFrames (settings, source);
    return (double) frames / rate;
}

namespace
{
/** Creates the run's output folder once, whichever worker gets there first. */
void createOutputFolder (const std::filesystem::path& folder)
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard (lock);
    std::error_code ec;
    if (! std::filesystem::is_directory (folder, ec) && ! std::filesystem::create_directories (folder, ec))
        throw ToolError ("cannot create output folder '" + folder.string() + "'" + (ec ? ": " + ec.message() : ""));
}
} // namespace

std::string renderOne (const RenderSettings& settings, const RenderSource& source, const std::filesystem::path& output,
                       RenderBackend& backend, std::atomic<int64_t>& progress)
{
    std::unique_ptr<AudioFileReader> reader;
    double rate = source.impulseRate;
    int64_t inputFrames = 1;
    if (! source.impulse)
    {
        reader = std::make_unique<AudioFileReader> (source.file);
        rate = reader->sampleRate();
        inputFrames = reader->numFrames();
    }

    if (! settings.outputFolder.empty())
        createOutputFolder (settings.outputFolder);
    checkOutputPath (output, source.impulse ? nullptr : &source.file);
    const auto format = outputFormatFor (output, settings.bits, settings.quality);
    const auto total = inputFrames + (int64_t) std::llround (settings.tailSeconds * rate);

    AudioFileWriter writer (output, rate, format, settings.overwrite);
    backend.prepare (rate, settings.values);
    AutomationPlayer automation (settings.automation, rate, settings.values);

    LevelMeter levels;
    TailMeter tail (rate);
    std::unique_ptr<DecayAnalyser> decay;
    if (settings.report && source.impulse)
        decay = std::make_unique<DecayAnalyser> (rate, total);
    std::unique_ptr<Spectrogram> spectrogram;
    if (! settings.spectrogram.empty())
        spectrogram = std::make_unique<Spectrogram> (rate, total, output.filename().string());

    std::vector<float> left ((size_t) settings.blockSize), right ((size_t) settings.blockSize);
    for (int64_t position = 0; position < total;)
    {
        // A block ends early where a breakpoint falls, so each lands on its own sample.
        const int n = (int) std::min<int64_t> ({ (int64_t) settings.blockSize, total - position,
                                                 automation.nextBreakpoint (position) - position });
        automation.apply (position, backend);

        int got = 0;
        if (reader != nullptr && position < inputFrames)
            got = reader->read (left.data(), right.data(), (int) std::min<int64_t> (n, inputFrames - position));
        std::fill (left.begin() + got, left.begin() + n, 0.0f);
        std::fill (right.begin() + got, right.begin() + n, 0.0f);
        if (source.impulse && position == 0)
            left[0] = right[0] = 1.0f;

        backend.process (left.data(), right.data(), n);
        writer.write (left.data(), right.data(), n);

        if (settings.report)
        {
            levels.add (left.data(), right.data(), n);
            tail.add (left.data(), right.data(), n);
        }
        if (decay != nullptr)
        {
            // The decay is the reverb's own: the direct sound (the impulse through dry, all in
            // the first sample, where the wet path is still silent) would otherwise dominate
            // the first 25 dB of every band and read as a decay many times longer.
            const float directLeft = left[0], directRight = right[0];
            if (source.impulse && position == 0)
                left[0] = right[0] = 0.0f;
            decay->add (left.data(), right.data(), n);
            left[0] = directLeft;
            right[0] = directRight;
        }
        if (spectrogram != nullptr)
            spectrogram->add (left.data(), right.data(), n);

        position += n;
        progress += (int64_t) std::llround (n * 1.0e6 / rate);
    }

    if (spectrogram != nullptr)
        spectrogram->writePng (settings.spectrogram);
    writer.commit();

    if (! settings.report)
        return {};

    char heading[400];
    std::snprintf (heading, sizeof (heading), "%s: %.3f s at %g Hz, %s\n", output.string().c_str(),
                   (double) total / rate, rate, format.description.c_str());
    std::string report = heading;
    report += formatLevels ("left", levels.levels (0));
    report += formatLevels ("right", levels.levels (1));
    {
        // A tail still within 60 dB at the file's end was cut off: its length is only a lower bound.
        char line[200];
        if (tail.endsWithin (60.0))
            std::snprintf (line, sizeof (line), "  tail  at least %.2f s, cut off by --tail before it fell 60 dB below the loudest 10 ms\n",
                           tail.secondsAfter (inputFrames, 60.0));
        else
            std::snprintf (line, sizeof (line), "  tail  %.2f s after the input ends until 60 dB below the loudest 10 ms\n",
                           tail.secondsAfter (inputFrames, 60.0));
        report += line;
    }
    if (decay != nullptr)
    {
        for (size_t band = 0; band <= DecayAnalyser::broadband; ++band)
        {
            char name[32];
            if (band == DecayAnalyser::broadband)
                std::snprintf (name, sizeof (name), "broadband");
            else
                std::snprintf (name, sizeof (name), "%g Hz", DecayAnalyser::bandCentres[band]);
            char line[200];
            const auto t = decay->t60 (band);
            const auto t30 = decay->t30 (band);
            // T30 and T20 more than 10 % apart: a tail that falls in two stages, as it sounds.
            if (t && t30 && std::abs (*t30 - *t) > 0.1 * *t)
                std::snprintf (line, sizeof (line), "  T60 %-9s %.2f s, two-stage: %.2f s over 30 dB (T30)\n", name, *t, *t30);
            else if (t)
                std::snprintf (line, sizeof (line), "  T60 %-9s %.2f s\n", name, *t);
            else
                std::snprintf (line, sizeof (line), "  T60 %-9s not measurable: %s\n", name, decay->whyNotMeasurable (band).c_str());
            report += line;
        }
    }
    return report;
}
} // namespace velunara
