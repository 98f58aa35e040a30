// The painted face of the surface and its animation tick.

#include "VeluneSurface.h"

#include "FontHelper.h"
#include "Velune.h"

void VeluneSurface::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0b0a16));
}

void VeluneSurface::drawPanel (juce::Graphics&, juce::Rectangle<float>) {}
void VeluneSurface::drawLogo (juce::Graphics&) {}
void VeluneSurface::drawFlower (juce::Graphics&) {}

void VeluneSurface::timerCallback()
{
    syncPresetBox();
}

void VeluneSurface::setVisualQuality (int itemId)
{
    visualQuality = itemId;
    stopTimer();
    startTimerHz (itemId == 1 ? 15 : itemId == 3 ? 60 : itemId == 4 ? 15 : 30);
    repaint();
}
