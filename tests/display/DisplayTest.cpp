// The living display: the tick's arithmetic as tables of cases, and what painting shows,
// probed on rendered images and on what the renderer is asked to draw.

#include "EditorFixture.h"
#include "FontHelper.h"

#include <gtest/gtest.h>

namespace
{
using namespace velunara;
using namespace velunara::testing;
using I = VeluneSurfaceInspector;

/** Queues samples on the processor's analysis feed, as the audio thread does. */
void feed (Velune& p, const std::vector<float>& samples, float peak = -1.0f)
{
    int s1, n1, s2, n2;
    p.analysisFifo.prepareToWrite ((int) samples.size(), s1, n1, s2, n2);
    for (int j = 0; j < n1; ++j) p.analysisBuffer[(size_t) (s1 + j)] = samples[(size_t) j];
    for (int j = 0; j < n2; ++j) p.analysisBuffer[(size_t) (s2 + j)] = samples[(size_t) (n1 + j)];
    p.analysisFifo.finishedWrite (n1 + n2);
    if (peak >= 0.0f)
    {
        p.outputPeakLeft = peak;
        p.outputPeakRight = peak;
    }
}

std::vector<float> binSine (int bin, float amplitude, double rate = 48000.0)
{
    std::vector<float> s (1024);
    const double f = bin * rate / 1024.0;
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * (float) std::sin (2.0 * M_PI * f * (double) i / rate);
    return s;
}

/** Band levels after one tick on a 1024-sample sine centred on a bin, from silent bands. */
std::array<float, 64> bandsForBin (OpenEditor& open, int bin, float amplitude = 1.0f)
{
    auto& s = open.surface();
    I::spectrumBands (s).fill (0.0f);
    feed (open.processor, binSine (bin, amplitude));
    I::tick (s);
    return I::spectrumBands (s);
}

TEST (DisplayTick, IntakeKeepsTheNewest1024SamplesInOrder)
{
    OpenEditor open;
    std::vector<float> samples (3000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) i;
    feed (open.processor, samples);
    I::tick (open.surface());

    EXPECT_EQ (I::analysisWritePos (open.surface()), 952);
    EXPECT_EQ (open.processor.analysisFifo.getNumReady(), 0);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (I::analysisRing (open.surface())[(size_t) ((952 + i) % 1024)], (float) (3000 - 1024 + i)) << i;
}

TEST (DisplayTick, MetersAndOutputLevel)
{
    OpenEditor open;
    auto& s = open.surface();
    struct Step { bool withSamples; float peak, meter, level; };
    const Step steps[] = {
        { true, 0.6f, 0.6f, 0.18f },                                // rise at once; level eases 18 % toward 1.0
        { true, 0.6f, 0.6f, 0.18f + 0.82f * 0.18f },
        { false, 0.9f, 0.6f * 0.84f, (0.18f + 0.82f * 0.18f) * 0.82f },   // no samples: peaks count as 0
        { true, 0.1f, 0.6f * 0.84f * 0.84f, (0.18f + 0.82f * 0.18f) * 0.82f + (0.2f - (0.18f + 0.82f * 0.18f) * 0.82f) * 0.18f },
    };
    for (const auto& step : steps)
    {
        open.processor.outputPeakLeft = step.peak;
        open.processor.outputPeakRight = step.peak * 0.5f;
        if (step.withSamples)
            feed (open.processor, std::vector<float> (64, 0.0f));
        I::tick (s);
        EXPECT_NEAR (I::meterLeft (s), step.meter, 1e-6f);
        EXPECT_NEAR (I::outputLevel (s), step.level, 1e-6f);
    }
    EXPECT_NEAR (I::meterRight (s), 0.3f * 0.84f * 0.84f, 1e-6f);
}

TEST (DisplayTick, BandsReadTheirBinsAt48kHz)
{
    OpenEditor open;
    // A bin-centred sine lights exactly the bands whose range holds its bin (about 1.0); a band
    // holding only the neighbouring bin reads the window's -6 dB leakage.
    struct Case { int band, firstBin, lastBin; };
    for (const Case c : { Case { 0, 1, 1 }, Case { 5, 1, 1 }, Case { 15, 3, 4 }, Case { 42, 45, 49 }, Case { 63, 311, 341 } })
    {
        EXPECT_NEAR (bandsForBin (open, c.firstBin)[(size_t) c.band], 1.0f, 0.01f) << "band " << c.band << " bin " << c.firstBin;
        EXPECT_NEAR (bandsForBin (open, c.lastBin)[(size_t) c.band], 1.0f, 0.01f) << "band " << c.band << " bin " << c.lastBin;
        if (c.firstBin > 1)
        {
            EXPECT_LT (bandsForBin (open, c.firstBin - 1)[(size_t) c.band], 0.95f) << "band " << c.band << " reads below its range";
        }
        EXPECT_LT (bandsForBin (open, c.lastBin + 1)[(size_t) c.band], 0.95f) << "band " << c.band << " reads beyond its range";
    }

    for (int band = 0; band <= 5; ++band)
        EXPECT_NEAR (bandsForBin (open, 1)[(size_t) band], 1.0f, 0.01f) << band;

    // -72 dB is the floor of the scale.
    EXPECT_NEAR (bandsForBin (open, 100)[50], 1.0f, 0.01f);
    EXPECT_NEAR (bandsForBin (open, 100, std::pow (10.0f, -72.0f / 20.0f))[50], 0.0f, 0.01f);
}

TEST (DisplayTick, BandsAndEnergiesRiseAndFallByTheirFactors)
{
    OpenEditor open;
    auto& s = open.surface();

    // No new samples: every band falls by 0.8 a tick, and the energies follow their means.
    I::spectrumBands (s).fill (1.0f);
    I::tick (s);
    EXPECT_FLOAT_EQ (I::spectrumBands (s)[10], 0.8f);

    struct Energy { const char* name; float& (*member) (VeluneSurface&); float rise, fall; };
    for (const Energy e : { Energy { "bass", I::bassEnergy, 0.3f, 0.075f }, Energy { "mid", I::midEnergy, 0.25f, 0.062f },
                            Energy { "high", I::highEnergy, 0.24f, 0.08f } })
    {
        EXPECT_NEAR (e.member (s), 0.8f * e.rise, 1e-6f) << e.name << " rising";
        e.member (s) = 1.0f;
    }
    I::spectrumBands (s).fill (0.0f);
    I::activity (s) = 0.0f;
    I::tick (s);
    for (const Energy e : { Energy { "bass", I::bassEnergy, 0.3f, 0.075f }, Energy { "mid", I::midEnergy, 0.25f, 0.062f },
                            Energy { "high", I::highEnergy, 0.24f, 0.08f } })
        EXPECT_NEAR (e.member (s), 1.0f - e.fall, 1e-6f) << e.name << " falling";
    // Activity follows the largest new energy.
    EXPECT_NEAR (I::activity (s), (1.0f - 0.062f) * 0.2f, 1e-6f);
    I::activity (s) = 1.0f;
    I::bassEnergy (s) = I::midEnergy (s) = I::highEnergy (s) = 0.0f;
    I::tick (s);
    EXPECT_NEAR (I::activity (s), 1.0f - 0.035f, 1e-6f);
}

TEST (DisplayTick, FreezeBlendAndPhases)
{
    OpenEditor open;
    auto& s = open.surface();
    setPlain (open.processor.parameters, "freeze", 1.0f);
    for (int i = 0; i < 10; ++i)
        I::tick (s);
    EXPECT_NEAR (I::freezeBlend (s), 1.0f - std::pow (std::exp (-1.0f / 13.5f), 10.0f), 1e-5f);
    EXPECT_NEAR (I::freezeBlend (s), 0.52f, 0.01f);

    // At full speed the phases wrap and stay within 0..2 pi.
    setPlain (open.processor.parameters, "freeze", 0.0f);
    setPlain (open.processor.parameters, "rate", 3.0f);
    setPlain (open.processor.parameters, "evolution", 1.0f);
    I::visualBox (s).setSelectedId (1, juce::sendNotificationSync);   // Eco: the largest steps
    float previous = I::orbitPhase (s);
    bool wrapped = false;
    for (int i = 0; i < 400; ++i)
    {
        I::spectrumBands (s).fill (1.0f);
        I::tick (s);
        for (float phase : { I::rotationPhase (s), I::orbitPhase (s), I::pulsePhase (s) })
            ASSERT_TRUE (phase >= 0.0f && phase <= juce::MathConstants<float>::twoPi) << phase;
        wrapped |= I::orbitPhase (s) < previous;
        previous = I::orbitPhase (s);
    }
    EXPECT_TRUE (wrapped);

    // Off: the phases stand still, the freeze blend still eases (at half speed).
    I::visualBox (s).setSelectedId (4, juce::sendNotificationSync);
    const float rotation = I::rotationPhase (s), orbit = I::orbitPhase (s), pulse = I::pulsePhase (s);
    I::freezeBlend (s) = 0.0f;
    setPlain (open.processor.parameters, "freeze", 1.0f);
    I::tick (s);
    EXPECT_EQ (I::rotationPhase (s), rotation);
    EXPECT_EQ (I::orbitPhase (s), orbit);
    EXPECT_EQ (I::pulsePhase (s), pulse);
    EXPECT_NEAR (I::freezeBlend (s), 1.0f - std::exp (-1.0f / 13.5f), 1e-6f);
}

TEST (DisplayTick, TransformIsSkippedAtOffAndUnderTheGuide)
{
    OpenEditor open;
    auto& s = open.surface();
    struct Case { const char* name; int quality; bool guide; bool analyses; };
    for (const Case c : { Case { "standard", 2, false, true }, Case { "off", 4, false, false }, Case { "guide", 2, true, false } })
    {
        I::visualBox (s).setSelectedId (c.quality, juce::sendNotificationSync);
        s.showGuide (c.guide);
        I::spectrumBands (s).fill (0.5f);
        feed (open.processor, binSine (100, 1.0f));
        I::tick (s);
        if (c.analyses)
            EXPECT_NEAR (I::spectrumBands (s)[50], 1.0f, 0.01f) << c.name;   // band 50 holds bins 94..103
        else
            EXPECT_FLOAT_EQ (I::spectrumBands (s)[50], 0.4f) << c.name;
        EXPECT_EQ (open.processor.analysisFifo.getNumReady(), 0) << c.name << ": the queue is drained anyway";
    }
}

TEST (DisplayTick, PresetChooserIsSyncedOnEveryTick)
{
    OpenEditor open;
    auto& s = open.surface();
    for (const auto& [quality, guide] : { std::pair { 2, false }, std::pair { 4, false }, std::pair { 2, true } })
    {
        I::visualBox (s).setSelectedId (quality, juce::sendNotificationSync);
        s.showGuide (guide);
        setPlain (open.processor.parameters, "decay", 1.8f);   // the defaults are then "Clean Space"
        I::tick (s);
        EXPECT_EQ (I::presetBox (s).getSelectedId(), 2);
        setPlain (open.processor.parameters, "decay", 3.0f);
        I::tick (s);
        EXPECT_EQ (I::presetBox (s).getSelectedId(), 1);
    }
}

//==============================================================================
/** A software renderer that also notes every filled outline and every glyph it is asked to draw. */
struct ProbeContext : juce::LowLevelGraphicsSoftwareRenderer
{
    explicit ProbeContext (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    std::vector<juce::Rectangle<float>> fills;
    std::vector<std::pair<int, juce::Point<float>>> glyphs;

    void fillPath (const juce::Path& path, const juce::AffineTransform& t) override
    {
        fills.push_back (path.getBoundsTransformed (t));
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, t);
    }

