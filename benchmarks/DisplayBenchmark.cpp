// Cost of the living display with the framework's software renderer: a full paint, a repaint
// of all three animated regions at scale 1 and 2 for each visual quality, the tick itself, and
// the display's duty cycle: the message thread's work per second of wall time (every tick of
// that second and the painting of what each tick asked to repaint), with music and in silence.

#include "VeluneEditor.h"
#include "Velune.h"

#include <benchmark/benchmark.h>

#include <cmath>

/** The benchmark's way into the surface's tick (the tests have one of their own). */
struct VeluneSurfaceInspector
{
    static VeluneSurface& surface (VeluneEditor& e) { return e.surface; }
    static void tick (VeluneSurface& s) { s.advanceAnimation(); }
};

namespace
{
/** Notes the regions the surface asks to have repainted, as a window would collect them. */
struct RepaintRecorder : juce::CachedComponentImage
{
    juce::RectangleList<int> regions;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { regions.add (0, 0, 800, 440); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { regions.add (area); return false; }
    void releaseResources() override {}
};

int ticksPerSecond (int quality) { return quality == 3 ? 60 : quality == 2 ? 30 : 15; }

struct LiveEditor
{
    juce::ScopedJuceInitialiser_GUI framework;
    Velune processor;
    std::unique_ptr<VeluneEditor> editor;
    VeluneSurface* surface = nullptr;
    juce::AudioBuffer<float> block { 2, 1600 };
    juce::MidiBuffer midi;
    int position = 0;
    bool music = true;

    explicit LiveEditor (int quality, bool withMusic = true) : music (withMusic)
    {
        processor.prepareToPlay (48000.0, 1600);
        for (const auto& [id, value] : { std::pair<const char*, float> { "shimmer", 1.0f }, { "harmony", 0.6f },
                                         { "velune", 0.7f }, { "evolution", 0.7f }, { "depth", 0.6f } })
        {
            auto* p = processor.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }
        editor.reset (dynamic_cast<VeluneEditor*> (processor.createEditor()));
        surface = &VeluneSurfaceInspector::surface (*editor);
        surface->stopTimer();
        surface->setVisualQuality (quality);
        surface->stopTimer();
        processor.analysisEnabled = true;   // as it is while the display is on screen
        for (int i = 0; i < 60; ++i)
            step();
    }

    /** Plays samples through the plug-in: music (a chord with a moving bass), or silence. */
    void play (int samples)
    {
        block.setSize (2, samples, false, false, true);
        for (int i = 0; i < samples; ++i, ++position)
        {
            const double t = position / 48000.0;
            const auto s = music ? (float) (0.2 * std::sin (2 * M_PI * 110.0 * t) + 0.1 * std::sin (2 * M_PI * 440.0 * t)
                                            + 0.05 * std::sin (2 * M_PI * 3520.0 * t))
                                 : 0.0f;
            block.setSample (0, i, s);
            block.setSample (1, i, s);
        }
        processor.processBlock (block, midi);
    }

    /** One tick's worth of audio through the plug-in, then the tick. */
    void step()
    {
        play (1600);
        VeluneSurfaceInspector::tick (*surface);
    }
};

void paintRegions (benchmark::State& state, bool fullCanvas)
{
    const int quality = (int) state.range (0);
    const float scale = (float) state.range (1);
    LiveEditor live (quality);
    juce::Image image (juce::Image::ARGB, (int) (800 * scale), (int) (440 * scale), true, juce::SoftwareImageType());

    juce::RectangleList<int> regions;
    if (fullCanvas)
        regions.add (0, 0, 800, 440);
    else
    {
        regions.add (105, 58, 408, 275);
        regions.add (623, 279, 164, 54);
        regions.add (215, 354, 340, 57);
    }

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (regions);
        live.surface->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    state.counters["ms"] = benchmark::Counter ((double) state.iterations() * 1e-3,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** One second of the display at a quality and scale: every tick, and the painting each asks for. */
void DutyCycle (benchmark::State& state)
{
    const int quality = (int) state.range (0);
    const float scale = (float) state.range (1);
    LiveEditor live (quality, state.range (2) != 0);
    // Long enough for meters, bands and energies to come to rest in silence.
    for (int i = 0; i < 300; ++i)
        live.step();

    auto* recorder = new RepaintRecorder();
    live.surface->setCachedComponentImage (recorder);   // the surface owns it
    juce::Image image (juce::Image::ARGB, (int) (800 * scale), (int) (440 * scale), true, juce::SoftwareImageType());
    const int ticks = ticksPerSecond (quality);
    const int samplesPerTick = 48000 / ticks;
    double pixels = 0.0;

    for (auto _ : state)
    {
        for (int t = 0; t < ticks; ++t)
        {
            state.PauseTiming();
            live.play (samplesPerTick);
            recorder->regions.clear();
            state.ResumeTiming();

            VeluneSurfaceInspector::tick (*live.surface);
            if (! recorder->regions.isEmpty())
            {
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.reduceClipRegion (recorder->regions);
                live.surface->paintEntireComponent (g, true);
                for (const auto& r : recorder->regions)
                    pixels += (double) r.getWidth() * (double) r.getHeight() * (double) (scale * scale);
            }
        }
    }
    // Seconds of work per second of wall time, as a percentage of one core.
    state.counters["core%"] = benchmark::Counter ((double) state.iterations() * 0.01,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["kpx/s"] = benchmark::Counter (pixels * 1e-3 / (double) state.iterations());
    live.surface->setCachedComponentImage (nullptr);
}

void FullPaint (benchmark::State& state) { paintRegions (state, true); }
void TickRepaint (benchmark::State& state) { paintRegions (state, false); }

void Tick (benchmark::State& state)
{
    LiveEditor live ((int) state.range (0));
    // Each iteration drains one tick's audio (1600 samples) and runs the transform.
    for (auto _ : state)
    {
        state.PauseTiming();
        live.processor.processBlock (live.block, live.midi);
        state.ResumeTiming();
        VeluneSurfaceInspector::tick (*live.surface);
    }
    state.counters["ms"] = benchmark::Counter ((double) state.iterations() * 1e-3,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Arguments: visual quality (1 Eco, 2 Standard, 3 Ultra, 4 Off), scale.
BENCHMARK (FullPaint)->ArgsProduct ({ { 1, 2, 3, 4 }, { 1, 2 } })->Unit (benchmark::kMillisecond);
BENCHMARK (TickRepaint)->ArgsProduct ({ { 1, 2, 3, 4 }, { 1, 2 } })->Unit (benchmark::kMillisecond);
BENCHMARK (Tick)->Arg (2)->Arg (4)->Unit (benchmark::kMicrosecond);
// Arguments: visual quality, scale, music (1) or silence (0).
BENCHMARK (DutyCycle)->ArgsProduct ({ { 1, 2, 3, 4 }, { 1, 2 }, { 1, 0 } })->Unit (benchmark::kMillisecond);
