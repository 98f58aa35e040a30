#pragma once

#include <juce_graphics/juce_graphics.h>

/** The colours the editor, its display and the app's icon share; shades used in one place stay there. */
namespace velunara::palette
{
inline const juce::Colour violet { 0xffc69aff };          // the wet side: faders, petals, the ring's accent
inline const juce::Colour cyan { 0xff83ddff };            // the dry side and the brand's second colour
inline const juce::Colour glowWhite { 0xffe4d4f8 };       // primary text and the flower's glow
inline const juce::Colour coreWhite { 0xfff5eaff };       // the flower's core
inline const juce::Colour secondaryText { 0xffaa94c9 };
inline const juce::Colour background { 0xff0b0a16 };      // the surface, its margins and the icon's edge
inline const juce::Colour backgroundGlow { 0xff281937 };  // the radial glow over the background
inline const juce::Colour frame { 0xff7958aa };           // the surface's and the icon's outline
} // namespace velunara::palette
