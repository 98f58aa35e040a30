#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The dark violet look of the controls: a palette of framework colour IDs for value
    boxes, buttons, choosers and menus, and the plug-in's own fader and knob drawing.
    Message thread only.
*/
class VeluneLook : public juce::LookAndFeel_V4
{
public:
    VeluneLook();
    ~VeluneLook() override;

    /** Draws a vertical fader: track, glowing fill from the thumb down, scale ticks and a framed thumb. */
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle style, juce::Slider& slider) override;

    /** Draws a knob: halo, gradient body, background and value arcs, and a glowing pointer. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

    /** Draws a chooser: framed body and an arrow sized to the box's height. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;

    /** The chooser's font: its height suits the box, shrunk until the widest item fits the text area. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** Places the chooser's text between its left edge and the arrow, never squeezed or cut short. */
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
};
