#include "PluginHost.h"

namespace velunara
{
juce::File PluginHost::installedModule()
{
    // Where VST3 hosts on Linux look, the user's own copy first (as hosts prefer it).
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Velunara.vst3");
    for (const auto& module : { home, juce::File ("/usr/local/lib/vst3/Velunara.vst3"), juce::File ("/usr/lib/vst3/Velunara.vst3") })
        if (module.isDirectory())
            return module;
    return home;
}

std::unique_ptr<juce::PluginDescription> PluginHost::describe (const juce::File& module, juce::String& error)
{
    if (! module.exists())
    {
        error = "plug-in module '" + module.getFullPathName() + "' does not exist";
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, module.getFullPathName());
    if (found.isEmpty())
    {
        error = "'" + module.getFullPathName() + "' is not a loadable VST3 module";
        return nullptr;
    }
    return std::make_unique<juce::PluginDescription> (*found[0]);
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (const juce::File& module, double sampleRate,
                                                              int blockSize, juce::String& error)
{
    const auto description = describe (module, error);
    return description != nullptr ? load (*description, sampleRate, blockSize, error) : nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (const juce::PluginDescription& description, double sampleRate,
                                                              int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        if (error.isEmpty())
            error = "the plug-in in '" + description.fileOrIdentifier + "' could not be created";
        return nullptr;
    }

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! instance->setBusesLayout (stereo))
    {
        error = "the plug-in refused a stereo layout";
        return nullptr;
    }

    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::AudioProcessorParameter* PluginHost::findParameter (juce::AudioProcessor& plugin, std::string_view id)
{
    // The VST3 wrapper numbers each parameter by its ID's hash, top bit cleared.
    const auto number = (uint32_t) juce::String (id.data(), id.size()).hashCode() & 0x7fffffffu;
    const auto hostedId = juce::String (number);

    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == hostedId)
                return p;
    return nullptr;
}

void PluginHost::setPlainValue (juce::AudioProcessor& plugin, std::string_view id, float plain)
{
    const int index = parameterIndex (id);
    auto* p = findParameter (plugin, id);
    if (index < 0 || p == nullptr)
        return;

    setPlainValue (*p, (size_t) index, plain);
}

void PluginHost::setPlainValue (juce::AudioProcessorParameter& hosted, size_t index, float plain)
{
    const auto& info = parameterTable[index];
    // The same linear normalisation the plug-in's own ranges use.
    const float normalised = juce::jlimit (0.0f, 1.0f, (plain - info.minimum) / (info.maximum - info.minimum));
    hosted.setValueNotifyingHost (normalised);
}
} // namespace velunara
