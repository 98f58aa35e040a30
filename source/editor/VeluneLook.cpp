#include "VeluneLook.h"

#include "FontHelper.h"
#include "VelunePalette.h"

namespace
{
/** Where a chooser draws its arrow: sized to the box, so a small box keeps room for text. */
juce::Rectangle<int> comboBoxArrowZone (int width, int height)
{
    const int arrowWidth = juce::jlimit (10, 20, juce::roundToInt ((float) height * 0.7f));
    const int rightPad = juce::jlimit (4, 10, height / 4);
    return { width - rightPad - arrowWidth, 0, arrowWidth, height };
}

/** The space a chooser's label leaves around its text. */
const juce::BorderSize<int> comboBoxTextBorder { 1, 5, 1, 2 };
} // namespace

VeluneLook::VeluneLook()
{
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffe4d5fa));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff12101e));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff46365c));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff211932));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff24536b));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe8d8ff));
    setColour (juce::TextButton::textColourOnId, velunara::palette::cyan);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1b152a));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff725597));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffe4d5fa));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1d172b));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffffffff));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff61418a));
}

VeluneLook::~VeluneLook() = default;

void VeluneLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                   float sliderPos, float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto accent = slider.getName() == "dry" ? velunara::palette::cyan : velunara::palette::violet;

    const float cx = (float) x + (float) width * 0.5f;
    const float top = (float) y;
    const float bottom = (float) (y + height);
    const float thumbY = juce::jlimit (top, bottom, sliderPos);

    g.setColour (juce::Colour (0xff090911));
    g.fillRoundedRectangle (cx - 4.0f, top, 8.0f, (float) height, 4.0f);
    g.setColour (juce::Colour (0xff514063));
    g.drawRoundedRectangle (cx - 4.0f, top, 8.0f, (float) height, 4.0f, 1.0f);

    g.setColour (accent.withAlpha (0.2f));
    g.fillRoundedRectangle (cx - 6.0f, thumbY, 12.0f, bottom - thumbY, 4.0f);
    g.setColour (accent);
    g.fillRoundedRectangle (cx - 2.0f, thumbY, 4.0f, bottom - thumbY, 2.0f);

    // Eleven ticks on whole pixel rows: (i * height) / 10 + top, truncated.
    for (int i = 0; i <= 10; ++i)
    {
        g.setColour (juce::Colour (0xff594b70));
        const int row = (int) ((float) (i * height) / 10.0f + top);
        g.drawHorizontalLine (row, cx - 13.0f, cx - 8.0f);
        g.drawHorizontalLine (row, cx + 8.0f, cx + 13.0f);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff514364), cx, thumbY - 7.0f,
                                             juce::Colour (0xff20182f), cx, thumbY + 7.0f, false));
    g.fillRoundedRectangle (cx - 15.0f, thumbY - 7.0f, 30.0f, 14.0f, 3.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (cx - 15.0f, thumbY - 7.0f, 30.0f, 14.0f, 3.0f, 1.0f);
    g.drawLine (cx - 10.0f, thumbY, cx + 10.0f, thumbY, 1.5f);
}

void VeluneLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                   float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                   juce::Slider&)
{
    const float w = (float) juce::jmax (0, width - 8);
    const float h = (float) juce::jmax (0, height - 8);
    const float r = juce::jmin (w, h) * 0.5f;
    const float cx = (float) x + 4.0f + w * 0.5f;
    const float cy = (float) y + 4.0f + h * 0.5f;
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    g.setColour (juce::Colour (0xff090913));
    const float halo = juce::jmax (0.0f, 2.0f * r + 2.0f);
    g.fillEllipse (cx - r - 1.0f, cy - r - 1.0f, halo, halo);

    const float body = juce::jmax (0.0f, 2.0f * r - 10.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3c2b55), cx - r, cy - r,
                                             juce::Colour (0xff12101d), cx + r, cy + r, false));
    g.fillEllipse (cx - r + 5.0f, cy - r + 5.0f, body, body);
    g.setColour (juce::Colour (0xff775898));
    g.drawEllipse (cx - r + 5.0f, cy - r + 5.0f, body, body, 0.8f);

    juce::Path background, value;
    background.addCentredArc (cx, cy, r - 1.0f, r - 1.0f, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    value.addCentredArc (cx, cy, r - 1.0f, r - 1.0f, 0.0f, rotaryStartAngle, angle, true);

    const juce::PathStrokeType rounded (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (juce::Colour (0xff413152));
    g.strokePath (background, rounded);

    g.setColour (velunara::palette::violet.withAlpha (0.18f));
    g.strokePath (value, juce::PathStrokeType (6.0f));

    g.setGradientFill (juce::ColourGradient (velunara::palette::cyan, cx - r, cy + r,
                                             velunara::palette::violet, cx + r, cy - r, false));
    g.strokePath (value, rounded);

    const float px = cx + (r - 6.0f) * std::sin (angle);
    const float py = cy - (r - 6.0f) * std::cos (angle);
    g.setColour (velunara::palette::violet.withAlpha (0.18f));
    g.fillEllipse (px - 5.0f, py - 5.0f, 10.0f, 10.0f);
    g.setColour (juce::Colour (0xfff6e5ff));
    g.fillEllipse (px - 2.0f, py - 2.0f, 4.0f, 4.0f);
}

void VeluneLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 3.0f, 1.0f);

    const auto zone = comboBoxArrowZone (width, height).toFloat();
    const float half = zone.getWidth() * 0.5f - 2.0f;
    const float drop = juce::jmin (3.0f, half * 0.6f);
    juce::Path arrow;
    arrow.startNewSubPath (zone.getCentreX() - half, zone.getCentreY() - drop);
    arrow.lineTo (zone.getCentreX(), zone.getCentreY() + drop);
    arrow.lineTo (zone.getCentreX() + half, zone.getCentreY() - drop);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (juce::jmin (2.0f, (float) height / 10.0f)));
}

juce::Font VeluneLook::getComboBoxFont (juce::ComboBox& box)
{
    const float textWidth = (float) (comboBoxArrowZone (box.getWidth(), box.getHeight()).getX() - 1
                                     - comboBoxTextBorder.getLeftAndRight());
    const float textHeight = (float) (box.getHeight() - 2 - comboBoxTextBorder.getTopAndBottom());

    // Text width grows in proportion to the height; the check after the estimate catches
    // the rounding of glyph advances, a quarter pixel at a time.
    float height = juce::jmin (16.0f, (float) box.getHeight() * 0.85f, textHeight);
    auto widest = [&box] (const juce::Font& font)
    {
        float w = veluneStringWidth (font, box.getText());
        for (int i = 0; i < box.getNumItems(); ++i)
            w = juce::jmax (w, veluneStringWidth (font, box.getItemText (i)));
        return w;
    };

    if (const float w = widest (veluneFont (height)); w > textWidth && w > 0.0f)
        height *= textWidth / w;
    while (height > 4.0f && widest (veluneFont (height)) > textWidth)
        height -= 0.25f;

    return veluneFont (height);
}

void VeluneLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto arrow = comboBoxArrowZone (box.getWidth(), box.getHeight());
    label.setBounds (1, 1, arrow.getX() - 1, box.getHeight() - 2);
    label.setBorderSize (comboBoxTextBorder);
    label.setMinimumHorizontalScale (1.0f);
    label.setFont (getComboBoxFont (box));
}
