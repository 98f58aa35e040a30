#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The default sans-serif typeface at a height (plain or bold). JUCE 8 builds fonts from
    juce::FontOptions, whose default metrics are its new portable ones; the legacy metrics
    are the ones JUCE 7's height constructor gives, so text sits and measures the same in
    either build.
*/
inline juce::Font veluneFont (float height, int style = juce::Font::plain)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style).withMetricsKind (juce::TypefaceMetricsKind::legacy));
   #else
    return juce::Font (height, style);
   #endif
}

/** The width of a line of text in a font, as it is drawn. */
inline float veluneStringWidth (const juce::Font& font, const juce::String& text)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
   #else
    return font.getStringWidthFloat (text);
   #endif
}
