// The painted face of the surface, the Living Velune flower, and the animation tick that
// drains the processor's analysis feed. Message thread only.

#include "VeluneSurface.h"

#include "FontHelper.h"
#include "VelunePalette.h"
#include "ScreenPresence.h"
#include "Velune.h"

#include <cmath>
#include <limits>

namespace
{
using namespace velunara::palette;
const juce::Colour& primaryText = glowWhite;

constexpr float flowerX = 309.0f, flowerY = 190.0f;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

void drawText (juce::Graphics& g, const juce::String& text, juce::Colour colour, float height,
               juce::Rectangle<int> area, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (veluneFont (height));
    g.drawFittedText (text, area, justification, 1);
}

/** Ticks per second of the timer at a visual quality. */
int tickRate (int quality) { return quality == 1 || quality == 4 ? 15 : quality == 3 ? 60 : 30; }

// Asleep, the timer only asks whether the surface is seen again, five times a second. A
// window that comes back is usually painted at once (and that paint wakes the surface),
// but a window system that kept the window's pixels while it was unmapped sends no paint.
constexpr int presenceCheckMs = 200;

/** Ticks per second that the freeze and phase formulas assume; Off keeps Standard's figure. */
float assumedTickRate (int quality) { return quality == 1 ? 15.0f : quality == 3 ? 60.0f : 30.0f; }

/** Nearest integer, halves to the even neighbour. */
int roundHalfEven (float x) { return (int) std::nearbyint (x); }

/** A meter value's bar length on the -60 dB to 0 dB scale, 0..1. */
float meterLevel (float v) { return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (std::max (v, 0.000001f)) + 60.0f) / 60.0f); }

/** Marks a remembered face as unknown, so that the next tick repaints its region. */
template <size_t n>
void forget (std::array<float, n>& face) { face.fill (std::numeric_limits<float>::quiet_NaN()); }

const juce::Rectangle<int> flowerRegion { 105, 58, 408, 275 };
const juce::Rectangle<int> meterRegion { 623, 279, 164, 54 };
const juce::Rectangle<int> spectrumRegion { 215, 354, 340, 57 };
const juce::Rectangle<int> statusArea { 405, 65, 99, 14 };
} // namespace

//==============================================================================
float VeluneSurface::param (std::string_view id) const { return processor.rawValue (id); }

