// The built LV2 bundle in a small lilv host, as LV2 hosts use it: the fifteen parameters are
// input control ports, the host's port values drive the processor (at activation, mid-stream,
// from the sample where the host splits a block, and over a restored state), the factory
// presets are the bundle's own LV2 presets. What the processor holds is read back from the
// state block it stores. What every format must do alike is checked in tests/formats.

#include "FactoryPresets.h"
#include "Lv2TestHost.h"
#include "ParameterTable.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace velunara::lv2test;

/** Every parameter away from its default, on its 0.01 grid (freeze on). */
Values awayFromDefaults (float fraction)
{
    Values v;
    for (const auto& p : velunara::parameterTable)
        v[std::string (p.id)] = p.isToggle ? 1.0f : p.minimum + std::round (fraction * 100.0f * (p.maximum - p.minimum)) / 100.0f;
    return v;
}

void expectValues (Instance& host, const Values& expected, const std::string& when)
{
    const Values held = host.processorValues();
    for (const auto& [id, value] : expected)
    {
        const auto found = held.find (id);
        ASSERT_NE (found, held.end()) << id << " missing from the state " << when;
        EXPECT_NEAR (found->second, value, 1.0e-4f) << id << " " << when;
    }
}

TEST (Lv2Ports, EveryParameterIsOneControlPortWithItsRangeAndNoProperty)
{
    const Bundle& b = bundle();
    ASSERT_NE (b.plugin, nullptr) << pluginUri << " not in " VELUNARA_LV2_PATH;

    const auto controlClass = b.node (LV2_CORE__ControlPort);
    const auto inputClass = b.node (LV2_CORE__InputPort);
    const auto toggled = b.node (LV2_CORE__toggled);
    const auto unitProperty = b.node (LV2_UNITS__unit), unitClass = b.node (LV2_UNITS__Unit), rdfType = b.node (LILV_NS_RDF "type");
    const auto symbolProperty = b.node (LV2_UNITS__symbol), renderProperty = b.node (LV2_UNITS__render), labelProperty = b.node (LILV_NS_RDFS "label");
    // A port with a unit is named without it: hosts show the unit after the value. The bundle
    // describes the unit itself, as this world, which has loaded no other bundle, reads it:
    // most Linux systems lack LV2's own vocabulary bundles, and hosts there show a unit
    // named from them without its symbol.
    struct Unit { std::string symbol, name, portName; };
    const std::map<std::string, Unit> units { { "decay", { "s", "seconds", "Decay" } }, { "rate", { "Hz", "hertz", "Rate" } },
                                              { "low", { "dB", "decibels", "Low" } }, { "high", { "dB", "decibels", "High" } } };
    const auto text = [&b] (const LilvNode* subject, const LilvNode* property)
    {
        LilvNode* value = lilv_world_get (b.world, subject, property, nullptr);
        std::string result = value != nullptr && lilv_node_is_string (value) ? lilv_node_as_string (value) : "(none)";
        lilv_node_free (value);
        return result;
    };

    for (const auto& p : velunara::parameterTable)
    {
        const std::string id (p.id);
        const LilvPort* port = b.port (id);
        ASSERT_NE (port, nullptr) << "no port with the symbol " << id;
        EXPECT_TRUE (lilv_port_is_a (b.plugin, port, controlClass.get()) && lilv_port_is_a (b.plugin, port, inputClass.get())) << id;

        const auto expectedUnit = units.find (id);
        LilvNode* name = lilv_port_get_name (b.plugin, port);
        EXPECT_EQ (std::string (lilv_node_as_string (name)),
                   expectedUnit == units.end() ? std::string (p.label) : expectedUnit->second.portName) << id;
        lilv_node_free (name);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (b.plugin, port, &def, &min, &max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr) << id;
        EXPECT_FLOAT_EQ (lilv_node_as_float (def), p.defaultValue) << id;
        EXPECT_FLOAT_EQ (lilv_node_as_float (min), p.minimum) << id;
        EXPECT_FLOAT_EQ (lilv_node_as_float (max), p.maximum) << id;
        for (LilvNode* n : { def, min, max })
            lilv_node_free (n);

        EXPECT_EQ (lilv_port_has_property (b.plugin, port, toggled.get()), p.isToggle) << id;

        LilvNodes* unit = lilv_port_get_value (b.plugin, port, unitProperty.get());
        if (expectedUnit == units.end())
        {
            EXPECT_EQ (lilv_nodes_size (unit), 0u) << id << " has a unit";
        }
        else if (unit == nullptr || lilv_nodes_size (unit) != 1)
        {
            ADD_FAILURE() << id << " should have one unit";
        }
        else
        {
            const auto& expected = expectedUnit->second;
            const LilvNode* described = lilv_nodes_get_first (unit);
            EXPECT_TRUE (lilv_world_ask (b.world, described, rdfType.get(), unitClass.get())) << id;
            EXPECT_EQ (text (described, symbolProperty.get()), expected.symbol) << id;
            EXPECT_EQ (text (described, renderProperty.get()), "%f " + expected.symbol) << id;
            EXPECT_EQ (text (described, labelProperty.get()), expected.name) << id;
        }
        lilv_nodes_free (unit);
    }

    // A host must not see a parameter twice: no LV2 properties, writable or readable.
    const auto uri = b.node (pluginUri);
    for (const char* property : { LV2_PATCH__writable, LV2_PATCH__readable })
    {
        const auto predicate = b.node (property);
        LilvNodes* found = lilv_world_find_nodes (b.world, uri.get(), predicate.get(), nullptr);
        EXPECT_EQ (lilv_nodes_size (found), 0u) << property;
        lilv_nodes_free (found);
    }
}