   #if JUCE_MAJOR_VERSION >= 8
    void drawGlyphs (juce::Span<const uint16_t> glyphNumbers, juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        for (size_t i = 0; i < glyphNumbers.size(); ++i)
            glyphs.emplace_back ((int) glyphNumbers[i], positions[i].transformedBy (t));
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphNumbers, positions, t);
    }
   #else
    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        glyphs.emplace_back (glyph, juce::Point<float> (t.getTranslationX(), t.getTranslationY()));
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }
   #endif

    /** Glyphs drawn inside an area, in drawing order. */
    std::vector<int> glyphsIn (juce::Rectangle<float> area) const
    {
        std::vector<int> found;
        for (const auto& [glyph, at] : glyphs)
            if (area.contains (at))
                found.push_back (glyph);
        return found;
    }

    /** Ellipses of the given size (the sparkles: 1.3 and 2.5 units). */
    int fillsOfSize (float size) const
    {
        return (int) std::count_if (fills.begin(), fills.end(), [size] (const juce::Rectangle<float>& r)
                                    { return std::abs (r.getWidth() - size) < 0.01f && std::abs (r.getHeight() - size) < 0.01f; });
    }
};

/** The glyphs the renderer is asked for when a text is drawn in a font at a height. */
std::vector<int> glyphsOf (const juce::String& text, float height)
{
    juce::Image scratch (juce::Image::ARGB, 400, 40, true);
    ProbeContext context (scratch);
    juce::Graphics g (context);
    g.setFont (veluneFont (height));
    g.drawSingleLineText (text, 0, 30);
    std::vector<int> glyphs;
    for (const auto& [glyph, at] : context.glyphs)
        glyphs.push_back (glyph);
    return glyphs;
}

