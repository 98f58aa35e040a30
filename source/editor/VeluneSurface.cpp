// Construction of the surface, its controls, the factory presets and the guide.

#include "VeluneSurface.h"

#include "FactoryPresets.h"
#include "FontHelper.h"
#include "VelunePalette.h"
#include "Velune.h"

namespace
{
juce::String toString (std::string_view s) { return juce::String (s.data(), s.size()); }

struct ControlSpec
{
    const char* id;
    bool isFader;
    const char* caption;
    const char* tooltip;
    juce::Rectangle<int> area;
};

// Creation order is z-order; areas are in the surface's 800 x 440 space.
const ControlSpec controlSpecs[] = {
    { "space",     false, "SPACE",     "Adds wider, later stereo reflections.",                        { 15, 62, 82, 65 } },
    { "decay",     false, "DECAY",     "How long the reverb lasts.",                                   { 15, 129, 82, 65 } },
    { "clarity",   false, "CLARITY",   "Makes room for new notes by gently lowering the atmosphere.",  { 15, 196, 82, 65 } },
    { "evolution", false, "EVOLUTION", "How much the atmosphere moves and changes.",                   { 15, 263, 82, 65 } },
    { "velune",    false, "VELUNE",    "Lets the reverb gradually unfold.",                            { 525, 66, 86, 82 } },
    { "shimmer",   false, "SHIMMER",   "Adds sparkling octave-up reflections.",                        { 525, 155, 86, 82 } },
    { "harmony",   false, "HARMONY",   "Adds a higher fifth and lower octave.",                        { 525, 244, 86, 82 } },
    { "dry",       true,  "DRY",       "Level of your original sound.",                                { 635, 84, 69, 191 } },
    { "wet",       true,  "WET",       "Level of the entire atmospheric effect.",                      { 707, 84, 69, 191 } },
    { "low",       false, "LOW",       "Boosts or cuts low frequencies in the reverb.",                { 13, 346, 64, 65 } },
    { "tone",      false, "TONE",      "Changes how bright the reverb tail stays.",                    { 79, 346, 64, 65 } },
    { "high",      false, "HIGH",      "Boosts or cuts high frequencies in the reverb.",               { 145, 346, 64, 65 } },
    { "depth",     false, "DEPTH",     "How far the atmosphere sways.",                                { 562, 346, 105, 65 } },
    { "rate",      false, "RATE",      "How quickly the movement happens.",                            { 673, 346, 105, 65 } },
};

const char* const guideLines[] = {
    "MEET VELUNARA",
    "Turn a piano note, vocal, or synth into a spacious, shimmering atmosphere.",
    "",
    "SHAPE YOUR SPACE",
    "SPACE - Makes the reverb feel wider and more spacious.",
    "DECAY - How long the atmosphere lasts after the sound stops.",
    "CLARITY - Temporarily lowers reverb while you play so new notes stay clear.",
    "EVOLUTION - Makes the atmosphere gently move and change.",
    "VELUNE - Makes the reverb gradually swell and unfold.",
    "",
    "MAKE IT SHIMMER",
    "SHIMMER - Adds sparkling reflections an octave higher.",
    "HARMONY - Adds a higher fifth and a lower octave for richer textures.",
    "",
    "MIX AND TONE",
    "DRY - Controls the volume of your original sound.",
    "WET - Controls the volume of the reverb and its musical layers.",
    "LOW - Adds or reduces bass in the reverb.",
    "HIGH - Adds or reduces treble in the reverb.",
    "TONE - Controls how quickly the reverb loses brightness.",
    "",
    "MOTION AND FREEZE",
    "DEPTH - Controls how much the atmosphere sways.",
    "RATE - Controls how quickly that movement happens.",
    "FREEZE - Holds the current reverb atmosphere. Turn it off to fade out.",
    "",
    "TRY THIS",
    "Play a piano chord, enable Freeze, set Clarity to 70%, then play a melody over the sustained sound.",
    "",
    "TIPS",
    "Drag knobs up or down. Double-click a knob to reset it. Click a value to type it.",
    "Factory presets leave Dry and Wet levels unchanged.",
    "Changing a preset's settings displays Custom / Automating.",
    "The Living Velune responds to the music: bass pulses its center, mids open the petals, and high sounds "
        "brighten the shimmer. Evolution changes rotation, Depth changes motion, and Rate changes orbit speed.",
    "Visual quality changes the animation only, never the audio.",
};
} // namespace