TEST (Lv2Ports, TheProcessorFollowsThePortsAtActivationAndMidStream)
{
    ASSERT_NE (bundle().plugin, nullptr);

    struct Case
    {
        const char* when;
        int blocksBefore;   // run before the ports change; -1: changed before activation
    };
    const Case cases[] = { { "set before activation", -1 }, { "set after 20 blocks", 20 } };

    for (const auto& c : cases)
    {
        Instance host;
        ASSERT_TRUE (host.loaded());
        const Values target = awayFromDefaults (0.3f);
        auto setPorts = [&] { for (const auto& [id, value] : target) host.port (id) = value; };

        if (c.blocksBefore < 0)
            setPorts();
        host.activate();
        if (c.blocksBefore >= 0)
        {
            host.run (c.blocksBefore);
            Values defaults;
            for (const auto& p : velunara::parameterTable)
                defaults[std::string (p.id)] = p.defaultValue;
            expectValues (host, defaults, std::string (c.when) + ", before the change");
            setPorts();
        }
        host.run (1);
        expectValues (host, target, c.when);
    }
}

TEST (Lv2Ports, ANaNInAPortIsIgnored)
{
    // Values past a port's range are clamped for every format (tests/formats); a port can also hold NaN.
    Instance host;
    ASSERT_TRUE (host.loaded());
    host.activate();
    host.port ("wet") = std::numeric_limits<float>::quiet_NaN();
    host.run (1);
    expectValues (host, { { "wet", 0.35f } }, "after a NaN port value");
}

TEST (Lv2Ports, AChangeInASplitBlockStartsAtItsSample)
{
    // Dry only, a constant input: the output is the input times the gliding dry gain. A host
    // that splits its block at an automation point runs 100 frames, then the rest.
    auto render = [] (bool split)
    {
        Instance host;
        EXPECT_TRUE (host.loaded());
        host.port ("wet") = 0.0f;
        host.activate();
        std::vector<float> out;
        host.run (8, (uint32_t) blockSize, 0.5f, &out);
        host.run (1, split ? 100u : (uint32_t) blockSize, 0.5f, &out);
        if (split)
        {
            host.port ("dry") = 0.0f;
            host.run (1, (uint32_t) blockSize - 100u, 0.5f, &out);
        }
        host.run (4, (uint32_t) blockSize, 0.5f, &out);
        return out;
    };

    const auto steady = render (false);
    const auto changed = render (true);
    ASSERT_EQ (steady.size(), changed.size());
    const size_t at = 8 * (size_t) blockSize + 100;

    for (size_t i = 0; i < at; ++i)
        ASSERT_EQ (changed[i], steady[i]) << "frame " << i << " moved before the split";
    EXPECT_LT (changed[at + 1], steady[at + 1]) << "the dry gain did not start falling at the split";
    // The 30 ms glide: well down after 4 blocks (21 ms), not a jump.
    EXPECT_LT (changed.back(), 0.6f * steady.back());
    EXPECT_GT (changed[at + 1], 0.9f * steady[at + 1]);
}

TEST (Lv2Ports, ThePortsWinOverARestoredStateBlock)
{
    std::string saved;
    {
        Instance first;
        ASSERT_TRUE (first.loaded());
        first.activate();
        for (const auto& [id, value] : awayFromDefaults (0.6f))
            first.port (id) = value;
        first.run (1);
        saved = first.stateBlock();
    }
    ASSERT_FALSE (saved.empty());

    Instance host;
    ASSERT_TRUE (host.loaded());
    const Values ports = awayFromDefaults (0.2f);
    for (const auto& [id, value] : ports)
        host.port (id) = value;
    host.activate();
    host.run (2);
    host.restoreStateBlock (saved);
    host.run (1);
    expectValues (host, ports, "after a state block with other values was restored");
}

TEST (Lv2Ports, TheFactoryPresetsAreTheBundlesOwnWithTheirDescriptions)
{
    // What applying each one does is checked for every format in tests/formats.
    const Bundle& b = bundle();
    ASSERT_NE (b.plugin, nullptr);
    const auto presetClass = b.node (LV2_PRESETS__Preset);
    const auto label = b.node (LILV_NS_RDFS "label");
    const auto comment = b.node (LILV_NS_RDFS "comment");

    std::set<std::string> labels;
    LilvNodes* presets = lilv_plugin_get_related (b.plugin, presetClass.get());
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (b.world, preset);
        LilvNode* name = lilv_world_get (b.world, preset, label.get(), nullptr);
        LilvNode* description = lilv_world_get (b.world, preset, comment.get(), nullptr);
        ASSERT_NE (name, nullptr) << lilv_node_as_uri (preset);
        EXPECT_NE (description, nullptr) << lilv_node_as_string (name) << " has no description";
        labels.insert (lilv_node_as_string (name));
        lilv_node_free (name);
        lilv_node_free (description);
    }
    lilv_nodes_free (presets);

    std::set<std::string> expected;
    for (const auto& preset : velunara::factoryPresets)
        expected.insert (std::string (preset.name));
    EXPECT_EQ (labels, expected);
}
} // namespace
