// What the processor tells its host about parameter values, in every plug-in format: nothing
// beyond real edits. A VST3 host takes a reported value as a change to its project, and an
// LV2 host is told through its port writes, so a prepare or the restore of the same state must
// report none of the fifteen, and a factory preset exactly the parameters whose value it moves
// (never dry or wet; freeze only when it was on).

#include "EditorFixture.h"
#include "FactoryPresets.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace velunara;
using namespace velunara::testing;

/** The parameter indices a processor reported to its listeners (the wrapper is one). */
struct ReportedParameters : juce::AudioProcessorListener
{
    std::set<int> indices;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { indices.insert (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

/** What an action did on a processor made for one format: the parameters it reported and
    the parameters whose value it changed. */
struct Outcome
{
    std::set<int> reported, changed;
};

template <typename Action>
Outcome runIn (juce::AudioProcessor::WrapperType format, Action&& action)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (format);
    OpenEditor open;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ (open.processor.wrapperType, format);

    const auto before = currentValues (open.processor.parameters);
    ReportedParameters reported;
    open.processor.addListener (&reported);
    action (open);
    open.processor.removeListener (&reported);
    const auto after = currentValues (open.processor.parameters);

    Outcome outcome { reported.indices, {} };
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            outcome.changed.insert ((int) i);
    return outcome;
}

TEST (HostNotification, OnlyRealEditsReachTheHost)
{
    juce::MemoryBlock ownState;
    {
        Velune source;
        source.getStateInformation (ownState);
    }

    struct Case
    {
        const char* what;
        std::function<void (OpenEditor&)> action;
        bool changesValues;
    };
    const Case cases[] = {
        { "prepare", [] (OpenEditor& o) { o.processor.prepareToPlay (44100.0, 256); }, false },
        { "restoring the same state", [&ownState] (OpenEditor& o)
          { o.processor.setStateInformation (ownState.getData(), (int) ownState.getSize()); }, false },
        { "choosing a factory preset", [] (OpenEditor& o)
          { VeluneSurfaceInspector::presetBox (o.surface()).setSelectedId (3, juce::sendNotificationSync); }, true },
    };

    for (const auto& c : cases)
    {
        for (const auto format : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3,
                                   juce::AudioProcessor::wrapperType_Standalone })
        {
            SCOPED_TRACE ("format " + std::to_string ((int) format) + ", " + c.what);
            const auto outcome = runIn (format, c.action);

            // All fifteen: a parameter is reported exactly when its value changed.
            EXPECT_EQ (outcome.reported, outcome.changed);
            EXPECT_EQ (outcome.changed.empty(), ! c.changesValues);
            for (const char* id : { "dry", "wet" })
                EXPECT_EQ (outcome.changed.count (parameterIndex (id)), 0u) << id;
        }
    }
}
} // namespace
