#include "VeluneEditor.h"

#include "Velune.h"
#include "VelunePalette.h"

#include <cmath>

namespace
{
constexpr float surfaceWidth = 800.0f, surfaceHeight = 440.0f;
} // namespace

VeluneEditor::VeluneEditor (Velune& p)
    : juce::AudioProcessorEditor (p), surface (p)
{
    setOpaque (true);
    addAndMakeVisible (surface);
    constrainer.setSizeLimits (640, 352, 1600, 880);
    constrainer.setFixedAspectRatio (800.0 / 440.0);
    setConstrainer (&constrainer);
    setResizable (true, true);
    setSize (800, 440);
}

VeluneEditor::~VeluneEditor() = default;

void VeluneEditor::ImposedSizeConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                                       const juce::Rectangle<int>& limits, bool isStretchingTop,
                                                       bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    // The LV2 wrapper hands a host's window size to setBoundsConstrained. That size is taken
    // as it is, so the editor fills the host's window: held to the ratio or the limits, it
    // would be cut off or leave bare pixels beside it. Each format's own size check or resize
    // answer tells the host which sizes the editor allows; resized() keeps the face whole.
    if (userResizing)
        juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                      isStretchingBottom, isStretchingRight);
}

void VeluneEditor::paint (juce::Graphics& g)
{
    // Only the margins: the whole pixels the face covers are the surface's to paint.
    const auto face = juce::Rectangle<float> (surfaceWidth, surfaceHeight).transformedBy (surface.getTransform());
    const int left = (int) std::ceil (face.getX()), top = (int) std::ceil (face.getY());
    g.excludeClipRegion ({ left, top, (int) std::floor (face.getRight()) - left, (int) std::floor (face.getBottom()) - top });
    g.fillAll (velunara::palette::background);   // the surface's own, continued into the margins
}

void VeluneEditor::resized()
{
    // The surface never lays out again: it keeps its logical size and is scaled as a whole.
    // A host or window manager may force a window of another shape than the constrainer's;
    // then the face keeps its proportions at the largest size that fits, centred, and never
    // beyond the largest the limits allow (a host that keeps a bigger window gets margins).
    surface.setBounds (0, 0, (int) surfaceWidth, (int) surfaceHeight);
    const float largest = (float) constrainer.getMaximumWidth() / surfaceWidth;
    const float scale = juce::jmin ((float) getWidth() / surfaceWidth, (float) getHeight() / surfaceHeight, largest);
    const float left = ((float) getWidth() - surfaceWidth * scale) * 0.5f;
    const float top = ((float) getHeight() - surfaceHeight * scale) * 0.5f;
    surface.setTransform (juce::AffineTransform::scale (scale).translated (left, top));
}
