// The editor as a producer touches it: controls, value texts, gestures, presets, guide, scaling.

#include "EditorFixture.h"

#include "FactoryPresets.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace velunara;
using namespace velunara::testing;
using I = VeluneSurfaceInspector;

// One row per knob. Rows are paired with the surface's knobs by index, so their order must match
// the order of I::knobs. The rectangles are x, y, width and height in the surface's own unscaled
// coordinates.
struct ExpectedControl
{
    const char* id;
    bool fader;
    const char* caption;
    const char* tooltip;
    juce::Rectangle<int> label, slider;
};

// Each caption sits directly on top of its slider: same x and width, 13 high, so slider y is label
// y plus 13 (SPACE: 62 + 13 = 75). Moving a control means changing both rectangles.
const ExpectedControl expectedControls[] = {
    { "space", false, "SPACE", "Adds wider, later stereo reflections.", { 15, 62, 82, 13 }, { 15, 75, 82, 52 } },
    { "decay", false, "DECAY", "How long the reverb lasts.", { 15, 129, 82, 13 }, { 15, 142, 82, 52 } },
    { "clarity", false, "CLARITY", "Makes room for new notes by gently lowering the atmosphere.", { 15, 196, 82, 13 }, { 15, 209, 82, 52 } },
    { "evolution", false, "EVOLUTION", "How much the atmosphere moves and changes.", { 15, 263, 82, 13 }, { 15, 276, 82, 52 } },
    { "velune", false, "VELUNE", "Lets the reverb gradually unfold.", { 525, 66, 86, 13 }, { 525, 79, 86, 69 } },
    { "shimmer", false, "SHIMMER", "Adds sparkling octave-up reflections.", { 525, 155, 86, 13 }, { 525, 168, 86, 69 } },
    { "harmony", false, "HARMONY", "Adds a higher fifth and lower octave.", { 525, 244, 86, 13 }, { 525, 257, 86, 69 } },
    { "dry", true, "DRY", "Level of your original sound.", { 635, 84, 69, 13 }, { 635, 97, 69, 178 } },
    { "wet", true, "WET", "Level of the entire atmospheric effect.", { 707, 84, 69, 13 }, { 707, 97, 69, 178 } },
    { "low", false, "LOW", "Boosts or cuts low frequencies in the reverb.", { 13, 346, 64, 13 }, { 13, 359, 64, 52 } },
    { "tone", false, "TONE", "Changes how bright the reverb tail stays.", { 79, 346, 64, 13 }, { 79, 359, 64, 52 } },
    { "high", false, "HIGH", "Boosts or cuts high frequencies in the reverb.", { 145, 346, 64, 13 }, { 145, 359, 64, 52 } },
    { "depth", false, "DEPTH", "How far the atmosphere sways.", { 562, 346, 105, 13 }, { 562, 359, 105, 52 } },
    { "rate", false, "RATE", "How quickly the movement happens.", { 673, 346, 105, 13 }, { 673, 359, 105, 52 } },
};

