#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The default sans-serif typeface at a height, plain. JUCE 8 builds fonts from
    juce::FontOptions; JUCE 7 has only the height constructor, which gives the same font.
*/
inline juce::Font veluneFont (float height)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, juce::Font::plain));
   #else
    return juce::Font (height, juce::Font::plain);
   #endif
}
