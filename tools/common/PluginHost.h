#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string_view>

namespace velunara
{
/**
    Loads a Velunara VST3 module the way a DAW does, through the framework's VST3 hosting.
    Call on the message thread (a juce::ScopedJuceInitialiser_GUI must exist).
*/
struct PluginHost
{
    /** The installed module: ~/.vst3/Velunara.vst3, else /usr/local/lib/vst3's, else /usr/lib/vst3's (~/.vst3's when none is). */
    static juce::File installedModule();

    /** Loads the module's first plug-in and prepares it for stereo; returns null and fills error on failure. */
    static std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& module, double sampleRate,
                                                            int blockSize, juce::String& error);

    /** The description of the module's first plug-in (scanning the module); null and error on failure. */
    static std::unique_ptr<juce::PluginDescription> describe (const juce::File& module, juce::String& error);

    /** Creates a plug-in already described and prepares it for stereo; returns null and fills error on failure. */
    static std::unique_ptr<juce::AudioPluginInstance> load (const juce::PluginDescription& description, double sampleRate,
                                                            int blockSize, juce::String& error);

    /** The hosted parameter for one of our IDs (VST3 parameter numbers are hashes of the IDs). */
    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, std::string_view id);

    /** Sets a hosted parameter to a plain value in its own units. */
    static void setPlainValue (juce::AudioProcessor& plugin, std::string_view id, float plain);

    /** Sets a hosted parameter already looked up (index in parameterTable) to a plain value. */
    static void setPlainValue (juce::AudioProcessorParameter& hosted, size_t index, float plain);
};
} // namespace velunara
