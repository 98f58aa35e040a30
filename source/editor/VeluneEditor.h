#pragma once

#include "VeluneSurface.h"

/** The plug-in window: one VeluneSurface scaled to the window's size. Message thread only. */
class VeluneEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeluneEditor (Velune& processor);
    ~VeluneEditor() override;

    /** Keeps the surface at 800 x 440 and scales it to the window. */
    void resized() override;

private:
    friend struct VeluneSurfaceInspector;
    VeluneSurface surface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeluneEditor)
};