struct Painted
{
    juce::Image image { juce::Image::ARGB, 800, 440, true };
    std::unique_ptr<ProbeContext> context;

    /** Paints every layer straight into the probe (the background cache would hide its drawing). */
    explicit Painted (VeluneSurface& s)
    {
        context = std::make_unique<ProbeContext> (image);
        juce::Graphics g (*context);
        I::useBackgroundCache (s) = false;
        s.paint (g);
        I::useBackgroundCache (s) = true;
    }

    juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }
};

/** The surface painted at a scale, optionally clipped to a tick's three regions, with or without the cache. */
juce::Image paintAt (VeluneSurface& s, float scale, bool tickRegions, bool cached)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (800 * scale), juce::roundToInt (440 * scale), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    if (tickRegions)
    {
        juce::RectangleList<int> regions;
        regions.add (105, 58, 408, 275);
        regions.add (623, 279, 164, 54);
        regions.add (215, 354, 340, 57);
        g.reduceClipRegion (regions);
    }
    I::useBackgroundCache (s) = cached;
    s.paint (g);
    I::useBackgroundCache (s) = true;
    return image;
}

TEST (DisplayPaint, BackgroundCacheDrawsExactlyWhatDirectPaintingDraws)
{
    OpenEditor open;
    auto& s = open.surface();
    setPlain (open.processor.parameters, "shimmer", 1.0f);
    I::meterLeft (s) = 0.7f;
    I::meterRight (s) = 1.2f;
    I::spectrumBands (s).fill (0.6f);
    I::activity (s) = 0.5f;

    const juce::Rectangle<int> regions[] = { { 105, 58, 408, 275 }, { 623, 279, 164, 54 }, { 215, 354, 340, 57 } };

    for (const bool guide : { false, true })
    {
        s.showGuide (guide);
        for (const float scale : { 1.0f, 2.0f, 0.8f })
        {
            // The reference: every layer drawn straight onto the whole canvas.
            const auto reference = paintAt (s, scale, false, false);
            for (const bool tickRegions : { false, true })
            {
                const auto cached = paintAt (s, scale, tickRegions, true);
                int differing = 0, outside = 0;
                for (int y = 0; y < reference.getHeight(); ++y)
                    for (int x = 0; x < reference.getWidth(); ++x)
                    {
                        const juce::Point<float> centre (((float) x + 0.5f) / scale, ((float) y + 0.5f) / scale);
                        const bool inRegion = ! tickRegions || std::any_of (std::begin (regions), std::end (regions),
                            [&] (auto r) { return r.toFloat().contains (centre); });
                        // A device pixel that a region's edge crosses (at 0.8) is drawn with the
                        // part the clip covers, which JUCE 8 blends and JUCE 7 takes whole.
                       #if JUCE_MAJOR_VERSION >= 8
                        const juce::Rectangle<float> pixel ((float) x / scale, (float) y / scale, 1.0f / scale, 1.0f / scale);
                        const bool onEdge = tickRegions && std::any_of (std::begin (regions), std::end (regions),
                            [&] (auto r) { return r.toFloat().intersects (pixel) && ! r.toFloat().contains (pixel); });
                       #else
                        const bool onEdge = false;
                       #endif
                        if (inRegion && ! onEdge)
                            differing += reference.getPixelAt (x, y) != cached.getPixelAt (x, y);
                        else if (! inRegion)
                            outside += ! cached.getPixelAt (x, y).isTransparent();
                    }
                EXPECT_EQ (differing, 0) << "scale " << scale << (tickRegions ? ", tick regions" : ", whole canvas")
                                         << (guide ? ", guide open" : "");
                // At 0.8 the regions' edges fall inside device pixels, which the clip keeps.
                if (scale != 0.8f)
                {
                    EXPECT_EQ (outside, 0) << "painted outside the tick's regions at scale " << scale;
                }
            }
        }
    }
}