TEST (Editor, EveryControlHasItsBoundsCaptionTooltipAndKind)
{
    OpenEditor open;
    auto& s = open.surface();
    auto& knobs = I::knobs (s);
    // Stops the test on a mismatch, because the loop below uses the knob index to read the table
    // and would run past its end if the surface had more knobs than rows.
    ASSERT_EQ (knobs.size(), std::size (expectedControls));

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& e = expectedControls[i];
        auto& k = *knobs[i];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (k.slider.getName(), e.id);
        EXPECT_EQ (k.slider.getBounds(), e.slider);
        EXPECT_EQ (k.label.getBounds(), e.label);
        EXPECT_EQ (k.label.getText(), e.caption);
        EXPECT_EQ (k.slider.getTitle(), e.caption);
        EXPECT_EQ (k.slider.getTooltip(), e.tooltip);
        EXPECT_EQ (k.label.getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (k.label.getFont().getHeight(), 10.0f);
        // Knobs share one caption colour, while the two faders each have their own. The id is
        // wrapped in std::string because == on two C strings would compare addresses, not
        // characters.
        const auto captionColour = ! e.fader ? 0xffe4d4f8u : std::string (e.id) == "dry" ? 0xff83ddffu : 0xffc69affu;
        EXPECT_EQ (k.label.findColour (juce::Label::textColourId).getARGB(), captionColour);

        EXPECT_EQ (k.slider.getSliderStyle(), e.fader ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (k.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (k.slider.isTextBoxEditable());
        EXPECT_EQ (k.slider.getTextBoxWidth(), e.fader ? 42 : 53);
        EXPECT_EQ (k.slider.getTextBoxHeight(), 15);
        const auto rotary = k.slider.getRotaryParameters();
        // JUCE measures rotary angles clockwise from the top, so 1.25 pi (225 degrees) is lower
        // left and 2.75 pi (495, that is 135 after a full turn) is lower right: a sweep of 270
        // degrees. The parameters are stored as floats, hence the tolerance against double values.
        EXPECT_NEAR (rotary.startAngleRadians, 1.25 * juce::MathConstants<double>::pi, 1e-6);
        EXPECT_NEAR (rotary.endAngleRadians, 2.75 * juce::MathConstants<double>::pi, 1e-6);
        EXPECT_TRUE (rotary.stopAtEnd);
        EXPECT_TRUE (k.slider.isVisible());

        // The value box carries the palette's colours, not the framework's defaults.
        for (auto* child : k.slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
            {
                EXPECT_EQ (box->findColour (juce::Label::textColourId).getARGB(), 0xffe4d5fau);
                EXPECT_EQ (box->findColour (juce::Label::backgroundColourId).getARGB(), 0xff12101eu);
                EXPECT_EQ (box->findColour (juce::Label::outlineColourId).getARGB(), 0xff46365cu);
            }
        // Widened to double, 0.01f differs from 0.01 by about 2e-10, so an exact comparison would
        // fail although the step is right.
        EXPECT_NEAR (k.slider.getInterval(), 0.01, 1e-7);   // the float interval, widened
    }

    // The components beside the knobs have different classes, so they are held by their common
    // base, Component. An empty tooltip is an expectation too: the guide text and the return
    // button must have none.
    struct Other { juce::Component* c; juce::Rectangle<int> bounds; juce::String tooltip; bool visible; };
    const std::vector<Other> others {
        { &I::freezeButton (s), { 259, 287, 100, 29 }, "Hold the existing reverb field. Turn off to let it fade.", true },
        { &I::guideButton (s), { 762, 12, 26, 26 }, "Open the plain-language guide", true },
        { &I::presetBox (s), { 601, 12, 154, 26 }, "Choose a musical atmosphere. Dry and Wet stay unchanged.", true },
        { &I::visualBox (s), { 675, 417, 112, 19 }, "Choose animation detail. Off keeps the flower static; meters remain active.", true },
        { &I::guideText (s), { 20, 60, 760, 330 }, "", false },
        { &I::returnButton (s), { 280, 396, 240, 30 }, "", false },
    };
    for (const auto& o : others)
    {
        EXPECT_EQ (o.c->getBounds(), o.bounds) << o.tooltip;
        EXPECT_EQ (o.c->isVisible(), o.visible) << o.bounds.toString();
        // Component itself has no tooltip. The cast goes sideways to the second base that JUCE's
        // buttons, combo boxes and text editors share, and gives null for a component without it.
        auto* tip = dynamic_cast<juce::SettableTooltipClient*> (o.c);
        ASSERT_NE (tip, nullptr) << o.bounds.toString();
        EXPECT_EQ (tip->getTooltip(), o.tooltip);
    }
    EXPECT_EQ (I::freezeButton (s).getButtonText(), "FREEZE");
    EXPECT_TRUE (I::freezeButton (s).getClickingTogglesState());
    EXPECT_EQ (I::guideButton (s).getButtonText(), "i");
    EXPECT_EQ (I::returnButton (s).getButtonText(), "RETURN TO VELUNARA");
    EXPECT_FALSE (I::tooltipWindow (s).has_value()) << "the tooltip window waits for the pointer to rest on a control";

    auto& presets = I::presetBox (s);
    // Item 0 is the custom entry with id 1, followed by the nine factory presets. Preset p
    // therefore stands at index p + 1 and has id p + 2, a mapping the preset tests below rely on.
    // Id 1 is selected on opening because the default values match no preset.
    ASSERT_EQ (presets.getNumItems(), 10);
    EXPECT_EQ (presets.getSelectedId(), 1);
    EXPECT_EQ (presets.getItemText (0), "Custom / Automating");
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (presets.getItemText (i + 1), juce::String (factoryPresets[(size_t) i].name.data(), factoryPresets[(size_t) i].name.size()));
    auto& visual = I::visualBox (s);
    ASSERT_EQ (visual.getNumItems(), 4);
    // Id 2 is the quality a new editor starts with; the timer test below ties it to 30 ticks a
    // second.
    EXPECT_EQ (visual.getSelectedId(), 2);
    EXPECT_EQ (visual.getItemText (3), "Visual: Off");
}

/** Types a text into a slider's value box and presses return, as a user does. */
void typeInto (juce::Slider& slider, const juce::String& text)
{
    // A JUCE slider keeps its value box as a child Label, so the box is found by type among the
    // children rather than through an accessor.
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            // The synchronous notification runs the slider's own text handler before setText
            // returns, so a caller can check the parameter on its next line without running a
            // message loop.
            box->setText (text, juce::sendNotificationSync);
            return;
        }
    // FAIL records the failure and returns from this helper only; the calling test goes on. It
    // also needs the enclosing function to return void.
    FAIL() << "no value box";
}

TEST (Editor, ValueTextsFormatAndParse)
{
    // formatValue is called on the class, so no editor is needed here. The cases fix the precision
    // for each unit: one decimal for seconds and decibels (12.34 becomes "12.3 s"), two for hertz,
    // and whole per cent for levels, with 0.655 rounded to "66%".
    struct Format { const char* id; double value; const char* text; };
    for (const Format f : { Format { "decay", 3.0, "3.0 s" }, Format { "decay", 12.34, "12.3 s" }, Format { "rate", 0.28, "0.28 Hz" },
                            Format { "low", -1.5, "-1.5 dB" }, Format { "high", -12.0, "-12.0 dB" }, Format { "wet", 0.35, "35%" },
                            Format { "dry", 1.0, "100%" }, Format { "tone", 0.655, "66%" } })
        EXPECT_EQ (VeluneSurface::formatValue (f.id, f.value), f.text) << f.id << " " << f.value;

    // Typed into the value box of the open editor, through the slider's limits and grid.
    OpenEditor open;
    // Units are optional, and a percentage is divided by 100, so "70" and "70%" both give 0.70.
    // Values beyond a limit stop there: "150" gives 1.0 for wet and "-20" gives -12 for high. Text
    // without a number, "abc", ends at 0.3, the bottom of the decay range.
    struct Typed { const char* id; const char* text; float expected; };
    for (const Typed t : { Typed { "space", "70", 0.70f }, Typed { "clarity", "70%", 0.70f }, Typed { "decay", "4", 4.0f },
                           Typed { "low", "-3 dB", -3.0f }, Typed { "wet", "150", 1.0f }, Typed { "decay", "abc", 0.3f },
                           Typed { "rate", " 1.5 Hz", 1.5f }, Typed { "high", "-20", -12.0f } })
    {
        // All cases use the same editor, so a control typed into twice keeps the later result.
        typeInto (open.knob (t.id).slider, t.text);
        EXPECT_NEAR (open.value (t.id), t.expected, 1e-5f) << t.id << " <- '" << t.text << "'";
    }
    // Depends on the loop above: "abc" was the last text typed into decay, which left it at 0.3.
    // The box must show the resulting value with its unit, not the rejected text.
    EXPECT_EQ (open.knob ("decay").slider.getTextFromValue (open.knob ("decay").slider.getValue()), "0.3 s");
}

// Counts the gesture callbacks that a host uses to group parameter changes into one automation
// pass. The two change callbacks are pure virtual in JUCE's listener and must be defined even
// though they do nothing here.
struct GestureCounter : juce::AudioProcessorListener
{
    int begins = 0, ends = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

TEST (Editor, DoubleClickReturnsToTheDefault)
{
    OpenEditor open;
    struct Case { const char* id; float away, expected; const char* text; };
    // Each control is first moved to a value other than its default, since a double-click that did
    // nothing would otherwise pass. Both the parameter and the text the slider gives for it are
    // checked, so the reset must reach both.
    for (const Case c : { Case { "dry", 0.2f, 1.0f, "100%" }, Case { "decay", 9.0f, 3.0f, "3.0 s" },
                          Case { "rate", 2.0f, 0.28f, "0.28 Hz" }, Case { "low", 6.0f, 0.0f, "0.0 dB" } })
    {
        setPlain (open.processor.parameters, c.id, c.away);
        auto& slider = open.knob (c.id).slider;
        // The handler is called directly with an event whose click count is 2, so the test needs
        // neither a window nor real mouse timing.
        slider.mouseDoubleClick (mouseAt (slider, slider.getLocalBounds().getCentre().toFloat(), 2));
        EXPECT_NEAR (open.value (c.id), c.expected, 1e-5f) << c.id;
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), c.text);
        EXPECT_FALSE (I::knobDragActive (open.surface())) << "set and cleared within the double-click";
    }
}

TEST (Editor, DragSetsTheParameterInsideAGesture)
{
    OpenEditor open;
    GestureCounter gestures;
    // The listener goes on the processor, not the slider, so the test sees what a host would see.
    open.processor.addListener (&gestures);

    auto& slider = open.knob ("shimmer").slider;
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    // All three events carry the same press position, the slider's centre. The drag distance is
    // measured from there, so the move to 40 pixels higher reads as one upward drag.
    slider.mouseDown (mouseAt (slider, centre, 1, juce::ModifierKeys::leftButtonModifier, centre));
    // The flag must be up between press and release, and down again once the button is let go.
    EXPECT_TRUE (I::knobDragActive (open.surface()));
    slider.mouseDrag (mouseAt (slider, centre.translated (0, -40), 1, juce::ModifierKeys::leftButtonModifier, centre, true));
    slider.mouseUp (mouseAt (slider, centre.translated (0, -40), 1, juce::ModifierKeys::leftButtonModifier, centre, true));
    EXPECT_FALSE (I::knobDragActive (open.surface()));

    // Only a lower bound is checked, because the exact value depends on the slider's drag
    // sensitivity.
    EXPECT_GT (open.value ("shimmer"), 0.05f);
    // Press, move and release must form exactly one begin and one end. A gesture for each movement
    // would split the host's automation recording, and a missing end would leave it open.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    // The counter is declared after the editor fixture and so is destroyed before it. Without this
    // removal the processor would hold a dangling listener pointer while the fixture closes.
    open.processor.removeListener (&gestures);
}

TEST (Editor, ControlsFollowAutomationStateRestoreAndFreeze)
{
    OpenEditor open;
    setPlain (open.processor.parameters, "decay", 7.5f);
    EXPECT_NEAR (open.knob ("decay").slider.getValue(), 7.5, 1e-5);

    // A second processor serves only as the source of a saved state. Its wet and freeze values
    // differ from those in the open one, so the restore has something visible to change.
    Velune other;
    setPlain (other.parameters, "wet", 0.9f);
    setPlain (other.parameters, "freeze", 1.0f);
    juce::MemoryBlock state;
    other.getStateInformation (state);
    open.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (open.knob ("wet").slider.getValue(), 0.9, 1e-5);

    auto& freeze = I::freezeButton (open.surface());
    EXPECT_TRUE (freeze.getToggleState()) << "the switch follows a restored freeze";
    // This also leaves freeze off, the starting point the two clicks below count on.
    setPlain (open.processor.parameters, "freeze", 0.0f);
    EXPECT_FALSE (freeze.getToggleState()) << "the switch follows host automation";

    // A click is a press and a release at the same point inside the button. The button is in
    // toggle mode, so each complete click flips it once.
    auto click = [&freeze]
    {
        juce::Component& c = freeze;   // the button's own handlers are protected
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        c.mouseDown (mouseAt (c, centre, 1, juce::ModifierKeys::leftButtonModifier, centre));
        c.mouseUp (mouseAt (c, centre, 1, juce::ModifierKeys::leftButtonModifier, centre));
    };
    click();
    EXPECT_EQ (open.value ("freeze"), 1.0f) << "a click switches freeze on";
    click();
    EXPECT_EQ (open.value ("freeze"), 0.0f) << "and off again";
}

TEST (Editor, ChoosingAPresetWritesTwelveValuesAndSwitchesFreezeOff)
{
    for (size_t p = 0; p < factoryPresets.size(); ++p)
    {
        // A fresh editor for each preset, so values left by the previous one cannot make a
        // parameter look written.
        OpenEditor open;
        // Dry and wet are set to values a preset should leave alone, and freeze is switched on so
        // that its switching off can be seen.
        setPlain (open.processor.parameters, "dry", 0.4f);
        setPlain (open.processor.parameters, "wet", 0.6f);
        setPlain (open.processor.parameters, "freeze", 1.0f);

        auto& box = I::presetBox (open.surface());
        // Preset p has id p + 2, since id 1 is the custom entry. The synchronous notification
        // writes the parameters before the call returns, so they can be read straight away.
        box.setSelectedId ((int) p + 2, juce::sendNotificationSync);

        for (size_t i = 0; i < presetParameterIds.size(); ++i)
            EXPECT_NEAR (open.value (std::string (presetParameterIds[i]).c_str()), factoryPresets[p].values[i], 1e-5f)
                << factoryPresets[p].name << " " << presetParameterIds[i];
        EXPECT_EQ (open.value ("freeze"), 0.0f);
        EXPECT_NEAR (open.value ("dry"), 0.4f, 1e-6f);
        EXPECT_NEAR (open.value ("wet"), 0.6f, 1e-6f);
        EXPECT_EQ (box.getSelectedId(), (int) p + 2);
        EXPECT_FALSE (I::freezeButton (open.surface()).getToggleState());

        // The sync works out the selection again from the parameter values. An unchanged id shows
        // that the values written fall within the matching tolerance, not merely that the box
        // remembers the click.
        open.surface().syncPresetBox();
        EXPECT_EQ (box.getSelectedId(), (int) p + 2) << "the values read back match the preset";
    }
}

TEST (Editor, PresetBoxFollowsTheParameters)
{
    OpenEditor open;
    auto& params = open.processor.parameters;
    auto& box = I::presetBox (open.surface());
    // Acts like a user's choice: the notification makes the preset's values get written, instead
    // of only changing the displayed item.
    auto choose = [&] (int id) { box.setSelectedId (id, juce::sendNotificationSync); };

    // The cases are steps in a sequence on one editor, each starting from the state the previous
    // one left. Reordering them changes the expected ids.
    struct Case { const char* name; std::function<void()> change; int expected; };
    // Id 4 is factoryPresets[2]. Moving tone from 0.38 to 0.39 drops the box to 1, and moving it
    // back finds 4 again, so the name is derived from the values. Choosing Custom while all values
    // still match does not last either: the next sync returns 4. Writing the first preset's twelve
    // values one by one selects id 2 just as choosing it would.
    const std::vector<Case> cases {
        { "defaults differ from Clean Space in decay", [] {}, 1 },
        { "Dark Matter chosen", [&] { choose (4); }, 4 },
        { "freeze on keeps the name", [&] { setPlain (params, "freeze", 1.0f); }, 4 },
        { "dry and wet moved keep the name", [&] { setPlain (params, "dry", 0.1f); setPlain (params, "wet", 0.9f); }, 4 },
        { "one knob a step away", [&] { setPlain (params, "tone", 0.39f); }, 1 },
        { "and back", [&] { setPlain (params, "tone", 0.38f); }, 4 },
        { "automation of decay away", [&] { setPlain (params, "decay", 12.5f); }, 1 },
        { "Custom chosen by hand while matching", [&] { setPlain (params, "decay", 12.0f); choose (1); }, 4 },
        { "Clean Space through the knobs", [&] { for (size_t i = 0; i < 12; ++i) setPlain (params, std::string (presetParameterIds[i]), factoryPresets[0].values[i]); }, 2 },
    };

    for (const auto& c : cases)
    {
        c.change();
        // Called by hand after each change, so the result does not depend on a timer tick.
        open.surface().syncPresetBox();
        EXPECT_EQ (box.getSelectedId(), c.expected) << c.name;
    }

    // The tolerance: 0.002 passes, a little more does not.
    choose (3);
    // The cast gives access to the parameter's public range, which the loop below has to change
    // for a moment.
    auto* tone = dynamic_cast<juce::AudioParameterFloat*> (params.getParameter ("tone"));
    struct Tolerance { float offset; int expected; };
    for (const Tolerance t : { Tolerance { 0.0015f, 3 }, Tolerance { 0.0035f, 1 } })
    {
        // Bypass the 0.01 grid to probe the matching rule itself.
        auto range = tone->range;
        // With the 0.01 grid in place, 0.7015 and 0.7035 would both snap to 0.70 and match the
        // preset. Interval 0 means no snapping, so the offsets survive: 0.0015 stays within the
        // 0.002 allowed, 0.0035 does not.
        tone->range.interval = 0.0f;
        *tone = 0.7f + t.offset;
        // The grid goes back before the sync, so the matching runs with the parameter's normal
        // range and the next pass saves the right one.
        tone->range = range;
        open.surface().syncPresetBox();
        EXPECT_EQ (box.getSelectedId(), t.expected) << "tone off by " << t.offset;
    }
}

TEST (Editor, GuideHidesTheControlsAndShowsItsThirtyFiveLines)
{
    OpenEditor open;
    auto& s = open.surface();
    const auto text = VeluneSurface::guideContents();
    const auto lines = juce::StringArray::fromLines (text);
    ASSERT_EQ (lines.size(), 35);
    EXPECT_EQ (lines[0], "MEET VELUNARA");
    EXPECT_EQ (lines[2], "");
    EXPECT_EQ (lines[27], "Play a piano chord, enable Freeze, set Clarity to 70%, then play a melody over the sustained sound.");
    EXPECT_EQ (lines[34], "Visual quality changes the animation only, never the audio.");
    EXPECT_FALSE (text.endsWithChar ('\n'));
    EXPECT_EQ (I::guideText (s).getText(), text);
    EXPECT_TRUE (I::guideText (s).isReadOnly());
    EXPECT_TRUE (I::guideText (s).isMultiLine());
    EXPECT_EQ (I::guideText (s).findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xff171323u);

    // Checks both views with one flag: the controls and the guide text must never be visible
    // together. The guide button is outside the swap and stays visible in both, because it also
    // closes the guide.
    auto controlsVisible = [&] (bool expected)
    {
        for (auto& k : I::knobs (s))
        {
            EXPECT_EQ (k->slider.isVisible(), expected) << k->slider.getName();
            EXPECT_EQ (k->label.isVisible(), expected) << k->slider.getName();
        }
        EXPECT_EQ (I::freezeButton (s).isVisible(), expected);
        EXPECT_EQ (I::presetBox (s).isVisible(), expected);
        EXPECT_EQ (I::visualBox (s).isVisible(), expected);
        EXPECT_EQ (I::guideText (s).isVisible(), ! expected);
        EXPECT_EQ (I::returnButton (s).isVisible(), ! expected);
        EXPECT_TRUE (I::guideButton (s).isVisible());
    };

    // Calls the button's handler directly, without a mouse event or message loop.
    I::guideButton (s).onClick();
    EXPECT_TRUE (I::guideVisible (s));
    controlsVisible (false);

    // Typing into the guide changes nothing.
    for (const juce::juce_wchar c : { 'x', 'y', ' ' })
        I::guideText (s).keyPressed (juce::KeyPress (c, {}, c));
    // Backspace is tried as well as characters, because a read-only text must resist deletion as
    // much as insertion.
    I::guideText (s).keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (I::guideText (s).getText(), text);

    // Host automation still reaches the hidden controls and the chooser.
    setPlain (open.processor.parameters, "decay", 8.0f);
    EXPECT_NEAR (open.knob ("decay").slider.getValue(), 8.0, 1e-5);

    // The guide is closed in both possible ways: a second press of the guide button, then, after
    // reopening, the return button.
    I::guideButton (s).onClick();
    controlsVisible (true);
    I::guideButton (s).onClick();
    I::returnButton (s).onClick();
    EXPECT_FALSE (I::guideVisible (s));
    controlsVisible (true);
}

TEST (Editor, ResizingScalesTheSurfaceWithinTheLimits)
{
    OpenEditor open;
    auto& editor = *open.editor;
    EXPECT_EQ (editor.getWidth(), 800);
    EXPECT_EQ (editor.getHeight(), 440);
    EXPECT_TRUE (editor.isResizable());

    struct Case { int w, h; float scale; };
    // All four sizes have the 800:440 ratio, so the scale is simply width / 800, for example 640 /
    // 800 = 0.8 and 352 / 440 = 0.8. The last case leaves the editor at 1200 x 660, which the drag
    // check below takes as the old bounds.
    for (const Case c : { Case { 640, 352, 0.8f }, Case { 800, 440, 1.0f }, Case { 1600, 880, 2.0f }, Case { 1200, 660, 1.5f } })
    {
        editor.setSize (c.w, c.h);
        const auto t = open.surface().getTransform();
        EXPECT_FLOAT_EQ (t.mat00, c.scale) << c.w;
        EXPECT_FLOAT_EQ (t.mat11, c.scale) << c.w;
        // Scaling happens only in the transform, which getBounds does not include. The surface
        // stays 800 x 440 at every window size, so the controls' fixed coordinates remain valid.
        EXPECT_EQ (open.surface().getBounds(), juce::Rectangle<int> (0, 0, 800, 440));
    }

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 640);
    EXPECT_EQ (constrainer->getMinimumHeight(), 352);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1600);
    EXPECT_EQ (constrainer->getMaximumHeight(), 880);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 800.0 / 440.0);

    // A corner drag beyond the limits is held to them, at the fixed ratio.
    for (const auto& wanted : { juce::Rectangle<int> (0, 0, 3000, 1650), juce::Rectangle<int> (0, 0, 100, 55),
                                juce::Rectangle<int> (0, 0, 1000, 440) })
    {
        // checkBounds corrects the rectangle in place, so it works on a copy.
        auto bounds = wanted;
        constrainer->resizeStart();
        // The four flags stand for the top, left, bottom and right edges; bottom and right
        // together make a drag of the lower right corner. The third rectangle is within the width
        // limits but has the wrong ratio, so it tests the ratio alone.
        constrainer->checkBounds (bounds, editor.getBounds(), {}, false, false, true, true);
        constrainer->resizeEnd();
        EXPECT_GE (bounds.getWidth(), 640);
        EXPECT_LE (bounds.getWidth(), 1600);
        // Whole pixels cannot always give 1.8181... exactly, hence the tolerance.
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 800.0 / 440.0, 0.01);
    }

    // A size imposed whole, as the LV2 wrapper passes on a host's window size, is taken as it
    // is, even outside the limits (the formats' own size answers tell the host those): held
    // to the ratio or the limits, the editor would be cut off or leave bare pixels beside it.
    for (const auto& imposed : { juce::Rectangle<int> (1000, 440), juce::Rectangle<int> (800, 600),
                                 juce::Rectangle<int> (100, 50), juce::Rectangle<int> (2400, 1300) })
    {
        editor.setBoundsConstrained (imposed);
        // The rectangles are built from a size alone and so start at the origin, as getLocalBounds
        // does; comparing them compares the sizes.
        EXPECT_EQ (editor.getLocalBounds(), imposed);
    }

    // A host that imposes another ratio gets the face at the largest uniform scale that fits, centred.
    editor.setSize (800, 600);
    // The scale is the smaller of 800 / 800 = 1 and 600 / 440 = 1.36, so width decides. The face
    // is then 440 high, and the remaining 160 pixels are split evenly, which moves it down by 80
    // (mat12) and not sideways (mat02).
    const auto t = open.surface().getTransform();
    EXPECT_FLOAT_EQ (t.mat00, 1.0f);
    EXPECT_FLOAT_EQ (t.mat11, 1.0f);
    EXPECT_FLOAT_EQ (t.mat02, 0.0f);
    EXPECT_FLOAT_EQ (t.mat12, 80.0f);
}