VeluneSurface::VeluneSurface (Velune& p) : processor (p)
{
    setLookAndFeel (&look);
    setSize (800, 440);
    setOpaque (true);   // every pixel is painted: nothing behind it needs painting first
    addMouseListener (this, true);   // the pointer over any control decides the tooltip window

    // A symmetric Hann window: both ends are 0.
    for (size_t i = 0; i < fftWindow.size(); ++i)
        fftWindow[i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / 1023.0f);

    for (const auto& spec : controlSpecs)
        addKnob (spec.id, spec.caption, spec.tooltip, spec.area, spec.isFader);

    freezeButton.setBounds (259, 287, 100, 29);
    freezeButton.setClickingTogglesState (true);
    freezeButton.setTooltip ("Hold the existing reverb field. Turn off to let it fade.");
    addAndMakeVisible (freezeButton);
    freezeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, "freeze", freezeButton);

    guideButton.setBounds (762, 12, 26, 26);
    guideButton.setTooltip ("Open the plain-language guide");
    guideButton.onClick = [this] { showGuide (! guideVisible); };
    addAndMakeVisible (guideButton);

    presetBox.setBounds (601, 12, 154, 26);
    presetBox.addItem ("Custom / Automating", 1);
    for (size_t i = 0; i < velunara::factoryPresets.size(); ++i)
        presetBox.addItem (toString (velunara::factoryPresets[i].name), (int) i + 2);
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.setTooltip ("Choose a musical atmosphere. Dry and Wet stay unchanged.");
    presetBox.onChange = [this] { applyPreset(); };
    addAndMakeVisible (presetBox);

    visualBox.setBounds (675, 417, 112, 19);
    visualBox.addItem ("Visual: Eco", 1);
    visualBox.addItem ("Visual: Standard", 2);
    visualBox.addItem ("Visual: Ultra", 3);
    visualBox.addItem ("Visual: Off", 4);
    visualBox.setSelectedId (2, juce::dontSendNotification);
    visualBox.onChange = [this] { setVisualQuality (visualBox.getSelectedId()); };
    visualBox.setTooltip ("Choose animation detail. Off keeps the flower static; meters remain active.");
    addAndMakeVisible (visualBox);

    // Colours and font first: they apply to text inserted afterwards.
    guideText.setBounds (20, 60, 760, 330);
    guideText.setMultiLine (true, true);
    guideText.setReadOnly (true);
    guideText.setScrollbarsShown (true);
    guideText.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff171323));
    guideText.setColour (juce::TextEditor::textColourId, velunara::palette::glowWhite);
    guideText.setFont (veluneFont (14.0f));
    guideText.setText (guideContents(), true);
    addChildComponent (guideText);

    returnButton.setBounds (280, 396, 240, 30);
    returnButton.onClick = [this] { showGuide (false); };
    addChildComponent (returnButton);

    // Sliders build their value boxes when their text-box style is set, before they have a
    // parent, so the boxes would keep the framework's default colours; one look-and-feel
    // pass over the finished tree gives them the palette like every other child.
    sendLookAndFeelChange();

    // The display wakes, and switches the processor's analysis feed on, once it is on screen.
    setVisualQuality (2);
}

VeluneSurface::~VeluneSurface()
{
    stopTimer();
    processor.analysisEnabled.store (false);

    setLookAndFeel (nullptr);
    for (auto& knob : knobs)
    {
        knob->slider.setLookAndFeel (nullptr);
        knob->label.setLookAndFeel (nullptr);
    }
}