TEST (DisplayPaint, MetersShowTrackFullBarAndOverloadTip)
{
    OpenEditor open;
    auto& s = open.surface();
    const auto track = juce::Colour (0xff2b213e);

    I::meterLeft (s) = 0.0f;
    I::meterRight (s) = 0.0009f;
    Painted silent (s);
    for (int x : { 645, 700, 765 })
    {
        EXPECT_EQ (silent.at (x, 293).getARGB(), track.getARGB()) << "left at " << x;
        EXPECT_EQ (silent.at (x, 302).getARGB(), track.getARGB()) << "right at " << x;
    }

    I::meterLeft (s) = 1.0f;
    I::meterRight (s) = 1.5f;
    Painted full (s);
    const auto cyanTip = full.at (768, 293), redTip = full.at (768, 302);
    EXPECT_GT (cyanTip.getBlue(), 200);
    EXPECT_GT (cyanTip.getGreen(), cyanTip.getRed()) << "a full-scale bar ends cyan";
    EXPECT_GT (redTip.getRed(), 200);
    EXPECT_LT (redTip.getBlue(), 150) << "above full scale the tip turns red";
    EXPECT_GT (full.at (645, 293).getRed(), full.at (645, 293).getGreen()) << "the bar starts violet";
}

TEST (DisplayPaint, SpectrumSliversAndFullBars)
{
    OpenEditor open;
    auto& s = open.surface();
    I::spectrumBands (s).fill (0.0f);
    Painted silent (s);
    I::spectrumBands (s).fill (1.0f);
    Painted loud (s);

    // Compared with the panel in the gap beside each bar (its gradient barely moves in 3 pixels).
    auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };
    for (int i = 0; i < 64; ++i)
    {
        const int x = (int) (222.0f + 5.1f * (float) i + 1.3f);
        EXPECT_GT (distance (silent.at (x, 400), silent.at (x + 3, 400)), 60) << "band " << i << ": a sliver on the baseline";
        EXPECT_LE (distance (silent.at (x, 398), silent.at (x + 3, 398)), 3) << "band " << i << ": nothing above it";
        EXPECT_NE (loud.at (x, 362), silent.at (x, 362)) << "band " << i << ": a full bar reaches y = 360";
        EXPECT_EQ (loud.at (x, 357), silent.at (x, 357)) << "band " << i << ": and no higher";
    }
    EXPECT_GT (loud.at (223, 380).getBlue(), loud.at (223, 380).getRed()) << "band 0 is cyan";
    EXPECT_GT (loud.at (545, 380).getRed(), loud.at (545, 380).getGreen()) << "band 63 is violet";
}

