// What the processor tells its host about parameter values, in every plug-in format: nothing
// beyond real edits. A VST3 host takes a reported value as a change to its project, and an
// LV2 host is told through its port writes, so a prepare, the restore of the same state or a
// factory preset (which leaves dry and wet alone) must not report dry or wet.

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

/** Runs an action on a processor made for one format, and returns what it reported. */
template <typename Action>
std::set<int> reportedBy (juce::AudioProcessor::WrapperType format, Action&& action)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (format);
    OpenEditor open;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ (open.processor.wrapperType, format);

    ReportedParameters reported;
    open.processor.addListener (&reported);
    action (open);
    open.processor.removeListener (&reported);
    return reported.indices;
}

TEST (HostNotification, OnlyRealEditsReachTheHost)
{
    juce::MemoryBlock ownState;
    {
        Velune source;
        source.getStateInformation (ownState);
    }

    // Dry and Wet: no preset writes them, a restore of the same state changes nothing.
    const std::set<int> dryAndWet { parameterIndex ("dry"), parameterIndex ("wet") };

    struct Case
    {
        const char* what;
        std::function<void (OpenEditor&)> action;
    };
    const Case cases[] = {
        { "prepare", [] (OpenEditor& o) { o.processor.prepareToPlay (44100.0, 256); } },
        { "restoring the same state", [&ownState] (OpenEditor& o)
          { o.processor.setStateInformation (ownState.getData(), (int) ownState.getSize()); } },
        { "choosing a factory preset", [] (OpenEditor& o)
          { VeluneSurfaceInspector::presetBox (o.surface()).setSelectedId (3, juce::sendNotificationSync); } },
    };

    for (const auto& c : cases)
    {
        for (const auto format : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3,
                                   juce::AudioProcessor::wrapperType_Standalone })
        {
            const auto reported = reportedBy (format, c.action);
            for (const int index : dryAndWet)
                EXPECT_EQ (reported.count (index), 0u) << "format " << (int) format << ", " << c.what << ": parameter " << index;
        }
    }
}
} // namespace