void VeluneSurface::paint (juce::Graphics& g)
{
    // A paint while asleep means the window system shows the surface again (restored,
    // re-shown, re-mapped): tick at once rather than at the sleeping rate, so it wakes now.
    if (! awake && getTimerInterval() != 1000 / tickRate (visualQuality))
        startTimerHz (tickRate (visualQuality));

    // The static layers never overlap the moving ones (flower, status line, meters, spectrum),
    // so drawing them first from a cache gives the same pixels as drawing them in order.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto t = getTransform();
    const bool uniform = t.mat00 == t.mat11 && t.mat01 == 0.0f && t.mat10 == 0.0f;

    const bool cached = useBackgroundCache && uniform && scale > 0.0f;
    if (cached)
    {
        if (backgroundCache.isNull() || scale != backgroundCacheScale || guideVisible != backgroundCacheGuide)
        {
            backgroundCache = juce::Image (juce::Image::ARGB, juce::roundToInt (800.0f * scale),
                                           juce::roundToInt (440.0f * scale), false, juce::SoftwareImageType());
            juce::Graphics cacheGraphics (backgroundCache);
            cacheGraphics.addTransform (juce::AffineTransform::scale (scale));
            paintStaticLayers (cacheGraphics);
            backgroundCacheScale = scale;
            backgroundCacheGuide = guideVisible;
            backdropCache = {};
        }

        auto* layers = &backgroundCache;
        if (! guideVisible)
        {
            // The flower's halo and guide circles change only with its colour and the music's
            // activity, and rest with them: drawn once onto a copy of the static layers, they
            // cost one copy of pixels per paint instead of a large gradient.
            const auto key = flowerBackdropColours();
            if (backdropCache.isNull() || key != backdropKey)
            {
                // Opaque, so that each paint copies its pixels instead of blending them.
                if (backdropCache.isNull())
                    backdropCache = juce::Image (juce::Image::RGB, backgroundCache.getWidth(), backgroundCache.getHeight(),
                                                 false, juce::SoftwareImageType());
                {
                    juce::Graphics copy (backdropCache);
                    copy.drawImageAt (backgroundCache, 0, 0);
                }
                juce::Graphics cacheGraphics (backdropCache);
                cacheGraphics.addTransform (juce::AffineTransform::scale (scale));
                drawFlowerBackdrop (cacheGraphics, key);
                backdropKey = key;
            }
            layers = &backdropCache;
        }

        g.drawImageTransformed (*layers,
                                juce::AffineTransform::scale (800.0f / (float) layers->getWidth(),
                                                              440.0f / (float) layers->getHeight()));
    }
    else
    {
        paintStaticLayers (g);
    }

    if (guideVisible)
        return;

    // A parameter that moved between the tick and this paint leaves the flower on screen
    // different from the one the tick remembered: let the next tick draw it again.
    if (flowerFace() != paintedFlower)
        forget (paintedFlower);

    // Each moving part lies wholly inside the region a tick repaints for it, so clipping to
    // that rectangle changes no pixel; it spares the renderer from cutting every shape
    // against the other regions of a tick's repaint.
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (flowerRegion);
        if (! cached)
            drawFlowerBackdrop (g, flowerBackdropColours());
        drawFlower (g);
    }

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (meterRegion);

        // Output meters on a -60 dB to 0 dB scale.
        const float meters[] = { meterLeft, meterRight };
        for (int c = 0; c < 2; ++c)
        {
            const float v = meters[c];
            const float y = 291.0f + 9.0f * (float) c;
            const float level = meterLevel (v);
            g.setColour (juce::Colour (0xff2b213e));
            g.fillRoundedRectangle (641.0f, y, 130.0f, 4.0f, 2.0f);
            const auto tip = v > 1.0f ? juce::Colour (0xffff756e) : cyan;
            g.setGradientFill (juce::ColourGradient (violet, 641.0f, y, tip, 771.0f, y, false));
            g.fillRoundedRectangle (641.0f, y, 130.0f * level, 4.0f, 2.0f);
        }
    }

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (spectrumRegion);
    for (int i = 0; i < 64; ++i)
    {
        const float h = 40.0f * spectrumBands[(size_t) i];
        g.setColour (cyan.interpolatedWith (violet, (float) i / 63.0f).withAlpha (0.8f));
        g.fillRoundedRectangle (222.0f + 5.1f * (float) i, 400.0f - h, 2.6f, std::max (h, 0.8f), 1.0f);
    }
}

void VeluneSurface::paintStaticLayers (juce::Graphics& g)
{
    g.fillAll (background);

    g.setGradientFill (juce::ColourGradient (backgroundGlow, 400.0f, 185.0f, background, 0.0f, 0.0f, true));
    g.fillRect (getLocalBounds());

    g.setColour (frame);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 12.0f, 1.0f);

    drawLogo (g);

    drawText (g, "T E S S O R Y", primaryText, 10.0f, { 50, 8, 190, 20 }, juce::Justification::centredLeft);
    drawText (g, "Shimmer atmospheres that breathe", secondaryText, 9.0f, { 50, 27, 170, 12 }, juce::Justification::centredLeft);
    drawText (g, "VELUNARA", primaryText, 23.0f, { 245, 5, 310, 26 }, juce::Justification::centred);
    drawText (g, "R E V E R B", cyan, 10.0f, { 245, 31, 310, 14 }, juce::Justification::centred);

    if (guideVisible)
        return;

    for (const auto& area : { juce::Rectangle<float> (10, 53, 92, 280), juce::Rectangle<float> (108, 53, 402, 280),
                              juce::Rectangle<float> (516, 53, 103, 280), juce::Rectangle<float> (625, 53, 165, 280),
                              juce::Rectangle<float> (10, 340, 202, 74), juce::Rectangle<float> (218, 340, 337, 74),
                              juce::Rectangle<float> (561, 340, 229, 74) })
        drawPanel (g, area);

    drawText (g, "LIVING VELUNE", secondaryText, 9.0f, { 118, 65, 120, 12 }, juce::Justification::centredLeft);
    drawText (g, "OUTPUT MIX", primaryText, 10.0f, { 632, 62, 151, 17 }, juce::Justification::centred);
    drawText (g, "OUTPUT", secondaryText, 9.0f, { 637, 310, 137, 14 }, juce::Justification::centred);
    drawText (g, "SPECTRAL FIELD", secondaryText, 9.0f, { 220, 343, 330, 13 }, juce::Justification::centred);
    drawText (g, "TY-001  /  v1.0.0", secondaryText, 9.0f, { 12, 418, 165, 15 }, juce::Justification::centredLeft);
}

