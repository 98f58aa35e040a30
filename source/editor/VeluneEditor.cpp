#include "VeluneEditor.h"

#include "Velune.h"

VeluneEditor::VeluneEditor (Velune& p)
    : juce::AudioProcessorEditor (p), surface (p)
{
    addAndMakeVisible (surface);
    setResizable (true, true);
    setResizeLimits (640, 352, 1600, 880);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio (800.0 / 440.0);
    setSize (800, 440);
}

VeluneEditor::~VeluneEditor() = default;

void VeluneEditor::resized()
{
    // The surface never lays out again: it keeps its logical size and is scaled as a whole.
    surface.setBounds (0, 0, 800, 440);
    surface.setTransform (juce::AffineTransform::scale ((float) getWidth() / 800.0f, (float) getHeight() / 440.0f));
}
