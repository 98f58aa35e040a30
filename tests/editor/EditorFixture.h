#pragma once

#include "ProcessorFixture.h"
#include "VeluneEditor.h"

/** The tests' window into the surface's private members. */
struct VeluneSurfaceInspector
{
    static VeluneSurface& surface (VeluneEditor& e) { return e.surface; }
    static std::vector<std::unique_ptr<KnobControl>>& knobs (VeluneSurface& s) { return s.knobs; }
    static juce::TextButton& freezeButton (VeluneSurface& s) { return s.freezeButton; }
    static juce::TextButton& guideButton (VeluneSurface& s) { return s.guideButton; }
    static juce::TextButton& returnButton (VeluneSurface& s) { return s.returnButton; }
    static juce::ComboBox& presetBox (VeluneSurface& s) { return s.presetBox; }
    static juce::ComboBox& visualBox (VeluneSurface& s) { return s.visualBox; }
    static juce::TextEditor& guideText (VeluneSurface& s) { return s.guideText; }
    static std::optional<juce::TooltipWindow>& tooltipWindow (VeluneSurface& s) { return s.tooltipWindow; }
    /** The surface hears the pointer enter (0), move (1) or exit (2) a component. */
    static void pointer (VeluneSurface& s, const juce::MouseEvent& e, int what)
    {
        if (what == 0)
            s.mouseEnter (e);
        else if (what == 1)
            s.mouseMove (e);
        else
            s.mouseExit (e);
    }
    static bool guideVisible (VeluneSurface& s) { return s.guideVisible; }
    static bool knobDragActive (VeluneSurface& s) { return s.knobDragActive; }
    static int visualQuality (VeluneSurface& s) { return s.visualQuality; }
    /** One tick of the display whether or not it is seen. */
    static void tick (VeluneSurface& s) { s.advanceAnimation(); }
    /** What the timer does: follow the surface on and off the screen, and tick while it is on. */
    static void timerTick (VeluneSurface& s) { s.timerCallback(); }
    static bool awake (VeluneSurface& s) { return s.awake; }

    // The display's state, read and set by the tick and painting tests.
    static std::array<float, 2048>& fftData (VeluneSurface& s) { return s.fftData; }
    static std::array<float, 1024>& analysisRing (VeluneSurface& s) { return s.analysisRing; }
    static int& analysisWritePos (VeluneSurface& s) { return s.analysisWritePos; }
    static std::array<float, 64>& spectrumBands (VeluneSurface& s) { return s.spectrumBands; }
    static std::array<float, 1024>& fftWindow (VeluneSurface& s) { return s.fftWindow; }
    static float& meterLeft (VeluneSurface& s) { return s.meterLeft; }
    static float& meterRight (VeluneSurface& s) { return s.meterRight; }
    static float& outputLevel (VeluneSurface& s) { return s.outputLevel; }
    static float& bassEnergy (VeluneSurface& s) { return s.bassEnergy; }
    static float& midEnergy (VeluneSurface& s) { return s.midEnergy; }
    static float& highEnergy (VeluneSurface& s) { return s.highEnergy; }
    static float& activity (VeluneSurface& s) { return s.activity; }
    static float& rotationPhase (VeluneSurface& s) { return s.rotationPhase; }
    static float& orbitPhase (VeluneSurface& s) { return s.orbitPhase; }
    static float& pulsePhase (VeluneSurface& s) { return s.pulsePhase; }
    static float& freezeBlend (VeluneSurface& s) { return s.freezeBlend; }
    static bool& dragActive (VeluneSurface& s) { return s.knobDragActive; }
    static int petalPathLobes (VeluneSurface& s) { return s.petalPathLobes; }
    static bool& useBackgroundCache (VeluneSurface& s) { return s.useBackgroundCache; }
    static void drawFlower (VeluneSurface& s, juce::Graphics& g) { s.drawFlower (g); }
    static juce::Rectangle<int> flowerBox (VeluneSurface& s) { return s.flowerBox(); }
};

/** Notes the regions a component asks to have repainted instead of passing them on to a window. */
struct RepaintRecorder : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> regions;

    /** Installs a recorder on a component, which owns it from then on. */
    static RepaintRecorder& on (juce::Component& c)
    {
        auto* recorder = new RepaintRecorder();
        c.setCachedComponentImage (recorder);
        return *recorder;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { regions.push_back ({ 0, 0, 800, 440 }); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { regions.push_back (area); return false; }
    void releaseResources() override {}
};

namespace velunara::testing
{
/** A processor with its editor open, as a host has it. */
struct OpenEditor
{
    Velune processor;
    std::unique_ptr<VeluneEditor> editor;

    OpenEditor()
    {
        processor.prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<VeluneEditor*> (processor.createEditor()));
    }

    ~OpenEditor() { editor.reset(); }

    VeluneSurface& surface() { return VeluneSurfaceInspector::surface (*editor); }

    KnobControl& knob (const juce::String& id)
    {
        for (auto& k : VeluneSurfaceInspector::knobs (surface()))
            if (k->slider.getName() == id)
                return *k;
        throw std::runtime_error ("no control for " + id.toStdString());
    }

    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
};

/** A mouse event on a component, as the framework would deliver it. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, int clicks = 1,
                                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                 juce::Point<float> downAt = {}, bool dragged = false)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             downAt, now, clicks, dragged);
}
} // namespace velunara::testing