TEST (DisplayPaint, GuidePaintsOnlyBackgroundFrameEmblemAndHeader)
{
    OpenEditor open;
    auto& s = open.surface();
    Painted closed (s);
    s.showGuide (true);
    Painted guide (s);

    // The header is the same in both.
    EXPECT_EQ (guide.context->glyphsIn ({ 245, 5, 310, 26 }), glyphsOf ("VELUNARA", 23.0f));
    EXPECT_EQ (closed.context->glyphsIn ({ 245, 5, 310, 26 }), glyphsOf ("VELUNARA", 23.0f));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 800; x += 7)
            ASSERT_EQ (guide.at (x, y), closed.at (x, y)) << x << ", " << y;

    // Below the header nothing but the glow: no panels, flower, meters, spectrum or footer text.
    EXPECT_NE (closed.at (309, 190), guide.at (309, 190));
    EXPECT_NE (closed.at (10, 200), guide.at (10, 200)) << "panel border";
    EXPECT_TRUE (guide.context->glyphsIn ({ 0, 50, 800, 390 }).empty());
    for (int y = 60; y < 430; y += 9)
        for (int x = 20; x < 780; x += 11)
        {
            const auto c = guide.at (x, y);
            ASSERT_LE (c.getRed(), 0x28) << x << ", " << y;
            ASSERT_LE (c.getBlue(), 0x37) << x << ", " << y;
        }
}

