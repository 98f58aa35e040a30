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

    /** Keeps the surface at 800 x 440 and scales it uniformly to the largest size that fits (at most the largest size allowed), centred. */
    void resized() override;

private:
    /**
        Keeps 800:440 and the limits while the user drags a resizer (between resizeStart and
        resizeEnd); a size imposed whole, by a host or window manager, is taken as it is, and
        the surface fits inside it.
    */
    struct ImposedSizeConstrainer : juce::ComponentBoundsConstrainer
    {
        void resizeStart() override { userResizing = true; }
        void resizeEnd() override { userResizing = false; }
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;

        bool userResizing = false;
    };

    friend struct VeluneSurfaceInspector;
    ImposedSizeConstrainer constrainer;
    VeluneSurface surface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeluneEditor)
};