/** Mean absolute difference of two same-sized areas, per channel, 0..255. */
double meanDifference (const juce::Image& a, juce::Rectangle<int> areaA, const juce::Image& b)
{
    // The loops run over the whole of b and shift into a by the corner of areaA. The area must
    // have b's size and lie inside a, as pixel reads are not limited to the image here.
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (int y = 0; y < b.getHeight(); ++y)
        for (int x = 0; x < b.getWidth(); ++x)
        {
            const auto p = da.getPixelColour (areaA.getX() + x, areaA.getY() + y), q = db.getPixelColour (x, y);
            // The 8-bit channels are promoted to int before subtracting, so a negative difference
            // is kept and abs gives its true size.
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
        }
    // Three channels for each pixel. If one pixel in a hundred is off by 150 in every channel, the
    // result is 1.5. An empty b would divide by zero.
    return sum / (3.0 * b.getWidth() * b.getHeight());
}

TEST (Editor, AWindowOfAnyShapeShowsTheWholeFaceCentredInTheBackground)
{
    OpenEditor open;
    auto& editor = *open.editor;
    // Rendered at scale 1, so a pixel position in the image equals a coordinate in the editor,
    // which the comparisons below depend on.
    const auto snapshot = [&editor] { return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); };
    const juce::Colour margin { 0xff0b0a16 };

    // Forced window, and where the face must be in it: the largest 800:440 area that fits, centred.
    struct Case { int w, h; juce::Rectangle<int> face; };
    // Beyond the largest size allowed, the face stays at that size, centred.
    for (const Case c : { Case { 1000, 440, { 100, 0, 800, 440 } }, Case { 800, 600, { 0, 80, 800, 440 } },
                          Case { 1000, 600, { 0, 25, 1000, 550 } }, Case { 640, 800, { 0, 224, 640, 352 } },
                          Case { 2400, 1300, { 400, 210, 1600, 880 } }, Case { 2000, 880, { 200, 0, 1600, 880 } } })
    {
        // The picture the face must match: the window at the face's size and the editor's own shape.
        editor.setSize (c.face.getWidth(), c.face.getHeight());
        const auto reference = snapshot();

        // Now the same editor is forced into the other shape. For 1000 x 600 the scale is the
        // smaller of 1.25 and 1.36, so the face is 1000 x 550 with 25 pixels above and below. For
        // 2400 x 1300 the scale stops at 2, the largest allowed: 1600 x 880, at (2400 - 1600) / 2
        // = 400 and (1300 - 880) / 2 = 210.
        editor.setSize (c.w, c.h);
        const auto forced = snapshot();
        // The pixel loops below read up to the requested size, so a snapshot of another size must
        // end the test here.
        ASSERT_EQ (forced.getWidth(), c.w);
        ASSERT_EQ (forced.getHeight(), c.h);

        // An average below half a colour step allows small drawing differences from the offset
        // position, while a shifted, cut or stretched face would exceed it.
        EXPECT_LT (meanDifference (forced, c.face, reference), 0.5) << c.w << " x " << c.h << ": the face differs";

        // Every pixel outside the face is the background: nothing of the face is elsewhere
        // (cut off or stretched), and no margin is left unpainted. The window's resize grip
        // in its corner is the only other thing drawn there.
        juce::RectangleList<int> elsewhere;
        for (auto* child : editor.getChildren())
            if (child != &open.surface())
                elsewhere.add (child->getBounds());
        // Limits the area exempt from the margin check. Without a cap, a large extra child could
        // hide margin pixels that were never painted.
        ASSERT_LE (elsewhere.getBounds().getWidth() * elsewhere.getBounds().getHeight(), 24 * 24);
        const juce::Image::BitmapData pixels (forced, juce::Image::BitmapData::readOnly);
        // Wrong pixels are counted and reported once. An expectation for each pixel could print
        // millions of failures for the 2400 x 1300 case.
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (! c.face.contains (x, y) && ! elsewhere.containsPoint ({ x, y }) && pixels.getPixelColour (x, y) != margin)
                    ++wrong;
        EXPECT_EQ (wrong, 0) << c.w << " x " << c.h << ": margin pixels not in the background colour";

        // The face's bottom row of controls (Low, Tone, High, Depth, Rate) is inside the window.
        EXPECT_TRUE (editor.getLocalBounds().contains (
            open.surface().getBoundsInParent().withTrimmedTop (340)))
            << c.w << " x " << c.h;
    }
}

