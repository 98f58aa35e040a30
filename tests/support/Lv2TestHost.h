#pragma once

// The built LV2 bundle in a small lilv host, as the LV2 tests run it: the bundle loaded once,
// and instances with every port connected as a host connects them (audio, the control ports
// at their defaults, the atom sequences), whose ports a test sets by symbol, which run blocks,
// and whose own state block (the framework's text form of the processor's state) a test can
// store, restore and read the parameter values from.

#include "Lv2HostFeatures.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace velunara::lv2test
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

inline Bundle& bundle()
{
    static Bundle b;
    return b;
}

// The plug-in stores its state block as the framework's own text: the byte count, '.', then
// six bits a character from this table, least significant bits first.
constexpr std::string_view stateAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

inline std::string decodeStateText (const std::string& text)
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

inline std::string encodeStateText (const std::string& bytes)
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
    /** An instance in a host of this shape, with audio buffers for runs of up to `capacity` frames. */
    explicit Instance (const velunara::lv2host::HostShape& shape = {}, int32_t capacity = blockSize)
        : host (sampleRate, blockSize, sequenceBytes, shape)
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
                audio.emplace_back ((size_t) capacity, 0.0f);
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

    /** The plug-in's own handle, which a UI with instance access is given. */
    LV2_Handle handle() const { return lilv_instance_get_handle (instance); }

    /** The URID map this host gives its plug-in, for a UI of the same host. */
    LV2_URID_Map* uridMap() { return &urids.mapFeature; }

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

    /** Runs a stereo input through the plug-in in runs of the lengths given (none longer than
        the capacity), returning the left and right output one after the other. */
    std::vector<float> process (const std::vector<float>& left, const std::vector<float>& right,
                                const std::vector<uint32_t>& runLengths)
    {
        std::vector<float> out (left.size() * 2);
        size_t at = 0;
        for (const auto frames : runLengths)
        {
            std::copy_n (left.begin() + (ptrdiff_t) at, frames, inputs[0]);
            std::copy_n (right.begin() + (ptrdiff_t) at, frames, inputs[1]);
            reinterpret_cast<LV2_Atom*> (atomOut.data())->size = (uint32_t) (sequenceBytes - sizeof (LV2_Atom));
            lilv_instance_run (instance, frames);
            std::copy_n (outputs[0], frames, out.begin() + (ptrdiff_t) at);
            std::copy_n (outputs[1], frames, out.begin() + (ptrdiff_t) (left.size() + at));
            at += frames;
        }
        return out;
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

    velunara::lv2host::HostFeatures host;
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

} // namespace velunara::lv2test
