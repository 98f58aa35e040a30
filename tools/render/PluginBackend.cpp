#include "RenderBackend.h"

#include "AudioFiles.h"
#include "PluginHost.h"

namespace velunara
{
namespace
{
/** The plug-in module loaded as a host loads it, parameters set through the host interface. */
class PluginBackend final : public RenderBackend
{
public:
    PluginBackend (juce::File m, const ParameterValues& v) : module (std::move (m)), values (v) {}

    void prepare (double sampleRate) override
    {
        juce::String error;
        plugin = PluginHost::load (module, sampleRate, maxBlock, error);
        if (plugin == nullptr)
            throw ToolError (error.toStdString());

        for (size_t i = 0; i < parameterTable.size(); ++i)
        {
            if (PluginHost::findParameter (*plugin, parameterTable[i].id) == nullptr)
                throw ToolError ("the plug-in has no parameter '" + std::string (parameterTable[i].id) + "'");
            PluginHost::setPlainValue (*plugin, parameterTable[i].id, values[i]);
        }
        buffer.setSize (2, maxBlock);
    }

    void process (float* left, float* right, int numSamples) override
    {
        for (int start = 0; start < numSamples; start += maxBlock)
        {
            const int n = std::min (maxBlock, numSamples - start);
            buffer.setSize (2, n, false, false, true);
            buffer.copyFrom (0, 0, left + start, n);
            buffer.copyFrom (1, 0, right + start, n);
            plugin->processBlock (buffer, midi);
            std::copy_n (buffer.getReadPointer (0), n, left + start);
            std::copy_n (buffer.getReadPointer (1), n, right + start);
        }
    }

private:
    static constexpr int maxBlock = 65536;
    juce::File module;
    ParameterValues values;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

std::unique_ptr<RenderBackend> createPluginBackend (const std::string& modulePath, const ParameterValues& values)
{
    const auto module = modulePath.empty() ? PluginHost::installedModule()
                                           : juce::File::getCurrentWorkingDirectory().getChildFile (modulePath);
    return std::make_unique<PluginBackend> (module, values);
}
} // namespace velunara
