// The built LV2 bundle in a small lilv host, as LV2 hosts use it: the fifteen parameters are
// input control ports, the host's port values drive the processor (at activation, mid-stream,
// from the sample where the host splits a block, and over a restored state), the factory
// presets are the bundle's own LV2 presets, and the run allocates nothing. What the processor
// holds is read back from the state block it stores.

#include "AllocationCounter.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "Lv2HostFeatures.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{
constexpr const char* pluginUri = "https://tessory.audio/plugins/velunara";
constexpr double sampleRate = 48000.0;
constexpr int32_t blockSize = 256;
constexpr int32_t sequenceBytes = 65536;

/** Parameter ID to plain value. */
using Values = std::map<std::string, float>;

/** The bundle loaded once for all tests. */
struct Bundle
{
    Bundle()
    {
        world = lilv_world_new();
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, VELUNARA_LV2_PATH "/");
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        LilvNode* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Bundle() { lilv_world_free (world); }

    /** A URI node that frees itself. */
    std::unique_ptr<LilvNode, decltype (&lilv_node_free)> node (const char* uri) const
    {
        return { lilv_new_uri (world, uri), &lilv_node_free };
    }

    const LilvPort* port (std::string_view symbol) const
    {
        std::unique_ptr<LilvNode, decltype (&lilv_node_free)> s (lilv_new_string (world, std::string (symbol).c_str()), &lilv_node_free);
        return lilv_plugin_get_port_by_symbol (plugin, s.get());
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

Bundle& bundle()
{
    static Bundle b;
    return b;
}

// The plug-in stores its state block as the framework's own text: the byte count, '.', then
// six bits a character from this table, least significant bits first.
constexpr std::string_view stateAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string decodeStateText (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};
    const size_t size = std::stoul (text.substr (0, dot));
    std::string bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = dot + 1; i < text.size() && bytes.size() < size; ++i)
    {
        const auto at = stateAlphabet.find (text[i]);
        if (at == std::string_view::npos)
            return {};
        buffer |= (uint32_t) at << bits;
        bits += 6;
        for (; bits >= 8 && bytes.size() < size; bits -= 8, buffer >>= 8)
            bytes += (char) (buffer & 0xff);
    }
    return bytes;
}

std::string encodeStateText (const std::string& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : bytes)
    {
        buffer |= (uint32_t) (uint8_t) c << bits;
        for (bits += 8; bits >= 6; bits -= 6, buffer >>= 6)
            text += stateAlphabet[buffer & 63];
    }
    if (bits > 0)
        text += stateAlphabet[buffer & 63];
    return text;
}

/** One running instance with every port connected, as a host runs it. */
class Instance
{
public:
    Instance()
    {
        const LilvPlugin* plugin = bundle().plugin;
        instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance == nullptr)
            return;