TEST (Editor, EveryChooserItemIsDrawnWholeAtEveryScale)
{
    OpenEditor open;
    auto& surface = open.surface();

    for (auto* box : { &I::presetBox (surface), &I::visualBox (surface) })
    {
        // The first child of a JUCE combo box is the label that draws the selected text. The test
        // needs that label's own font, border and scale, not the box's.
        auto* label = dynamic_cast<juce::Label*> (box->getChildComponent (0));
        ASSERT_NE (label, nullptr);
        const auto bounds = box->getBounds();

        for (const auto& size : { juce::Point<int> (640, 352), juce::Point<int> (800, 440), juce::Point<int> (1600, 880) })
        {
            open.editor->setSize (size.x, size.y);
            EXPECT_EQ (box->getBounds(), bounds) << "the box keeps its bounds";

            for (int i = 0; i < box->getNumItems(); ++i)
            {
                const auto text = box->getItemText (i);
                // Selected silently, so stepping through the presets changes only the displayed
                // text and writes no parameters.
                box->setSelectedItemIndex (i, juce::dontSendNotification);
                ASSERT_EQ (label->getText(), text);

                // The text as the label draws it: fitted into its area, cut short with an
                // ellipsis when too wide, squeezed no narrower than its minimum scale.
                auto& look = label->getLookAndFeel();
                const auto font = look.getLabelFont (*label);
                const auto area = look.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds());
                // Repeats the label's drawing with its own area, justification and minimum scale.
                // The line limit is how many font heights fit in the area, but at least one: 17
                // pixels with a 12 pixel font gives 1.
                juce::GlyphArrangement glyphs;
                glyphs.addFittedText (font, text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                                      (float) area.getHeight(), label->getJustificationType(),
                                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                                      label->getMinimumHorizontalScale());
                // Whole: the same glyphs as the line laid out with no width to keep to (JUCE 8
                // shapes "ff" as one glyph, which carries the first character only).
                juce::GlyphArrangement whole;
                whole.addLineOfText (font, text, 0.0f, 0.0f);
                // Joins the characters of the laid out glyphs. Text cut short loses characters and
                // gains an ellipsis, so its string differs from that of the unlimited line.
                auto characters = [] (const juce::GlyphArrangement& arrangement)
                {
                    juce::String drawn;
                    for (const auto& glyph : arrangement)
                        drawn += juce::String::charToString (glyph.getCharacter());
                    return drawn;
                };

                EXPECT_EQ (characters (glyphs), characters (whole))
                    << text << " drawn in a box of " << box->getWidth() << " x " << box->getHeight()
                    << " at " << size.x << " x " << size.y;
                // At a minimum scale of 1 the layout may not narrow the glyphs, so text that is
                // too wide has to be cut, and the comparison above catches that.
                EXPECT_GE (label->getMinimumHorizontalScale(), 1.0f) << "no squeezed text";
                EXPECT_GE (font.getHeight(), 9.0f) << text << ": still readable";
                // A count of -1 takes in all glyphs from the first, and true includes white space.
                // The right edge may pass the area only by a rounding error.
                const auto box0 = glyphs.getBoundingBox (0, -1, true);
                EXPECT_LE (box0.getRight(), (float) area.getRight() + 0.01f) << text;
            }
        }
        box->setSelectedItemIndex (0, juce::dontSendNotification);
    }
}