void VeluneSurface::drawPanel (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff292039), area.getX(), area.getY(),
                                             juce::Colour (0xff141425), area.getRight(), area.getBottom(), false));
    g.fillRoundedRectangle (area, 12.0f);
    g.setColour (juce::Colour (0xff725397));
    g.drawRoundedRectangle (area, 12.0f, 0.8f);
    g.setColour (juce::Colour (0xffa482e2).withAlpha (0.12f));
    g.drawRoundedRectangle (area.getX() + 2.0f, area.getY() + 2.0f, std::max (area.getWidth() - 4.0f, 0.0f),
                            std::max (area.getHeight() - 4.0f, 0.0f), 10.0f, 1.0f);
}

void VeluneSurface::drawLogo (juce::Graphics& g)
{
    // A fan of four leaves about a common base, above a short ground line.
    juce::Path emblem;
    for (int i = 0; i < 4; ++i)
    {
        juce::Path leaf;
        leaf.startNewSubPath (0.0f, 0.0f);
        leaf.quadraticTo (-12.0f, -13.0f, 0.0f, -24.0f);
        leaf.quadraticTo (12.0f, -13.0f, 0.0f, 0.0f);
        leaf.applyTransform (juce::AffineTransform::rotation (((float) i - 1.5f) * 0.55f).translated (29.0f, 32.0f));
        emblem.addPath (leaf);
    }

    g.setGradientFill (juce::ColourGradient (violet, 15.0f, 10.0f, cyan, 43.0f, 35.0f, false));
    g.strokePath (emblem, juce::PathStrokeType (1.3f));
    g.fillEllipse (26.0f, 4.0f, 6.0f, 6.0f);
    g.drawLine (12.0f, 36.0f, 46.0f, 36.0f, 1.0f);
}

std::array<juce::uint32, 3> VeluneSurface::flowerBackdropColours() const
{
    // The petal colour and activity exactly as drawFlower computes them.
    const bool off = visualQuality == 4;
    const float tone = param ("tone");
    const float high = off ? 0.0f : highEnergy;
    const float act = off ? 0.0f : activity;
    const float tint = juce::jlimit (0.0f, 0.45f, tone * 0.15f + high * 0.25f);
    const auto P = violet.interpolatedWith (cyan, tint).interpolatedWith (cyan, freezeBlend);
    return { P.withAlpha (act * 0.15f + 0.1f).getARGB(), P.withAlpha (0.0f).getARGB(), P.withAlpha (0.07f).getARGB() };
}

void VeluneSurface::drawFlowerBackdrop (juce::Graphics& g, const std::array<juce::uint32, 3>& colours)
{
    // The halo, then the guide circles of radius 40, 66, 92 and 118.
    g.setGradientFill (juce::ColourGradient (juce::Colour (colours[0]), flowerX, flowerY,
                                             juce::Colour (colours[1]), flowerX + 148.0f, flowerY, true));
    g.fillEllipse (164.0f, 62.5f, 290.0f, 255.0f);

    g.setColour (juce::Colour (colours[2]));
    for (int i = 0; i < 4; ++i)
    {
        const float d = 2.0f * (40.0f + 26.0f * (float) i);
        g.drawEllipse (flowerX - d / 2.0f, flowerY - d / 2.0f, d, d, 0.6f);
    }
}

