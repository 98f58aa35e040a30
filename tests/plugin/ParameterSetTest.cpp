// What a host sees of the processor: parameters, buses, tail, programs, MIDI and latency.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace velunara;
using namespace velunara::testing;

TEST (ParameterSet, FifteenParametersInOrderWithTheirRangesAndDefaults)
{
    Velune processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 15);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = parameterTable[(size_t) i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (p->getParameterID());

        EXPECT_EQ (p->getParameterID(), juce::String (expected.id.data(), expected.id.size()));
        EXPECT_EQ (p->getVersionHint(), expected.versionHint);
        EXPECT_EQ (p->getName (100), juce::String (parameterName (expected)));
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getLabel(), juce::String());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.minimum);
        EXPECT_FLOAT_EQ (range.end, expected.maximum);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (p->getParameterID())->load(), expected.defaultValue);

        if (expected.isToggle)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
        }
        else
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
            EXPECT_FLOAT_EQ (range.interval, expected.step);
            EXPECT_FLOAT_EQ (range.skew, 1.0f);
            EXPECT_FALSE (range.symmetricSkew);
        }
    }

    // What a host lists, spelled out: a unit carried in the name, in brackets, and nowhere else.
    const juce::StringArray names { "Dry", "Wet", "Decay (s)", "Tone", "Shimmer", "Velune", "Harmony", "Evolution",
                                    "Depth", "Rate (Hz)", "Freeze", "Clarity", "Space", "Low (dB)", "High (dB)" };
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getName (100), names[i]);
}

TEST (ParameterSet, RawValueReadsEveryParameterAndZeroForAnUnknownId)
{
    Velune processor;

    // Every value set away from its default, so a lookup that lands on the wrong slot shows.
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& info = parameterTable[i];
        const float value = info.isToggle ? 1.0f : info.minimum + (info.maximum - info.minimum) * (0.1f + 0.05f * (float) i);
        setPlain (processor.parameters, juce::String (info.id.data(), info.id.size()), value);
        SCOPED_TRACE (std::string (info.id));
        EXPECT_NEAR (processor.rawValue (info.id), value, 0.006f * (info.maximum - info.minimum));
        EXPECT_EQ (processor.rawValue (info.id),
                   processor.parameters.getRawParameterValue (juce::String (info.id.data(), info.id.size()))->load());
    }

    // Names that are no parameter, among them one that sorts before the first and a prefix.
    for (const std::string_view id : { "", "Dry", "dr", "aaa", "volume", "high " })
    {
        SCOPED_TRACE (std::string (id));
        EXPECT_EQ (processor.rawValue (id), 0.0f);
    }
}

TEST (ParameterSet, ValuesSnapToTheGridCountedFromTheMinimum)
{
    Velune processor;
    struct Case { const char* id; float set, expected; };
    for (const Case c : { Case { "decay", 0.304f, 0.30f }, Case { "decay", 0.306f, 0.31f }, Case { "decay", 14.996f, 15.0f },
                          Case { "rate", 0.054f, 0.05f }, Case { "rate", 0.056f, 0.06f }, Case { "rate", 2.999f, 3.0f },
                          Case { "wet", 0.333f, 0.33f }, Case { "low", -11.996f, -12.0f }, Case { "high", 0.004f, 0.0f } })
    {
        setPlain (processor.parameters, c.id, c.set);
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.expected, 1e-5f) << c.id << " set to " << c.set;
    }
}

TEST (ParameterSet, AcceptsOnlyStereoInStereoOut)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* name; juce::Array<Set> in, out; bool accepted; };
    const std::vector<Case> cases {
        { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono to stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo to mono", { Set::stereo() }, { Set::mono() }, false },
        { "mono to mono", { Set::mono() }, { Set::mono() }, false },
        { "disabled input", { Set::disabled() }, { Set::stereo() }, false },
        { "disabled output", { Set::stereo() }, { Set::disabled() }, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "5.1 in", { Set::create5point1() }, { Set::stereo() }, false },
        { "5.1 out", { Set::stereo() }, { Set::create5point1() }, false },
        { "quad both", { Set::quadraphonic() }, { Set::quadraphonic() }, false },
    };

    Velune processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.in;
        layout.outputBuses = c.out;
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}

TEST (ParameterSet, TailProgramsMidiAndLatency)
{
    Velune processor;
    EXPECT_EQ (processor.getName(), "Velunara");
    EXPECT_EQ (processor.getTailLengthSeconds(), 22.0);
    setPlain (processor.parameters, "freeze", 1.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), 3600.0);
    setPlain (processor.parameters, "freeze", 0.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), 22.0);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");

    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_TRUE (processor.hasEditor());
}
} // namespace