TEST (Editor, VisualQualityRestartsTheTimerAtItsRate)
{
    OpenEditor open;
    auto& s = open.surface();
    // Timer intervals are whole milliseconds, so the division truncates: 30 a second gives 33, 15
    // gives 66 and 60 gives 16.
    EXPECT_EQ (s.getTimerInterval(), 1000 / 30);
    struct Case { int id, hz; };
    // The starting id 2 comes last, because a combo box sends no change when the selected id is
    // chosen again. Id 4, the "Off" item, still runs at 15 a second, since the meters go on
    // moving.
    for (const Case c : { Case { 1, 15 }, Case { 3, 60 }, Case { 4, 15 }, Case { 2, 30 } })
    {
        I::visualBox (s).setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (I::visualQuality (s), c.id);
        EXPECT_EQ (s.getTimerInterval(), 1000 / c.hz) << c.id;
    }
}

TEST (Editor, AnEditorNobodySeesSleepsWithTheAnalysisFeedOff)
{
    // Off the desktop, as a host keeps a closed editor: the first tick finds nobody looking.
    Velune processor;
    processor.prepareToPlay (48000.0, 256);
    EXPECT_FALSE (processor.analysisEnabled.load());
    {
        // The inner scope destroys the editor before the final check and before the processor,
        // which must outlive its editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto& s = VeluneSurfaceInspector::surface (*dynamic_cast<VeluneEditor*> (editor.get()));
        EXPECT_FALSE (processor.analysisEnabled.load()) << "the feed waits for the display to be seen";
        EXPECT_TRUE (s.isTimerRunning());

        // Noise rather than silence, so there is a real signal that could have been published.
        juce::AudioBuffer<float> buffer = noiseBuffer (2, 256, 5);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (processor.analysisFifo.getNumReady(), 0) << "nothing is published for an unseen display";

        // A marker value: a tick that updated the meter would move it, so finding exactly 0.5
        // afterwards shows that the tick left it alone.
        I::meterLeft (s) = 0.5f;
        I::timerTick (s);
        EXPECT_FALSE (I::awake (s));
        EXPECT_EQ (s.getTimerInterval(), 200) << "unseen, the timer only asks five times a second whether it is seen";
        EXPECT_EQ (I::meterLeft (s), 0.5f) << "and its tick does nothing";
        EXPECT_FALSE (processor.analysisEnabled.load());
    }
    EXPECT_FALSE (processor.analysisEnabled.load());
}

