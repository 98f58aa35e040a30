// Draws the app's icon from the emblem in the editor's header: the four-leaf fan on the
// editor's dark background, as a square PNG of each size asked for.
//   velunara-icon FOLDER SIZE...   writes FOLDER/SIZExSIZE/apps/velunara.png (a hicolor theme tree)

#include "VelunePalette.h"
#include "VeluneSurface.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool writeIcon (const juce::File& folder, int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (image);
        const auto bounds = image.getBounds().toFloat();
        const float corner = (float) size * 0.18f;

        // The editor's background and glow, in a rounded square that reads on light and dark panels.
        g.setGradientFill (juce::ColourGradient (velunara::palette::backgroundGlow, bounds.getCentreX(), bounds.getCentreY(),
                                                 velunara::palette::background, 0.0f, 0.0f, true));
        g.fillRoundedRectangle (bounds, corner);
        g.setColour (velunara::palette::frame);
        g.drawRoundedRectangle (bounds.reduced ((float) size / 64.0f), corner, std::max (1.0f, (float) size / 64.0f));

        // The emblem spans x 12..46 and y 4..37 of the header: centred, filling about 70 %.
        const float scale = (float) size * 0.7f / 34.0f;
        g.addTransform (juce::AffineTransform::translation (-29.0f, -20.5f).scaled (scale).translated (bounds.getCentreX(), bounds.getCentreY()));
        VeluneSurface::drawLogo (g);
    }

    const auto file = folder.getChildFile (juce::String (size) + "x" + juce::String (size) + "/apps/velunara.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "velunara-icon: cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: velunara-icon FOLDER SIZE...\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    for (int i = 2; i < argc; ++i)
    {
        const int size = juce::String (argv[i]).getIntValue();
        if (size < 16 || size > 1024)
        {
            std::cerr << "velunara-icon: size " << argv[i] << " is not between 16 and 1024\n";
            return 2;
        }
        if (! writeIcon (folder, size))
            return 1;
    }
    return 0;
}