void VeluneSurface::drawFlower (juce::Graphics& g)
{
    const float freezeValue = param ("freeze"), velune = param ("velune"), space = param ("space");
    const float harmony = param ("harmony"), depth = param ("depth"), shimmer = param ("shimmer"), tone = param ("tone");

    const bool off = visualQuality == 4;
    const float fb = freezeBlend;
    const float bass = off ? 0.0f : bassEnergy;
    const float mid = off ? 0.0f : midEnergy;
    const float high = off ? 0.0f : highEnergy;
    const float act = off ? 0.0f : activity;
    const float pulse = off ? 0.0f : std::sin (pulsePhase) * (depth * 0.055f + 0.025f) * (1.0f - 0.85f * fb);

    const float open = juce::jlimit (0.15f, 1.0f, (1.0f - 0.8f * fb) * (depth * 0.12f + 0.18f) * mid + (velune * 0.23f + 0.42f) + pulse);
    const float R = (space * 0.13f + 0.75f + velune * 0.12f + bass * 0.08f) * 88.0f;

    const float tint = juce::jlimit (0.0f, 0.45f, tone * 0.15f + high * 0.25f);
    const auto P = violet.interpolatedWith (cyan, tint).interpolatedWith (cyan, fb);

    // The unit petal: a closed ring swinging between radius 0.18 and 1, one bulge per lobe.
    const int lobes = 5 + roundHalfEven (harmony * 4.0f);
    if (lobes != petalPathLobes)
    {
        petalPath.clear();
        for (int k = 0; k <= 120; ++k)
        {
            const float a = (float) k * twoPi / 120.0f;
            const float r = 0.59f + 0.41f * std::cos ((float) lobes * a);
            if (k == 0)
                petalPath.startNewSubPath (std::cos (a) * r, std::sin (a) * r);
            else
                petalPath.lineTo (std::cos (a) * r, std::sin (a) * r);
        }
        petalPath.closeSubPath();
        petalPathLobes = lobes;
    }

    const int petals = knobDragActive ? 9 : visualQuality == 1 ? 11 : visualQuality == 3 ? 19 : visualQuality == 4 ? 12 : 15;
    const juce::PathStrokeType petalStroke (0.78f);
    for (int i = 0; i < petals; ++i)
    {
        const float theta = twoPi * (float) i / (float) petals;
        const float spin = rotationPhase * (i % 2 == 0 ? 1.0f : -0.52f) + theta;
        const float angle = spin + (rotationPhase * 0.12f + theta - spin) * fb;
        const float breath = (1.0f + depth * 0.11f * std::sin (0.37f * (float) i + pulsePhase)) * (0.63f + 0.38f * open);
        const float sy = (breath + (0.91f - breath) * fb) * R;
        const float sx = (1.0f + std::sin (0.73f * (float) i + orbitPhase) * 0.21f * open * (1.0f - 0.94f * fb)) * R;

        g.setColour ((i % 3 == 0 ? cyan : P).interpolatedWith (cyan, fb).withAlpha (fb * 0.1f + act * 0.28f + 0.25f));
        g.strokePath (petalPath, petalStroke,
                      juce::AffineTransform::scale (sx, sy).rotated (angle).translated (flowerX, flowerY));
    }

    for (int j = 0; j < 3; ++j)
    {
        const float wobble = off ? 0.0f : (std::sin ((float) j + orbitPhase) * 0.035f * depth + mid * 0.1f) * (1.0f - 0.92f * fb);
        const float Rj = (space * 0.12f + 1.02f + wobble) * R;
        juce::Path ring;
        ring.addEllipse (-Rj, -(0.2f + 0.13f * (float) j) * Rj, 2.0f * Rj, (0.4f + 0.26f * (float) j) * Rj);

        const float spin = orbitPhase * (j == 1 ? -0.7f : 1.0f) + 1.047f * (float) j;
        const float angle = spin + (orbitPhase * 0.18f + 1.047f * (float) j - spin) * fb;
        g.setColour ((j == 1 ? cyan : P).withAlpha (high * 0.32f + 0.32f));
        g.strokePath (ring, juce::PathStrokeType (0.8f), juce::AffineTransform::rotation (angle).translated (flowerX, flowerY));
    }

    // Sparkles on a golden-angle spiral.
    const int perUnit = knobDragActive ? 14 : visualQuality == 1 ? 19 : visualQuality == 3 ? 55 : 34;
    const int count = roundHalfEven ((float) perUnit * shimmer);
    const auto sparkleColour = cyan.interpolatedWith (P, 0.45f);
    for (int k = 0; k < count; ++k)
    {
        const float drift = off ? 0.0f : ((float) (k % 4) * 0.035f + 0.13f) * orbitPhase * (1.0f - 0.86f * fb);
        const float angle = 2.39996f * (float) k + drift;
        const float frac = std::fmod (0.11f * drift + 0.618034f * (float) k, 1.0f);
        const float dist = (0.98f * frac + 0.3f) * R;
        const float live = std::sin (2.0f * orbitPhase + 1.6f * (float) k) * (high * 0.14f + 0.12f) + (high * 0.68f + 0.22f);
        const float still = std::sin (0.2f * orbitPhase + (float) k) * 0.08f + 0.27f;
        const float alpha = juce::jlimit (0.05f, 0.95f, live + (still - live) * fb);
        const float size = k % 7 == 0 ? 2.5f : 1.3f;
        g.setColour (sparkleColour.withAlpha (alpha));
        g.fillEllipse (flowerX + std::cos (angle) * dist, flowerY + std::sin (angle) * dist, size, size);
    }

    const float glow = bass * 27.0f + 15.0f + act * 5.0f;
    g.setGradientFill (juce::ColourGradient (glowWhite.withAlpha (0.9f), flowerX, flowerY,
                                             P.withAlpha (0.0f), flowerX + glow, flowerY, true));
    g.fillEllipse (flowerX - glow, flowerY - glow, 2.0f * glow, 2.0f * glow);

    const float core = bass * 7.0f + 5.0f;
    g.setColour (coreWhite);
    g.fillEllipse (flowerX - core / 2.0f, flowerY - core / 2.0f, core, core);

    const auto status = freezeValue > 0.5f ? "FROZEN FIELD" : act > 0.025f ? "LIVE SIGNAL" : "LIVING / IDLE";
    drawText (g, status, cyan, 9.0f, statusArea, juce::Justification::centredRight);
}