TEST (Editor, OpeningAndClosingWhileAudioRunsIsSafe)
{
    Velune processor;
    processor.prepareToPlay (48000.0, 256);
    // Both variables are shared between the two threads, so they are atomic: one tells the audio
    // thread to stop, the other counts its blocks.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        // The buffer and the MIDI list belong to the audio thread alone. The buffer is not
        // refilled, so each block processes the output of the one before.
        juce::AudioBuffer<float> buffer = noiseBuffer (2, 256, 23);
        juce::MidiBuffer midi;
        while (running.load())
        {
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        // The editor is destroyed at the end of each pass while the audio thread keeps processing,
        // so both construction and destruction overlap with processBlock.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        // Each pass uses another width, 640 to 839, so layout and scaling also run beside the
        // audio.
        editor->setSize (640 + i, 352);
        auto& surface = VeluneSurfaceInspector::surface (*dynamic_cast<VeluneEditor*> (editor.get()));
        // Off screen the display sleeps with the feed off; switched on as a display on screen
        // has it, the audio thread publishes while the tick reads.
        processor.analysisEnabled = true;
        VeluneSurfaceInspector::tick (surface);
    }

    running = false;
    // The thread must be joined before the processor goes out of scope, as it uses it by
    // reference; destroying a thread that is still joinable would also end the program.
    audio.join();
    // Every pass set the flag to true by hand, so false here means it was cleared again by the
    // time the last editor had gone.
    EXPECT_FALSE (processor.analysisEnabled.load());
    // Shows that the audio thread really ran; without a processed block the loop above would have
    // tested no overlap.
    EXPECT_GT (blocks.load(), 0);
    std::cout << "editor opened and closed 200 times during " << blocks.load() << " audio blocks\n";
}
} // namespace
