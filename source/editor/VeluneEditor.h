#pragma once

#include "VeluneSurface.h"

/** The plug-in window: one VeluneSurface scaled to fit the window, centred. Message thread only. */
class VeluneEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeluneEditor (Velune& processor);
    ~VeluneEditor() override;

    /** Fills what the surface leaves uncovered in a window not shaped 800:440. */
    void paint (juce::Graphics& g) override;

    /** Keeps the surface at 800 x 440 and scales it uniformly to the largest size that fits, centred. */
    void resized() override;

private:
    friend struct VeluneSurfaceInspector;
    VeluneSurface surface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeluneEditor)
};