//==============================================================================
void VeluneSurface::timerCallback()
{
    // Whether the window system still shows the surface costs a round trip to the X server:
    // awake, it is asked at most five times a second rather than on every frame. Hiding it or
    // taking it out of its window is noticed at once (visibilityChanged, parentHierarchyChanged).
    const auto now = juce::Time::getMillisecondCounter();
    if (! awake || now - lastPresenceCheck >= (juce::uint32) presenceCheckMs)
    {
        lastPresenceCheck = now;
        followScreenPresence();
    }
    if (awake)
        advanceAnimation();
    else if (getTimerInterval() != presenceCheckMs)
        startTimer (presenceCheckMs);   // unseen: only the question whether it is seen again
}

void VeluneSurface::visibilityChanged() { followScreenPresence(); }
void VeluneSurface::parentHierarchyChanged() { followScreenPresence(); }

// The surface listens to its own and every control's pointer events, so each of these comes
// with the component under the pointer as the event's component.
void VeluneSurface::mouseEnter (const juce::MouseEvent& e) { followPointer (e); }
void VeluneSurface::mouseMove (const juce::MouseEvent& e) { followPointer (e); }

void VeluneSurface::mouseExit (const juce::MouseEvent& e)
{
    // Moving from one control to another, or onto the surface, exits one and enters the
    // other; only a pointer that has left the surface ends the tips.
    if (! getLocalBounds().contains (e.getEventRelativeTo (this).getPosition()))
        tooltipWindow.reset();
}

