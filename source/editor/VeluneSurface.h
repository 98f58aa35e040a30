#pragma once

#include "VeluneLook.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class Velune;

/** One parameter control: the knob or fader, its caption, and the binding to its parameter. */
struct KnobControl
{
    juce::Slider slider;
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

/**
    The whole face of the plug-in: a fixed 800 x 440 canvas with the controls, the preset
    and visual-quality choosers, the guide, the meters, the spectral field and the flower.
    The editor scales it to the window. Message thread only; its timer drains the
    processor's analysis feed.
*/
class VeluneSurface : public juce::Component, public juce::Timer
{
public:
    explicit VeluneSurface (Velune& processor);
    ~VeluneSurface() override;

    void paint (juce::Graphics& g) override;

    /** Shows or hides the plain-language guide over the controls. */
    void showGuide (bool show);
    /** Writes the chosen factory preset's twelve values and switches freeze off. */
    void applyPreset();
    /** Selects the factory preset the parameters match (within 0.002), or "Custom / Automating". */
    void syncPresetBox();
    /** Sets the animation detail (1 Eco, 2 Standard, 3 Ultra, 4 Off) and restarts the timer at its rate. */
    void setVisualQuality (int itemId);
    /** One display tick (intake, meters, spectrum, energies, chooser sync, freeze blend, phases and
        the repaint of what changed), whether or not the surface is seen; the timer runs it only
        while the surface is on screen. For rendering the face off screen. */
    void advanceAnimation();

    /** The value-box text of a parameter's plain value ("3.0 s", "0.28 Hz", "-12.0 dB", "35%"). */
    static juce::String formatValue (const juce::String& parameterId, double value);
    /** The plain value a typed text means for a parameter (the leading number; percent for 0..1 controls). */
    static double parseValue (const juce::String& parameterId, const juce::String& text);

    /** The guide's 35 lines joined by line feeds. */
    static juce::String guideContents();

    /** Draws the maker's emblem in the logo corner, x 12 to 46 and y 4 to 37 (the app's icon is made of it). */
    static void drawLogo (juce::Graphics& g);

private:
    friend struct VeluneSurfaceInspector;   // tests look inside

    void timerCallback() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;

    /** Keeps the tooltip window while the pointer is over a control with a tip (or a tip shows), and only then. */
    void followPointer (const juce::MouseEvent& e);

    /** A parameter's live plain value, as the display reads it. */
    float param (std::string_view id) const;

    /** Wakes the display when it has come on screen and puts it to sleep when it has left. */
    void followScreenPresence();
    void wake();
    void sleep();

    /** What the tick's three regions would show now; a region is repainted only when its own changes. */
    std::array<float, 4> meterFace() const;
    std::array<float, 64> spectrumFace() const;
    std::array<float, 17> flowerFace() const;
    /** Asks for the part of the flower's region that changed since the last tick to be repainted. */
    void repaintFlowerIfChanged();
    /** The square about the flower's centre that its petals, rings, sparkles and glow can reach now. */
    juce::Rectangle<int> flowerBox() const;

    void addKnob (const juce::String& parameterId, const juce::String& caption, const juce::String& tooltip,
                  juce::Rectangle<int> area, bool isFader);

    void paintStaticLayers (juce::Graphics& g);
    void drawPanel (juce::Graphics& g, juce::Rectangle<float> area);
    void drawFlower (juce::Graphics& g);
    /** The flower's halo and guide circles, drawn under the petals, in the colours of flowerBackdropColours. */
    void drawFlowerBackdrop (juce::Graphics& g, const std::array<juce::uint32, 3>& colours);
    /** The halo's inner and outer colour and the guide circles' colour, as ARGB. */
    std::array<juce::uint32, 3> flowerBackdropColours() const;

    Velune& processor;
    VeluneLook look;
    std::vector<std::unique_ptr<KnobControl>> knobs;
    juce::TextButton freezeButton { "FREEZE" };
    juce::TextButton guideButton { "i" };
    juce::TextButton returnButton { "RETURN TO VELUNARA" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> freezeAttachment;
    juce::ComboBox presetBox;
    juce::ComboBox visualBox;
    // Its timer and the desktop's pointer polling that it starts wake the message thread
    // eighteen times a second, so it exists only while the surface is awake and the pointer
    // rests over one of the controls with a tip, or a tip shows.
    std::optional<juce::TooltipWindow> tooltipWindow;
    juce::TextEditor guideText;
    bool guideVisible = false;

    // Analysis and animation state, owned by the display.
    juce::dsp::FFT fft { 10 };
    std::array<float, 2048> fftData {};
    std::array<float, 1024> analysisRing {};
    int analysisWritePos = 0;
    std::array<float, 64> spectrumBands {};
    std::array<float, 1024> fftWindow {};
    float meterLeft = 0.0f, meterRight = 0.0f;
    float outputLevel = 0.0f;
    float rotationPhase = 0.0f;
    float bassEnergy = 0.0f, midEnergy = 0.0f, highEnergy = 0.0f;
    float activity = 0.0f;
    float orbitPhase = 0.0f;
    float pulsePhase = 0.0f;
    float freezeBlend = 0.0f;
    int visualQuality = 2;
    bool knobDragActive = false;
    juce::Path petalPath;
    int petalPathLobes = -1;

    // Asleep while unseen: the processor's analysis feed is off and the timer only checks,
    // five times a second, whether the surface is seen again; a paint (the window system's,
    // when the surface is back on screen) brings the next tick at once. After waking, the
    // first tick that brings audio sets the smoothed values straight to their targets
    // instead of easing towards them.
    bool awake = false;
    int catchUpTicks = 0;
    juce::uint32 lastPresenceCheck = 0;   // the millisecond counter when the tick last asked

    // What each animated region showed when its repaint was last asked for (NaN: unknown).
    std::array<float, 4> paintedMeters {};
    std::array<float, 64> paintedSpectrum {};
    std::array<float, 17> paintedFlower {};
    std::array<juce::uint32, 3> paintedBackdrop {};
    juce::Rectangle<int> paintedFlowerBox;

    // Everything that does not move, rendered once per device scale and guide state; each
    // tick's repaint then blits it instead of drawing the glow, panels and labels again.
    bool useBackgroundCache = true;
    juce::Image backgroundCache;
    float backgroundCacheScale = 0.0f;
    bool backgroundCacheGuide = false;
    // The static layers with the flower's halo and guide circles on them, for these colours.
    juce::Image backdropCache;
    std::array<juce::uint32, 3> backdropKey {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeluneSurface)
};