TEST (DisplayPaint, StatusLineNamesTheState)
{
    OpenEditor open;
    auto& s = open.surface();
    const juce::Rectangle<float> statusArea (405, 65, 99, 14);

    struct Case { const char* name; float freeze, activity; int quality; const char* text; };
    for (const Case c : { Case { "frozen", 1.0f, 0.0f, 2, "FROZEN FIELD" }, Case { "playing", 0.0f, 0.3f, 2, "LIVE SIGNAL" },
                          Case { "quiet", 0.0f, 0.025f, 2, "LIVING / IDLE" }, Case { "off", 0.0f, 0.9f, 4, "LIVING / IDLE" },
                          Case { "frozen and playing", 1.0f, 0.9f, 2, "FROZEN FIELD" } })
    {
        setPlain (open.processor.parameters, "freeze", c.freeze);
        I::activity (s) = c.activity;
        I::visualBox (s).setSelectedId (c.quality, juce::sendNotificationSync);
        Painted p (s);
        const auto expected = glyphsOf (c.text, 9.0f);
        ASSERT_GE (expected.size(), 10u) << "no typeface to draw with";
        EXPECT_EQ (p.context->glyphsIn (statusArea), expected) << c.name;
    }
}

TEST (DisplayPaint, LobesFollowHarmonyAndSparklesFollowQualityAndDrag)
{
    OpenEditor open;
    auto& s = open.surface();

    struct Lobes { float harmony; int lobes; };
    for (const Lobes l : { Lobes { 0.0f, 5 }, Lobes { 0.625f, 7 }, Lobes { 1.0f, 9 }, Lobes { 0.5f, 7 } })
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (open.processor.parameters.getParameter ("harmony"));
        auto range = p->range;
        p->range.interval = 0.0f;   // 0.625 lies between grid points
        *p = l.harmony;
        p->range = range;
        Painted painted (s);
        EXPECT_EQ (I::petalPathLobes (s), l.lobes) << "harmony " << l.harmony;
    }

    auto sparkles = [&] { Painted p (s); return p.context->fillsOfSize (1.3f) + p.context->fillsOfSize (2.5f); };
    setPlain (open.processor.parameters, "shimmer", 0.0f);
    EXPECT_EQ (sparkles(), 0);

    setPlain (open.processor.parameters, "shimmer", 1.0f);
    struct Sparkles { int quality; bool dragging; int count; };
    for (const Sparkles c : { Sparkles { 2, false, 34 }, Sparkles { 1, false, 19 }, Sparkles { 3, false, 55 },
                              Sparkles { 4, false, 34 }, Sparkles { 3, true, 14 } })
    {
        I::visualBox (s).setSelectedId (c.quality, juce::sendNotificationSync);
        I::dragActive (s) = c.dragging;
        EXPECT_EQ (sparkles(), c.count) << "quality " << c.quality << (c.dragging ? " while dragging" : "");
    }
    I::dragActive (s) = false;
}
} // namespace