void VeluneSurface::followPointer (const juce::MouseEvent& e)
{
    auto* client = dynamic_cast<juce::TooltipClient*> (e.eventComponent);
    const bool overTip = client != nullptr && client->getTooltip().isNotEmpty();
    if (overTip && awake && ! tooltipWindow.has_value())
        tooltipWindow.emplace (this, 500);
    else if (! overTip && tooltipWindow.has_value() && ! tooltipWindow->isVisible())
        tooltipWindow.reset();
}

void VeluneSurface::followScreenPresence()
{
    // Unseen covers hidden, minimised, removed from its window but kept, and embedded in a
    // host window that the host has hidden; merely covered by another window is still seen.
    const bool seen = velunara::isOnScreen (*this);
    if (seen && ! awake)
        wake();
    else if (! seen && awake)
        sleep();
}

void VeluneSurface::sleep()
{
    awake = false;
    processor.analysisEnabled.store (false);
    tooltipWindow.reset();

    // Rest the moving parts now, so that whatever the window system shows on the way back
    // (before the next tick) is a resting face rather than the moment the surface left.
    meterLeft = meterRight = outputLevel = 0.0f;
    spectrumBands.fill (0.0f);
    analysisRing.fill (0.0f);
    bassEnergy = midEnergy = highEnergy = activity = 0.0f;
}

void VeluneSurface::wake()
{
    awake = true;
    if (! isTimerRunning())
        startTimerHz (tickRate (visualQuality));

    // Whatever is still queued was played before the feed was switched off.
    processor.analysisFifo.finishedRead (processor.analysisFifo.getNumReady());
    processor.analysisEnabled.store (true);

    freezeBlend = param ("freeze") > 0.5f ? 1.0f : 0.0f;
    syncPresetBox();
    catchUpTicks = 4;   // enough ticks for a host block of up to 4 ticks' length to arrive
    forget (paintedMeters);
    forget (paintedSpectrum);
    forget (paintedFlower);
    repaint();
}