        const auto audioClass = bundle().node (LV2_CORE__AudioPort);
        const auto controlClass = bundle().node (LV2_CORE__ControlPort);
        const auto atomClass = bundle().node (LV2_ATOM__AtomPort);
        const auto inputClass = bundle().node (LV2_CORE__InputPort);

        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        controls.assign (numPorts, 0.0f);
        audio.reserve (numPorts);

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass.get());

            if (lilv_port_is_a (plugin, port, audioClass.get()))
            {
                audio.emplace_back ((size_t) blockSize, 0.0f);
                (isInput ? inputs : outputs).push_back (audio.back().data());
                lilv_instance_connect_port (instance, p, audio.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass.get()))
            {
                controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                symbols[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = p;
                lilv_instance_connect_port (instance, p, &controls[p]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass.get()))
            {
                auto& sequence = isInput ? atomIn : atomOut;
                auto* atom = reinterpret_cast<LV2_Atom*> (sequence.data());
                atom->type = urids.map (isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
                atom->size = isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : (uint32_t) (sequenceBytes - sizeof (LV2_Atom));
                lilv_instance_connect_port (instance, p, sequence.data());
            }
            else
            {
                lilv_instance_connect_port (instance, p, nullptr);
            }
        }
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool loaded() const { return instance != nullptr && inputs.size() == 2 && outputs.size() == 2; }

    void activate()
    {
        lilv_instance_activate (instance);
        active = true;
    }

    /** A control input port's value, by symbol. */
    float& port (const std::string& symbol) { return controls.at (symbols.at (symbol)); }
    bool hasPort (const std::string& symbol) const { return symbols.count (symbol) != 0; }

    /** Runs blocks of silence (or of a constant input level), the output's channels appended to `out`. */
    void run (int blocks, uint32_t frames = (uint32_t) blockSize, float input = 0.0f, std::vector<float>* out = nullptr)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (auto* in : inputs)
                std::fill (in, in + frames, input);
            reinterpret_cast<LV2_Atom*> (atomOut.data())->size = (uint32_t) (sequenceBytes - sizeof (LV2_Atom));
            lilv_instance_run (instance, frames);
            if (out != nullptr)
                out->insert (out->end(), outputs[0], outputs[0] + frames);
        }
    }

    /** The plug-in's own state block, through its state interface, as the raw JUCE block. */
    std::string stateBlock()
    {
        const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (iface == nullptr)
            return {};
        Stored stored { urids, {} };
        iface->save (lilv_instance_get_handle (instance),
                     [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t type, uint32_t) -> LV2_State_Status
                     {
                         auto& s = *static_cast<Stored*> (h);
                         if (type == s.urids.map (LV2_ATOM__String))
                             s.text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
                         return LV2_STATE_SUCCESS;
                     },
                     &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        return decodeStateText (stored.text);
    }

    /** Restores a state block through the state interface, as a host restoring a session's plug-in state. */
    void restoreStateBlock (const std::string& block)
    {
        const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        ASSERT_NE (iface, nullptr);
        const std::string text = encodeStateText (block);
        Stored stored { urids, text };
        iface->restore (lilv_instance_get_handle (instance),
                        [] (LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                        {
                            auto& s = *static_cast<Stored*> (h);
                            *size = s.text.size() + 1;
                            *type = s.urids.map (LV2_ATOM__String);
                            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                            return s.text.c_str();
                        },
                        &stored, 0, features);
    }

    /** Applies an LV2 preset as hosts do: lilv sets the port values it names. */
    void applyPreset (const LilvNode* preset)
    {
        LilvState* state = lilv_state_new_from_world (bundle().world, &urids.mapFeature, preset);
        ASSERT_NE (state, nullptr);
        lilv_state_restore (state, instance,
                            [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
                            {
                                auto& target = *static_cast<Instance*> (self);
                                ASSERT_EQ (type, target.urids.map (LV2_ATOM__Float)) << symbol;
                                ASSERT_EQ (size, sizeof (float)) << symbol;
                                target.port (symbol) = *static_cast<const float*> (value);
                            },
                            this, 0, features);
        lilv_state_free (state);
    }

    /** The parameter values the processor holds, read from its state block. */
    Values processorValues()
    {
        const std::string block = stateBlock();
        Values values;
        static const std::regex param (R"re(<PARAM id="([a-z]+)" value="([^"]+)")re");
        for (std::sregex_iterator it (block.begin(), block.end(), param), end; it != end; ++it)
            values[(*it)[1]] = std::stof ((*it)[2]);
        return values;
    }

private:
    struct Stored
    {
        velunara::lv2host::UridTable& urids;
        std::string text;
    };

    velunara::lv2host::HostFeatures host { sampleRate, blockSize, sequenceBytes };
    velunara::lv2host::UridTable& urids = host.urids;
    const std::vector<const LV2_Feature*> featureList = host.list();
    const LV2_Feature* const* features = featureList.data();

    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<float> controls;
    std::map<std::string, uint32_t> symbols;
    std::vector<std::vector<float>> audio;
    std::vector<float*> inputs, outputs;
    std::vector<uint64_t> atomIn = std::vector<uint64_t> ((size_t) sequenceBytes / sizeof (uint64_t));
    std::vector<uint64_t> atomOut = std::vector<uint64_t> ((size_t) sequenceBytes / sizeof (uint64_t));
};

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
    const auto unitProperty = b.node (LV2_UNITS__unit);
    const std::map<std::string, std::string> units { { "decay", LV2_UNITS__s }, { "rate", LV2_UNITS__hz },
                                                     { "low", LV2_UNITS__db }, { "high", LV2_UNITS__db } };

    for (const auto& p : velunara::parameterTable)
    {
        const std::string id (p.id);
        const LilvPort* port = b.port (id);
        ASSERT_NE (port, nullptr) << "no port with the symbol " << id;
        EXPECT_TRUE (lilv_port_is_a (b.plugin, port, controlClass.get()) && lilv_port_is_a (b.plugin, port, inputClass.get())) << id;

        LilvNode* name = lilv_port_get_name (b.plugin, port);
        EXPECT_EQ (std::string (lilv_node_as_string (name)), std::string (p.name)) << id;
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
        const auto expectedUnit = units.find (id);
        if (expectedUnit == units.end())
            EXPECT_EQ (lilv_nodes_size (unit), 0u) << id << " has a unit";
        else
            EXPECT_TRUE (unit != nullptr && lilv_nodes_size (unit) == 1
                         && lilv_node_as_uri (lilv_nodes_get_first (unit)) == expectedUnit->second) << id;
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

TEST (Lv2Ports, OutOfRangeValuesAreClampedAndNaNIgnored)
{
    Instance host;
    ASSERT_TRUE (host.loaded());
    host.activate();
    host.port ("decay") = 99.0f;
    host.port ("low") = -40.0f;
    host.port ("wet") = std::numeric_limits<float>::quiet_NaN();
    host.run (1);
    expectValues (host, { { "decay", 15.0f }, { "low", -12.0f }, { "wet", 0.35f } }, "after extreme port values");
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

TEST (Lv2Ports, EveryFactoryPresetSetsWhatTheEditorSetsAndLeavesDryAndWet)
{
    const Bundle& b = bundle();
    ASSERT_NE (b.plugin, nullptr);
    const auto presetClass = b.node (LV2_PRESETS__Preset);
    const auto label = b.node (LILV_NS_RDFS "label");
    const auto comment = b.node (LILV_NS_RDFS "comment");

    std::map<std::string, const LilvNode*> byLabel;
    LilvNodes* presets = lilv_plugin_get_related (b.plugin, presetClass.get());
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (b.world, preset);
        LilvNode* name = lilv_world_get (b.world, preset, label.get(), nullptr);
        LilvNode* description = lilv_world_get (b.world, preset, comment.get(), nullptr);
        ASSERT_NE (name, nullptr) << lilv_node_as_uri (preset);
        EXPECT_NE (description, nullptr) << lilv_node_as_string (name) << " has no description";
        byLabel[lilv_node_as_string (name)] = preset;
        lilv_node_free (name);
        lilv_node_free (description);
    }
    EXPECT_EQ (byLabel.size(), velunara::factoryPresets.size());

    for (const auto& preset : velunara::factoryPresets)
    {
        const std::string name (preset.name);
        const auto found = byLabel.find (name);
        ASSERT_NE (found, byLabel.end()) << "no LV2 preset \"" << name << "\"";

        Instance host;
        ASSERT_TRUE (host.loaded());
        const Values userSettings { { "dry", 0.2f }, { "wet", 0.9f }, { "freeze", 1.0f } };
        for (const auto& [id, value] : userSettings)
            host.port (id) = value;
        host.activate();
        host.run (2);

        host.applyPreset (found->second);
        Values expected { { "dry", 0.2f }, { "wet", 0.9f }, { "freeze", 0.0f } };
        for (size_t i = 0; i < velunara::presetParameterIds.size(); ++i)
            expected[std::string (velunara::presetParameterIds[i])] = preset.values[i];
        for (const auto& [id, value] : expected)
            EXPECT_FLOAT_EQ (host.port (id), value) << name << ": port " << id;

        host.run (1);
        expectValues (host, expected, "after the preset " + name);
    }
    lilv_nodes_free (presets);
}

TEST (Lv2Ports, RunAllocatesNothingWhileThePortsMove)
{
    Instance host;
    ASSERT_TRUE (host.loaded());
    host.activate();
    host.run (4, (uint32_t) blockSize, 0.25f);

    velunara::testing::watchModule ("Velunara.lv2");

    // The counter reaches the module: storing its state allocates there.
    const size_t beforeState = velunara::testing::moduleAllocations();
    EXPECT_FALSE (host.stateBlock().empty());
    ASSERT_GT (velunara::testing::moduleAllocations(), beforeState) << "the module's allocations are not counted";

    const size_t allocationsBefore = velunara::testing::moduleAllocations();
    const size_t freesBefore = velunara::testing::moduleFrees();
    for (int b = 0; b < 200; ++b)
    {
        const float f = (float) (b % 10) / 10.0f;
        for (const auto& [id, value] : awayFromDefaults (f))
            host.port (id) = value;
        host.run (1, (uint32_t) (b % 3 == 0 ? blockSize : 1 + b % blockSize), 0.25f);
    }
    const size_t allocations = velunara::testing::moduleAllocations() - allocationsBefore;
    const size_t frees = velunara::testing::moduleFrees() - freesBefore;
    velunara::testing::watchModule (nullptr);

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}
} // namespace
