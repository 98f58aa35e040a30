// The built Velunara.lv2 in the project's lilv host, as LV2 hosts run it: values through the
// control ports, a session as port values plus the plug-in's state, presets as lilv applies them.

#include "AllocationCounter.h"
#include "FormatBackend.h"
#include "Lv2TestHost.h"

#include <lv2/presets/presets.h>

#include <sstream>

namespace velunara::testing
{
namespace
{
class Lv2Backend final : public FormatBackend
{
public:
    Lv2Backend()
    {
        static_assert (lv2test::sampleRate == sampleRate && lv2test::blockSize == maxBlock);
        if (host.loaded())
            host.activate();
    }

    bool ready() const override { return host.loaded(); }

    std::vector<HostParameter> parameters() override
    {
        // The control input ports in port order, less the framework's own (latency, enabled, ...).
        const auto& b = lv2test::bundle();
        std::vector<float> defaults (lilv_plugin_get_num_ports (b.plugin));
        lilv_plugin_get_port_ranges_float (b.plugin, nullptr, nullptr, defaults.data());
        std::vector<HostParameter> listed;
        for (uint32_t i = 0; i < defaults.size(); ++i)
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (b.plugin, lilv_plugin_get_port_by_index (b.plugin, i)));
            if (parameterIndex (symbol) >= 0)
                listed.push_back ({ symbol, defaults[i] });
        }
        return listed;
    }

    void set (const ParameterValues& v) override
    {
        for (const auto& p : parameterTable)
            host.port (std::string (p.id)) = v[p.index];
    }

    void setBeyondRange (bool top) override
    {
        // A port holds any float; a host may write one outside the declared range.
        for (const auto& p : parameterTable)
            host.port (std::string (p.id)) = top ? 2.0f * p.maximum - p.minimum : 2.0f * p.minimum - p.maximum;
    }

    void process (float* left, float* right, int n) override
    {
        const auto out = host.process ({ left, left + n }, { right, right + n }, { (uint32_t) n });
        std::copy_n (out.begin(), n, left);
        std::copy_n (out.begin() + n, n, right);
    }

    ParameterValues held() override
    {
        ParameterValues v {};
        const auto values = host.processorValues();
        for (const auto& p : parameterTable)
        {
            const auto found = values.find (std::string (p.id));
            v[p.index] = found != values.end() ? found->second : std::numeric_limits<float>::quiet_NaN();
        }
        return v;
    }

    std::string saveState() override
    {
        // A host's session keeps the port values and the plug-in's state beside them.
        std::ostringstream out;
        out.precision (9);
        for (const auto& p : parameterTable)
            out << host.port (std::string (p.id)) << ' ';
        return out.str() + '\n' + host.stateBlock();
    }

    void restoreState (const std::string& state) override
    {
        std::istringstream in (state.substr (0, state.find ('\n')));
        for (const auto& p : parameterTable)
            in >> host.port (std::string (p.id));
        host.restoreStateBlock (state.substr (state.find ('\n') + 1));
    }

    bool applyPreset (const FactoryPreset& preset) override
    {
        const auto& b = lv2test::bundle();
        const auto presetClass = b.node (LV2_PRESETS__Preset);
        const auto label = b.node (LILV_NS_RDFS "label");
        LilvNodes* presets = lilv_plugin_get_related (b.plugin, presetClass.get());
        bool found = false;
        LILV_FOREACH (nodes, i, presets)
        {
            const LilvNode* node = lilv_nodes_get (presets, i);
            lilv_world_load_resource (b.world, node);
            LilvNode* name = lilv_world_get (b.world, node, label.get(), nullptr);
            if (name != nullptr && preset.name == lilv_node_as_string (name))
            {
                host.applyPreset (node);
                found = true;
            }
            lilv_node_free (name);
        }
        lilv_nodes_free (presets);
        EXPECT_TRUE (found) << "no LV2 preset \"" << preset.name << "\"";
        return true;
    }

    void startCountingAllocations() override
    {
        // The counter reaches the module: storing its state allocates there.
        allocations.start ("Velunara.lv2");
        EXPECT_FALSE (host.stateBlock().empty());
        EXPECT_GT (allocations.made(), 0u) << "the module's allocations are not counted";
        allocations.start ("Velunara.lv2");
    }

    size_t allocationsCounted() override { return allocations.made(); }

private:
    lv2test::Instance host;
    ModuleAllocationCount allocations;
};
} // namespace

std::unique_ptr<FormatBackend> makeLv2Backend() { return std::make_unique<Lv2Backend>(); }
} // namespace velunara::testing