void VeluneSurface::advanceAnimation()
{
    // 1. Drain everything pending into the ring; only the newest 1024 samples stay.
    const int n = processor.analysisFifo.getNumReady();
    int start1, size1, start2, size2;
    processor.analysisFifo.prepareToRead (n, start1, size1, start2, size2);
    auto take = [this] (int start, int size)
    {
        for (int j = 0; j < size; ++j)
        {
            analysisRing[(size_t) analysisWritePos] = processor.analysisBuffer[(size_t) (start + j)];
            analysisWritePos = (analysisWritePos + 1) % 1024;
        }
    };
    take (start1, size1);
    take (start2, size2);
    processor.analysisFifo.finishedRead (size1 + size2);

    // 2. Meters rise at once and fall by 0.84 a tick.
    const float pL = n > 0 ? processor.outputPeakLeft.load (std::memory_order_relaxed) : 0.0f;
    const float pR = n > 0 ? processor.outputPeakRight.load (std::memory_order_relaxed) : 0.0f;
    meterLeft = std::max (meterLeft * 0.84f, pL);
    meterRight = std::max (meterRight * 0.84f, pR);
    outputLevel += (std::min (std::max (2.0f * std::max (pL, pR), 0.0f), 1.0f) - outputLevel) * 0.18f;

    // 3. 64 log-spaced bands from 45 Hz up to 16 kHz (or just below Nyquist).
    if (n >= 1 && visualQuality != 4 && ! guideVisible)
    {
        std::fill (fftData.begin(), fftData.end(), 0.0f);
        for (int i = 0; i < 1024; ++i)
            fftData[(size_t) i] = analysisRing[(size_t) ((analysisWritePos + i) % 1024)] * fftWindow[(size_t) i];
        fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

        const double sr = processor.currentSampleRate.load (std::memory_order_relaxed);
        const double top = std::min (0.49 * sr, 16000.0);
        const double ratio = top / 45.0;
        for (int b = 0; b < 64; ++b)
        {
            const int lo = juce::jlimit (1, 511, (int) (std::pow (ratio, b / 64.0) * 45.0 * 1024.0 / sr));
            const int e = 1 + (int) (std::pow (ratio, (b + 1) / 64.0) * 45.0 * 1024.0 / sr);
            const int hi = e < lo + 1 ? lo + 1 : std::min (e, 512);
            float m = 0.0f;
            for (int k = lo; k < hi; ++k)
                m = std::max (m, fftData[(size_t) k]);
            m *= 1.0f / 256.0f;   // a full-scale sine reads about 1
            const float level = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (std::max (m, 0.000001f)) + 72.0f) / 72.0f);
            spectrumBands[(size_t) b] = std::max (spectrumBands[(size_t) b] * 0.75f, level);
        }
    }
    else
    {
        for (auto& band : spectrumBands)
            band *= 0.8f;
    }

    // 4. Band energies: quick to rise, slow to fall.
    auto mean = [this] (int first, int last)
    {
        float sum = 0.0f;
        for (int b = first; b <= last; ++b)
            sum += spectrumBands[(size_t) b];
        return sum / (float) (last - first + 1);
    };
    auto follow = [] (float& value, float target, float rise, float fall)
    {
        value += (target - value) * (target > value ? rise : fall);
    };
    if (catchUpTicks > 0 && n > 0)
    {
        // The first audio since waking: show where the music is now, not a climb towards it.
        catchUpTicks = 0;
        outputLevel = std::min (std::max (2.0f * std::max (pL, pR), 0.0f), 1.0f);
        bassEnergy = mean (0, 14);
        midEnergy = mean (15, 41);
        highEnergy = mean (42, 63);
        activity = std::max ({ bassEnergy, midEnergy, highEnergy, 0.8f * outputLevel });
    }
    else
    {
        catchUpTicks = std::max (catchUpTicks - 1, 0);
        follow (bassEnergy, mean (0, 14), 0.3f, 0.075f);
        follow (midEnergy, mean (15, 41), 0.25f, 0.062f);
        follow (highEnergy, mean (42, 63), 0.24f, 0.08f);
        follow (activity, std::max ({ bassEnergy, midEnergy, highEnergy, 0.8f * outputLevel }), 0.2f, 0.035f);
    }

    // 5. The chooser follows automation and hand edits.
    syncPresetBox();

    // 6. Freeze blend: a 0.45 s time constant at the assumed tick rate.
    const float F = assumedTickRate (visualQuality);
    const float freezeTarget = param ("freeze") > 0.5f ? 1.0f : 0.0f;
    freezeBlend = juce::jlimit (0.0f, 1.0f, freezeBlend + (freezeTarget - freezeBlend) * (1.0f - std::exp (-1.0f / (F * 0.45f))));
    // Within a ten-thousandth the blend lands: no colour or angle it sets can still change
    // by a visible step, and a resting flower then stays still.
    if (std::abs (freezeTarget - freezeBlend) < 1.0e-4f)
        freezeBlend = freezeTarget;

    // 7. Phases in radians per second, slowed by freeze.
    if (visualQuality != 4)
    {
        const float evolution = param ("evolution"), depth = param ("depth"), rate = param ("rate");
        const float fb = freezeBlend;
        rotationPhase += ((depth * 0.55f + 0.45f) * midEnergy + evolution * 0.64f + 0.18f) * (1.0f - 0.83f * fb) / F;
        orbitPhase += (highEnergy * 0.7f + rate * 0.95f + 0.16f) * (1.0f - 0.72f * fb) / F;
        pulsePhase += (bassEnergy * 0.65f + rate * 1.1f + 0.35f) * (1.0f - 0.8f * fb) / F;
        for (auto* phase : { &rotationPhase, &orbitPhase, &pulsePhase })
            if (*phase > twoPi)
                *phase -= twoPi;
    }

    // 8. Only the animated regions, and of those only the ones whose picture changed.
    if (! guideVisible)
    {
        auto repaintIfChanged = [this] (auto face, auto& painted, juce::Rectangle<int> region)
        {
            if (face != painted)
            {
                painted = face;
                repaint (region);
            }
        };
        repaintFlowerIfChanged();
        repaintIfChanged (meterFace(), paintedMeters, meterRegion);
        repaintIfChanged (spectrumFace(), paintedSpectrum, spectrumRegion);

       #if JUCE_LINUX || JUCE_BSD
        // Painted within this tick's own wake-up of the message thread: the window's frame
        // timer, which would otherwise wake it again a few milliseconds later to paint, then
        // finds nothing to do.
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
       #endif
    }
}