namespace
{
using namespace velunara::testing;
using I = VeluneSurfaceInspector;

TEST (DisplayRepaint, TicksAskOnlyForWhatChanged)
{
    OpenEditor open;
    auto& s = open.surface();
    auto& recorder = RepaintRecorder::on (s);
    setPlain (open.processor.parameters, "shimmer", 1.0f);

    const juce::Rectangle<int> meterRegion (623, 279, 164, 54), spectrumRegion (215, 354, 340, 57);
    const juce::Rectangle<int> statusArea (405, 65, 99, 14);
    auto asked = [&] (juce::Rectangle<int> region)
    {
        return std::any_of (recorder.regions.begin(), recorder.regions.end(), [region] (auto r) { return r.intersects (region); });
    };

    enum class Audio { none, silence, music };
    struct Case { const char* name; int quality; Audio audio; bool flower, meters; };
    for (const Case c : { Case { "off, no audio", 4, Audio::none, false, false },
                          Case { "off, silence played", 4, Audio::silence, false, false },
                          Case { "standard, silence played", 2, Audio::silence, true, false },
                          Case { "eco, no audio", 1, Audio::none, true, false },
                          Case { "off, music", 4, Audio::music, false, true },
                          Case { "ultra, music", 3, Audio::music, true, true } })
    {
        I::visualBox (s).setSelectedId (c.quality, juce::sendNotificationSync);
        int step = 0;
        auto tick = [&]
        {
            ++step;
            if (c.audio == Audio::music)
                feed (open.processor, binSine (20 + step % 80, 0.2f + 0.1f * (float) (step % 5)), 0.2f + 0.1f * (float) (step % 5));
            else if (c.audio == Audio::silence)
                feed (open.processor, std::vector<float> (1600, 0.0f), 0.0f);
            I::tick (s);
        };
        // Loud first, then long enough for meters, bands and energies to come to rest.
        feed (open.processor, binSine (100, 1.0f), 1.0f);
        for (int i = 0; i < 300; ++i)
            tick();

        recorder.regions.clear();
        for (int i = 0; i < 30; ++i)
            tick();

        EXPECT_EQ (asked (meterRegion) || asked (spectrumRegion), c.meters) << c.name;
        EXPECT_EQ (! recorder.regions.empty(), c.flower || c.meters) << c.name;
        if (! c.meters)
        {
            for (const auto& r : recorder.regions)
                EXPECT_TRUE (I::flowerBox (s).contains (r) || statusArea.contains (r)) << c.name << ": " << r.toString();
        }
    }
    s.setCachedComponentImage (nullptr);
}

TEST (DisplayRepaint, TheFlowerStaysInsideTheSquareATickRepaints)
{
    OpenEditor open;
    auto& s = open.surface();
    const juce::Rectangle<int> statusArea (405, 65, 99, 14);

    struct Case { const char* name; float size, energy, freeze; int quality; };
    for (const Case c : { Case { "largest", 1.0f, 1.0f, 0.0f, 3 }, Case { "largest, half frozen", 1.0f, 1.0f, 0.5f, 3 },
                          Case { "frozen", 1.0f, 1.0f, 1.0f, 2 }, Case { "smallest", 0.0f, 0.0f, 0.0f, 1 },
                          Case { "off", 1.0f, 1.0f, 0.0f, 4 } })
    {
        for (const char* id : { "space", "velune", "depth", "shimmer", "harmony" })
            setPlain (open.processor.parameters, id, c.size);
        I::visualBox (s).setSelectedId (c.quality, juce::sendNotificationSync);
        I::bassEnergy (s) = I::midEnergy (s) = I::highEnergy (s) = I::activity (s) = c.energy;
        I::freezeBlend (s) = c.freeze;
        const auto box = I::flowerBox (s);

        for (const float scale : { 1.0f, 2.0f })
            for (int k = 0; k < 24; ++k)
            {
                // Phases in step and out of step, around the circle.
                I::rotationPhase (s) = std::fmod (0.7f * (float) k, juce::MathConstants<float>::twoPi);
                I::orbitPhase (s) = std::fmod (1.3f * (float) k, juce::MathConstants<float>::twoPi);
                I::pulsePhase (s) = std::fmod (2.1f * (float) k, juce::MathConstants<float>::twoPi);

                juce::Image image (juce::Image::ARGB, (int) (800 * scale), (int) (440 * scale), true);
                {
                    juce::Graphics g (image);
                    g.addTransform (juce::AffineTransform::scale (scale));
                    I::drawFlower (s, g);
                }
                int outside = 0;
                for (int y = 0; y < image.getHeight(); ++y)
                    for (int x = 0; x < image.getWidth(); ++x)
                    {
                        const juce::Point<int> at ((int) ((float) x / scale), (int) ((float) y / scale));
                        if (! box.contains (at) && ! statusArea.contains (at))
                            outside += image.getPixelAt (x, y).getAlpha() != 0;
                    }
                ASSERT_EQ (outside, 0) << c.name << " at scale " << scale << ", phases " << k;
            }
    }
}
} // namespace
