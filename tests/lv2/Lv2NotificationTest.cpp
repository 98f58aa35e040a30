// The built LV2 bundle in a small lilv host that reads what the plug-in tells its host: the
// patch:Set messages on its notification output. LV2 hosts learn the parameters' values
// (LV2 properties) from these alone, so after activation and after a state restore every
// parameter must be reported with its current value.

#include "ParameterTable.h"
#include "Lv2HostFeatures.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr const char* pluginUri = "https://tessory.audio/plugins/velunara";
constexpr double sampleRate = 48000.0;
constexpr int32_t blockSize = 256;
// Size in bytes of each atom buffer. It is a multiple of 8, so dividing it by sizeof (uint64_t)
// loses nothing: 65536 bytes become 8192 elements.
constexpr int32_t sequenceBytes = 65536;

/** Parameter ID (the part of the property URI after the plug-in's URI) to reported value. */
using Reported = std::map<std::string, float>;

/** The bundle loaded once for all tests. */
struct Bundle
{
    // Loads this one bundle from its path rather than searching the system's LV2 folders, so an
    // installed copy can't be picked up instead. If the bundle doesn't hold the plug-in, plugin
    // stays null, which the tests assert before they make an Instance.
    Bundle()
    {
        world = lilv_world_new();
        // lilv expects a bundle's URI to name a directory, hence the slash joined to the path.
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, VELUNARA_LV2_PATH "/");
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        LilvNode* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    // The world owns plugin, so the pointer is not freed by itself and must not be used after
    // this.
    ~Bundle() { lilv_world_free (world); }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

Bundle& bundle()
{
    // Built on the first call and kept until the program exits, so it outlives the instances the
    // tests hold as locals.
    static Bundle b;
    return b;
}

/** One running instance with every port connected, as a host runs it. */
class Instance
{
public:
    // Instantiates, connects a buffer to each port by its class, then activates. If instantiation
    // fails it returns before creating any node, and loaded() tells the test.
    Instance()
    {
        const LilvPlugin* plugin = bundle().plugin;
        instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance == nullptr)
            return;

        LilvWorld* world = bundle().world;
        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        // Sized once, before the loop: the plug-in is given the addresses of these elements, and a
        // later resize could leave it with dangling pointers.
        controls.assign (numPorts, 0.0f);
        audio.reserve (numPorts);

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                audio.emplace_back ((size_t) blockSize, 0.0f);
                lilv_instance_connect_port (instance, p, audio.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // lilv gives NaN for a port that states no default; such a port starts at 0.
                controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port (instance, p, &controls[p]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                // There is one buffer for each direction, so atom ports of the same direction
                // would share it.
                lilv_instance_connect_port (instance, p, (isInput ? input : output).data());
            }
            else
            {
                lilv_instance_connect_port (instance, p, nullptr);
            }
        }

        for (LilvNode* n : { audioClass, controlClass, atomClass, inputClass })
            lilv_node_free (n);

        lilv_instance_activate (instance);
    }

    // An activated instance has to be deactivated before it is freed. The body runs before the
    // members are destroyed, so the buffers and features are still there while the plug-in shuts
    // down.
    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool loaded() const { return instance != nullptr; }