void VeluneSurface::repaintFlowerIfChanged()
{
    const auto face = flowerFace();
    if (face == paintedFlower)
        return;

    // While the halo keeps its colours only the petals, rings, sparkles, glow and status line
    // move: the square they can reach, joined with the one they reached last time, is enough.
    const auto backdrop = flowerBackdropColours();
    const auto box = flowerBox();
    const bool known = ! std::isnan (paintedFlower[0]) && ! paintedFlowerBox.isEmpty();
    if (known && backdrop == paintedBackdrop)
    {
        repaint (box.getUnion (paintedFlowerBox));
        // The status line names freeze (entry 0) or else whether activity (entry 13) is above 0.025.
        const auto status = [] (const std::array<float, 17>& f) { return f[0] > 0.5f ? 2 : f[13] > 0.025f ? 1 : 0; };
        if (status (face) != status (paintedFlower))
            repaint (statusArea);
    }
    else
    {
        repaint (flowerRegion);
    }
    paintedFlower = face;
    paintedBackdrop = backdrop;
    paintedFlowerBox = box;
}

juce::Rectangle<int> VeluneSurface::flowerBox() const
{
    // The farthest any moving part reaches from the centre: sparkles at 1.28 R (plus their
    // 2.5 size), rings at 1.275 R, petals at 1.21 R, the glow at 47; with room for strokes and
    // anti-aliasing.
    const float bass = visualQuality == 4 ? 0.0f : bassEnergy;
    const float R = (param ("space") * 0.13f + 0.75f + param ("velune") * 0.12f + bass * 0.08f) * 88.0f;
    const float reach = std::max (1.3f * R + 4.0f, 50.0f);
    return juce::Rectangle<float> (flowerX - reach, flowerY - reach, 2.0f * reach, 2.0f * reach)
               .getSmallestIntegerContainer().getIntersection (flowerRegion);
}

std::array<float, 4> VeluneSurface::meterFace() const
{
    return { meterLevel (meterLeft), meterLeft > 1.0f ? 1.0f : 0.0f, meterLevel (meterRight), meterRight > 1.0f ? 1.0f : 0.0f };
}

std::array<float, 64> VeluneSurface::spectrumFace() const
{
    std::array<float, 64> heights {};
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = std::max (40.0f * spectrumBands[i], 0.8f);
    return heights;
}

std::array<float, 17> VeluneSurface::flowerFace() const
{
    // Everything drawFlower reads; at Off it ignores the band energies.
    const bool off = visualQuality == 4;
    return { param ("freeze") > 0.5f ? 1.0f : 0.0f, param ("velune"), param ("space"), param ("harmony"),
             param ("depth"), param ("shimmer"), param ("tone"), (float) visualQuality, knobDragActive ? 1.0f : 0.0f,
             freezeBlend, off ? 0.0f : bassEnergy, off ? 0.0f : midEnergy, off ? 0.0f : highEnergy,
             off ? 0.0f : activity, rotationPhase, orbitPhase, pulsePhase };
}

void VeluneSurface::setVisualQuality (int itemId)
{
    visualQuality = itemId;
    stopTimer();
    startTimerHz (tickRate (itemId));
    forget (paintedFlower);
    repaint();
}