void VeluneSurface::addKnob (const juce::String& parameterId, const juce::String& caption, const juce::String& tooltip,
                             juce::Rectangle<int> area, bool isFader)
{
    auto knob = std::make_unique<KnobControl>();
    auto& slider = knob->slider;
    auto& label = knob->label;

    slider.setName (parameterId);   // the look picks the fader's accent by it
    slider.setSliderStyle (isFader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, isFader ? 42 : 53, 15);
    slider.setRotaryParameters (3.9269910f, 8.6393805f, true);
    slider.setTooltip (tooltip);
    slider.setTitle (caption);

    label.setText (caption, juce::dontSendNotification);
    label.setFont (veluneFont (10.0f));
    label.setColour (juce::Label::textColourId,
                     ! isFader ? velunara::palette::glowWhite : parameterId == "dry" ? velunara::palette::cyan : velunara::palette::violet);
    label.setJustificationType (juce::Justification::centred);

    label.setBounds (area.removeFromTop (13));
    slider.setBounds (area);
    addAndMakeVisible (label);
    addAndMakeVisible (slider);

    // The attachment installs its own text functions and double-click value; ours replace them below.
    knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, parameterId, slider);

    if (auto* parameter = processor.parameters.getParameter (parameterId))
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);

    slider.onDragStart = [this] { knobDragActive = true; };
    slider.onDragEnd = [this] { knobDragActive = false; };
    slider.textFromValueFunction = [parameterId] (double v) { return formatValue (parameterId, v); };
    slider.valueFromTextFunction = [parameterId] (const juce::String& text) { return parseValue (parameterId, text); };
    slider.updateText();

    knobs.push_back (std::move (knob));
}

juce::String VeluneSurface::formatValue (const juce::String& id, double v)
{
    if (id == "decay")
        return juce::String (v, 1) + " s";
    if (id == "rate")
        return juce::String (v, 2) + " Hz";
    if (id == "low" || id == "high")
        return juce::String (v, 1) + " dB";
    return juce::String (juce::roundToInt (v * 100.0)) + "%";
}

double VeluneSurface::parseValue (const juce::String& id, const juce::String& text)
{
    const double number = text.getDoubleValue();
    if (id == "decay" || id == "rate" || id == "low" || id == "high")
        return number;
    return number / 100.0;
}

juce::String VeluneSurface::guideContents()
{
    juce::StringArray lines;
    for (const auto* line : guideLines)
        lines.add (line);
    return lines.joinIntoString ("\n");
}

//==============================================================================
void VeluneSurface::applyPreset()
{
    const int id = presetBox.getSelectedId();
    if (id < 2 || id > 10)
        return;

    const auto& preset = velunara::factoryPresets[(size_t) (id - 2)];
    auto write = [this] (const juce::String& parameterId, float plain)
    {
        if (auto* parameter = processor.parameters.getParameter (parameterId))
        {
            // A host records every reported value as an edit to its project: a value the preset
            // leaves as it is (after the grid's rounding) is not reported.
            const auto normalised = parameter->convertTo0to1 (plain);
            if (parameter->convertFrom0to1 (normalised) == parameter->convertFrom0to1 (parameter->getValue()))
                return;

            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }
    };

    for (size_t i = 0; i < velunara::presetParameterIds.size(); ++i)
        write (toString (velunara::presetParameterIds[i]), preset.values[i]);
    write ("freeze", 0.0f);

    presetBox.setSelectedId (id, juce::dontSendNotification);
}

void VeluneSurface::syncPresetBox()
{
    int match = 1;
    for (size_t p = 0; p < velunara::factoryPresets.size() && match == 1; ++p)
    {
        bool matches = true;
        for (size_t i = 0; i < velunara::presetParameterIds.size() && matches; ++i)
        {
            const float current = param (velunara::presetParameterIds[i]);
            matches = std::abs (current - velunara::factoryPresets[p].values[i]) <= 0.002f;
        }
        if (matches)
            match = (int) p + 2;
    }

    if (presetBox.getSelectedId() != match)
        presetBox.setSelectedId (match, juce::dontSendNotification);
}

//==============================================================================
void VeluneSurface::showGuide (bool show)
{
    guideVisible = show;
    for (auto& knob : knobs)
    {
        knob->label.setVisible (! show);
        knob->slider.setVisible (! show);
    }
    freezeButton.setVisible (! show);
    presetBox.setVisible (! show);
    visualBox.setVisible (! show);
    guideText.setVisible (show);
    returnButton.setVisible (show);
    repaint();
}