    /** Runs blocks with the given patch:Set messages in the first; what the notification output reported, last value wins. */
    Reported run (int blocks, const Reported& sets = {})
    {
        Reported reported;
        for (int b = 0; b < blocks; ++b)
        {
            // Later blocks get an empty sequence; otherwise the first block's messages would be
            // delivered again in each one.
            writeInput (b == 0 ? sets : Reported {});
            // Before each run, an atom output has to hold a Chunk whose size is the room left
            // after the header: 65536 - 8 = 65528 bytes. It is set again for every block because
            // the plug-in overwrites this header with that of its own sequence.
            auto* chunk = reinterpret_cast<LV2_Atom*> (output.data());
            chunk->type = urids.map (LV2_ATOM__Chunk);
            chunk->size = (uint32_t) (output.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

            lilv_instance_run (instance, (uint32_t) blockSize);
            readOutput (reported);
        }
        return reported;
    }

    /** The plug-in's state through the LV2 state interface, as a host saves a session. */
    LilvState* save()
    {
        // The port value callback returns null, so the state holds what the plug-in itself stores
        // and no port values. The caller owns the result and frees it with lilv_state_free.
        return lilv_state_new_from_instance (bundle().plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                             [] (const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; },
                                             nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    }

    /** Restores a saved state through the LV2 state interface, as a host loads a session. */
    void restore (const LilvState* state) { lilv_state_restore (state, instance, nullptr, nullptr, 0, features); }

    /** The URI of a parameter's property. */
    std::string propertyUri (std::string_view id) const { return std::string (pluginUri) + ":" + std::string (id); }

private:
    // Rewrites the input buffer from its start as one sequence, with a patch:Set object at frame 0
    // for each entry. With no entries it is still a valid, empty sequence.
    void writeInput (const Reported& sets)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [id, value] : sets)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (propertyUri (id).c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            // Closes this object, so that the next event counts towards the sequence's size and
            // not the object's.
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
    }

    void readOutput (Reported& reported)
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (output.data());
        // If the plug-in wrote no sequence, the type is still the Chunk set before the run, and
        // there is nothing to read.
        if (sequence->atom.type != urids.map (LV2_ATOM__Sequence))
            return;

        // An empty ID gives the part shared by all property URIs, up to and including the colon;
        // what follows it is the map's key.
        const std::string prefix = propertyUri ("");
        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != urids.map (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urids.map (LV2_PATCH__Set))
                continue;

            // The lookup leaves a pointer null when the object lacks that key, so both start null
            // and are checked before use.
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID)
                || value->type != urids.map (LV2_ATOM__Float))
                continue;

            const char* uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            if (uri != nullptr && std::strncmp (uri, prefix.c_str(), prefix.size()) == 0)
                reported[uri + prefix.size()] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
    }

    // Members are initialised in this order, and it matters: urids refers into host, featureList
    // is made from host, and features points into featureList. The constructor's body uses all of
    // them.
    velunara::lv2host::HostFeatures host { sampleRate, blockSize, sequenceBytes };
    velunara::lv2host::UridTable& urids = host.urids;
    const std::vector<const LV2_Feature*> featureList = host.list();
    const LV2_Feature* const* features = featureList.data();

    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    // Elements of 8 bytes give the buffer the 64-bit alignment that atoms need.
    std::vector<uint64_t> input = std::vector<uint64_t> ((size_t) sequenceBytes / sizeof (uint64_t));
    std::vector<uint64_t> output = std::vector<uint64_t> ((size_t) sequenceBytes / sizeof (uint64_t));
};

/** Every parameter of the table reported, with the expected value. */
void expectEveryParameter (const Reported& reported, const Reported& expected, const char* when)
{
    // A missing parameter ends this function at once, but not the test that called it.
    for (const auto& p : velunara::parameterTable)
    {
        const std::string id (p.id);
        const auto found = reported.find (id);
        ASSERT_NE (found, reported.end()) << id << " was not reported " << when;
        EXPECT_NEAR (found->second, expected.at (id), 1.0e-4f) << id << " " << when;
    }
    // The loop finds missing parameters; the equal count also rules out extra ones.
    EXPECT_EQ (reported.size(), velunara::parameterTable.size()) << "properties reported " << when;
}

Reported defaults()
{
    Reported values;
    for (const auto& p : velunara::parameterTable)
        values[std::string (p.id)] = p.defaultValue;
    return values;
}

TEST (Lv2Notifications, EveryParameterWithItsDefaultAfterActivation)
{
    ASSERT_NE (bundle().plugin, nullptr) << pluginUri << " not in " VELUNARA_LV2_PATH;
    Instance host;
    ASSERT_TRUE (host.loaded());

    // Each run() returns a fresh map, so the second call sees only what is reported after these
    // four blocks.
    expectEveryParameter (host.run (4), defaults(), "in the first blocks after activation");

    // Told once: the following blocks report nothing while nothing changes.
    EXPECT_TRUE (host.run (4).empty());
}

TEST (Lv2Notifications, EveryParameterWithItsRestoredValueAfterStateRestore)
{
    ASSERT_NE (bundle().plugin, nullptr);

    // A session: every parameter away from its default but Dry, which a restore leaves
    // unchanged, and which must still be reported. Values on the parameters' 0.01 steps.
    Reported session;
    // Toggles are on; the others lie 30% up their range, with the offset rounded to 0.01. A range
    // of 0.1 to 20 would give round (597) / 100 = 5.97, plus 0.1, so 6.07.
    for (const auto& p : velunara::parameterTable)
        session[std::string (p.id)] = p.isToggle ? 1.0f : p.minimum + std::round (30.0f * (p.maximum - p.minimum)) / 100.0f;
    session["dry"] = velunara::parameterTable[(size_t) velunara::parameterIndex ("dry")].defaultValue;

    // Declared outside the block so that the state outlives the instance it was saved from.
    std::unique_ptr<LilvState, decltype (&lilv_state_free)> state (nullptr, &lilv_state_free);
    {
        Instance saved;
        ASSERT_TRUE (saved.loaded());
        saved.run (2);
        saved.run (2, session);
        state.reset (saved.save());
    }
    ASSERT_NE (state, nullptr);

    Instance restored;
    ASSERT_TRUE (restored.loaded());
    // Takes up the reports due to activation first. Without this, Dry's default could come from
    // those, and the check after the restore would prove nothing about it.
    expectEveryParameter (restored.run (2), defaults(), "after activation");

    restored.restore (state.get());
    expectEveryParameter (restored.run (2), session, "after the state restore");
}
} // namespace
