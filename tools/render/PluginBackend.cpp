#include "RenderBackend.h"

#include "AudioFiles.h"
#include "PluginHost.h"

#include <juce_events/juce_events.h>

#include <exception>

namespace velunara
{
namespace
{
/**
    Runs a function on the message thread and waits for it, passing on what it throws.
    On the message thread itself it simply calls it; elsewhere the message thread must be
    running its loop.
*/
void onMessageThread (const std::function<void()>& function)
{
    auto* mm = juce::MessageManager::getInstance();
    if (mm->isThisTheMessageThread())
    {
        function();
        return;
    }

    juce::WaitableEvent done;
    std::exception_ptr failure;
    juce::MessageManager::callAsync ([&]
    {
        try { function(); }
        catch (...) { failure = std::current_exception(); }
        done.signal();
    });
    done.wait();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}

/** The plug-in module loaded as a host loads it, parameters set through the host interface. */
class PluginBackend final : public RenderBackend
{
public:
    explicit PluginBackend (juce::File m) : module (std::move (m)) {}

    ~PluginBackend() override
    {
        if (plugin != nullptr)
            onMessageThread ([this] { plugin.reset(); });
    }

    void prepare (double sampleRate, const ParameterValues& values) override
    {
        onMessageThread ([&]
        {
            // A fresh instance for every file: nothing of an earlier file's state (the
            // parameters' glides among it) can reach this one. The module is scanned once.
            plugin.reset();
            juce::String error;
            if (description == nullptr)
                description = PluginHost::describe (module, error);
            if (description != nullptr)
                plugin = PluginHost::load (*description, sampleRate, maxBlock, error);
            if (plugin == nullptr)
                throw ToolError (error.toStdString());

            for (size_t i = 0; i < parameterTable.size(); ++i)
            {
                hosted[i] = PluginHost::findParameter (*plugin, parameterTable[i].id);
                if (hosted[i] == nullptr)
                    throw ToolError ("the plug-in has no parameter '" + std::string (parameterTable[i].id) + "'");
                PluginHost::setPlainValue (*hosted[i], i, values[i]);
            }
        });
        buffer.setSize (2, maxBlock);
    }

    void setParameter (size_t index, float plain) override
    {
        // As a host's automation: the new value reaches the plug-in with the next block.
        PluginHost::setPlainValue (*hosted[index], index, plain);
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
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::array<juce::AudioProcessorParameter*, parameterTable.size()> hosted {};
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

std::unique_ptr<RenderBackend> createPluginBackend (const std::string& modulePath)
{
    const auto module = modulePath.empty() ? PluginHost::installedModule()
                                           : juce::File::getCurrentWorkingDirectory().getChildFile (modulePath);
    return std::make_unique<PluginBackend> (module);
}
} // namespace velunara
