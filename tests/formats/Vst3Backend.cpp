// The built Velunara.vst3 loaded through the framework's VST3 host, as a DAW loads it.

#include "AllocationCounter.h"
#include "FormatBackend.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <limits>

namespace velunara::testing
{
namespace
{
class Vst3Backend final : public FormatBackend
{
public:
    Vst3Backend()
    {
        juce::String error;
        plugin = PluginHost::load (juce::File (VELUNARA_VST3_PATH), sampleRate, maxBlock, error);
        if (plugin != nullptr)
            for (const auto& p : parameterTable)
                hosted[p.index] = PluginHost::findParameter (*plugin, p.id);
    }

    bool ready() const override
    {
        return plugin != nullptr && std::find (hosted.begin(), hosted.end(), nullptr) == hosted.end();
    }

    std::vector<HostParameter> parameters() override
    {
        // The wrapper lists its own bypass too; a host tells it by its flag, not its place.
        std::vector<HostParameter> listed;
        for (auto* p : plugin->getParameters())
            for (const auto& info : parameterTable)
                if (hosted[info.index] == p)
                    listed.push_back ({ std::string (info.id), plain (info, p->getDefaultValue()) });
        return listed;
    }

    void set (const ParameterValues& v) override
    {
        for (const auto& p : parameterTable)
            PluginHost::setPlainValue (*hosted[p.index], p.index, v[p.index]);
    }

    void setBeyondRange (bool top) override
    {
        // A VST3 host sends normalised values: 0 and 1 are as far as it goes.
        for (auto* p : hosted)
            p->setValueNotifyingHost (top ? 1.0f : 0.0f);
    }

    void process (float* left, float* right, int n) override
    {
        float* channels[] = { left, right };
        juce::AudioBuffer<float> buffer (channels, 2, n);
        plugin->processBlock (buffer, midi);
    }

    ParameterValues held() override
    {
        // What the processor holds, from the component state it gives the host (which the
        // framework's host keeps in base64 inside a document of its own).
        juce::MemoryBlock state, component;
        plugin->getStateInformation (state);
        ParameterValues v {};
        v.fill (std::numeric_limits<float>::quiet_NaN());
        const auto hostDocument = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        const auto* componentText = hostDocument != nullptr ? hostDocument->getChildByName ("IComponent") : nullptr;
        if (componentText == nullptr || ! component.fromBase64Encoding (componentText->getAllSubText()))
            return v;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize()))
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (const int index = parameterIndex (param->getStringAttribute ("id").toStdString()); index >= 0)
                    v[(size_t) index] = (float) param->getDoubleAttribute ("value");
        return v;
    }

    std::string saveState() override
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        return std::string (static_cast<const char*> (state.getData()), state.getSize());
    }

    void restoreState (const std::string& state) override { plugin->setStateInformation (state.data(), (int) state.size()); }

    bool applyPreset (const FactoryPreset& preset) override
    {
        // The preset file the package installs, as a host loads it from its preset browser.
        const auto file = juce::File (VELUNARA_VST3_PRESETS).getChildFile (juce::String (preset.name.data(), preset.name.size()) + ".vstpreset");
        struct Loader : juce::ExtensionsVisitor
        {
            juce::MemoryBlock data;
            bool loaded = false;
            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (data); }
        } loader;
        EXPECT_TRUE (file.loadFileAsData (loader.data)) << file.getFullPathName();
        plugin->getExtensions (loader);
        EXPECT_TRUE (loader.loaded) << file.getFullPathName();
        return true;
    }

    void startCountingAllocations() override { allocations.start ("Velunara.vst3"); }
    size_t allocationsCounted() override { return allocations.made(); }

private:
    static float plain (const ParameterInfo& info, float normalised) { return info.minimum + normalised * (info.maximum - info.minimum); }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::array<juce::AudioProcessorParameter*, param::count> hosted {};
    juce::MidiBuffer midi;
    ModuleAllocationCount allocations;
};
} // namespace

std::unique_ptr<FormatBackend> makeVst3Backend() { return std::make_unique<Vst3Backend>(); }
} // namespace velunara::testing
