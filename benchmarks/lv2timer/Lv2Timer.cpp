// velunara-lv2-timer: times LV2 plug-ins' run() in one host, the same way for each.
//
// Every plug-in gets the same stereo input, block size and sample rate, the features a
// JUCE-built LV2 insists on (URID map, bounded block length, options with the block-length
// bounds) plus a worker that does its work in line, and an empty atom sequence on every atom
// input. The thread runs with flush-to-zero on, as a DAW's audio thread does. Time is the
// thread's CPU time, so a busy machine stretches the wall clock but not the figure.
//
// Output: one line per plug-in, "URI<TAB>ns_per_frame<TAB>realtime_x<TAB>output_rms": the
// median of the runs, and the level of the last block to show the plug-in made sound.

#include "FlushDenormals.h"
#include "../timing/TimingRun.h"
#include "Lv2HostFeatures.h"

#include <CLI/CLI.hpp>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

/** A worker that runs each job at once and hands the responses back after run(). */
struct InlineWorker
{
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::vector<char>> responses;

    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<InlineWorker*> (h);
        const auto* bytes = static_cast<const char*> (data);
        self->responses.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<InlineWorker*> (h);
        if (self->iface == nullptr || self->iface->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        return self->iface->work (self->handle, respond, self, size, data);
    }

    void deliver()
    {
        if (iface == nullptr)
            return;
        for (const auto& r : responses)
            if (iface->work_response != nullptr)
                iface->work_response (handle, (uint32_t) r.size(), r.data());
        responses.clear();
        if (iface->end_run != nullptr)
            iface->end_run (handle);
    }

    LV2_Worker_Schedule scheduleFeature { this, schedule };
};

struct Settings
{
    double sampleRate = 48000.0;
    int block = 256;
    double seconds = 2.0;
    int runs = 11;
    std::vector<std::string> controls;   // "symbol=value" for control input ports
    std::vector<std::string> patches;    // "propertyURI=value" sent once as patch:Set
    bool flushDenormals = true;
    bool silence = false;                 // digital silence in place of the noise
};

struct Timing
{
    double nsPerFrame = 0.0;
    double outputRms = 0.0;   // of the last timed block: shows the plug-in really made sound
};

std::pair<std::string, float> splitAssignment (const std::string& text)
{
    const auto eq = text.rfind ('=');
    if (eq == std::string::npos || eq == 0)
        throw std::runtime_error ("expected NAME=VALUE, got \"" + text + "\"");
    size_t used = 0;
    const float value = std::stof (text.substr (eq + 1), &used);
    if (used != text.size() - eq - 1)
        throw std::runtime_error ("not a number in \"" + text + "\"");
    return { text.substr (0, eq), value };
}

/** Loads, runs and times one plug-in: the median ns per frame of the runs. */
Timing timePlugin (LilvWorld* world, const LilvPlugin* plugin, const Settings& s)
{
    const int32_t block = s.block;
    constexpr int32_t sequenceSize = 65536;
    velunara::lv2host::HostFeatures host { s.sampleRate, block, sequenceSize };
    auto& urids = host.urids;
    InlineWorker worker;
    const LV2_Feature workerF { LV2_WORKER__schedule, &worker.scheduleFeature };
    const auto featureList = host.list ({ &workerF });
    const LV2_Feature* const* features = featureList.data();

    // Refuse early, with a clear message, what this host cannot give.
    LilvNodes* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, required)
    {
        const char* uri = lilv_node_as_uri (lilv_nodes_get (required, i));
        const bool provided = std::any_of (featureList.begin(), featureList.end() - 1,
                                           [uri] (const LV2_Feature* f) { return std::strcmp (f->URI, uri) == 0; });
        if (! provided && std::strcmp (uri, LV2_CORE__hardRTCapable) != 0)
        {
            lilv_nodes_free (required);
            throw std::runtime_error (std::string ("needs a feature this host lacks: ") + uri);
        }
    }
    lilv_nodes_free (required);

    std::unique_ptr<LilvInstance, decltype (&lilv_instance_free)> instance (
        lilv_plugin_instantiate (plugin, s.sampleRate, features), &lilv_instance_free);
    if (instance == nullptr)
        throw std::runtime_error ("instantiation failed");

    worker.handle = lilv_instance_get_handle (instance.get());
    worker.iface = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance.get(), LV2_WORKER__interface));

    // Ports.
    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* cvClass = lilv_new_uri (world, LV2_CORE__CVPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* optionalProperty = lilv_new_uri (world, LV2_CORE__connectionOptional);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());

    std::map<std::string, float> controlValues;
    for (const auto& c : s.controls)
        controlValues.insert (splitAssignment (c));

    std::vector<float> controls (numPorts, 0.0f);
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<float> cvZeros ((size_t) block, 0.0f);
    struct AtomBuffer { std::vector<uint64_t> storage; bool input; bool holdsPatches = true; };
    std::vector<AtomBuffer> atoms;
    std::vector<std::pair<uint32_t, size_t>> audioInPorts, audioOutPorts, atomPorts;

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            auto& list = isInput ? audioIn : audioOut;
            list.emplace_back ((size_t) block, 0.0f);
            (isInput ? audioInPorts : audioOutPorts).emplace_back (p, list.size() - 1);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            float v = std::isnan (defaults[p]) ? (std::isnan (mins[p]) ? 0.0f : mins[p]) : defaults[p];
            if (const auto it = controlValues.find (symbol); it != controlValues.end() && isInput)
            {
                v = it->second;
                controlValues.erase (it);
            }
            controls[p] = v;
            lilv_instance_connect_port (instance.get(), p, &controls[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            atoms.push_back ({ std::vector<uint64_t> ((size_t) sequenceSize / 8, 0), isInput, true });
            atomPorts.emplace_back (p, atoms.size() - 1);
        }
        else if (lilv_port_is_a (plugin, port, cvClass))
        {
            lilv_instance_connect_port (instance.get(), p, cvZeros.data());
        }
        else if (lilv_port_has_property (plugin, port, optionalProperty))
        {
            lilv_instance_connect_port (instance.get(), p, nullptr);
        }
        else
        {
            throw std::runtime_error ("port \"" + symbol + "\" is of a kind this host does not know");
        }
    }

    for (LilvNode* n : { audioClass, controlClass, atomClass, cvClass, inputClass, optionalProperty })
        lilv_node_free (n);

    if (! controlValues.empty())
        throw std::runtime_error ("no control input port \"" + controlValues.begin()->first + "\"");

    for (const auto& [port, index] : audioInPorts)
        lilv_instance_connect_port (instance.get(), port, audioIn[index].data());
    for (const auto& [port, index] : audioOutPorts)
        lilv_instance_connect_port (instance.get(), port, audioOut[index].data());
    for (const auto& [port, index] : atomPorts)
        lilv_instance_connect_port (instance.get(), port, atoms[index].storage.data());

    // Atom inputs hold the patch:Set events for the first block and an empty sequence after
    // that, both written once, before timing; outputs offer their whole capacity as a chunk,
    // renewed before every run (two stores).
    auto forgeSequence = [&] (std::vector<uint64_t>& storage, bool withPatches)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (storage.data()), storage.size() * 8);
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        if (withPatches)
            for (const auto& text : s.patches)
            {
                const auto [property, value] = splitAssignment (text);
                LV2_Atom_Forge_Frame objectFrame;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &objectFrame, 0, urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids.map (property.c_str()));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &objectFrame);
            }
        lv2_atom_forge_pop (&forge, &sequenceFrame);
    };

    std::vector<uint64_t> patchSequence ((size_t) sequenceSize / 8), emptySequence ((size_t) sequenceSize / 8);
    forgeSequence (patchSequence, true);
    forgeSequence (emptySequence, false);
    const auto sequenceBytes = [] (const std::vector<uint64_t>& storage)
    { return sizeof (LV2_Atom) + reinterpret_cast<const LV2_Atom*> (storage.data())->size; };

    const LV2_URID chunkType = urids.map (LV2_ATOM__Chunk);
    auto prepareAtoms = [&] (bool withPatches)
    {
        for (auto& a : atoms)
        {
            if (a.input)
            {
                // Copied again only when the last block's content differs (the plug-in must not write it).
                if (withPatches || a.holdsPatches)
                {
                    const auto& from = withPatches ? patchSequence : emptySequence;
                    std::memcpy (a.storage.data(), from.data(), sequenceBytes (from));
                    a.holdsPatches = withPatches;
                }
                continue;
            }
            auto* atom = reinterpret_cast<LV2_Atom*> (a.storage.data());
            atom->type = chunkType;
            atom->size = (uint32_t) (a.storage.size() * 8 - sizeof (LV2_Atom));
        }
    };

    const velunara::timing::SourceAudio source (block, s.silence);

    std::unique_ptr<velunara::ScopedFlushDenormals> flush;
    if (s.flushDenormals)
        flush = std::make_unique<velunara::ScopedFlushDenormals>();
    lilv_instance_activate (instance.get());

    auto runBlock = [&] (long index)
    {
        for (size_t i = 0; i < audioIn.size(); ++i)
            std::copy_n (source.block ((int) i, index, block), block, audioIn[i].begin());
        prepareAtoms (index == 0);
        lilv_instance_run (instance.get(), (uint32_t) block);
        worker.deliver();
    };
    const double ns = velunara::timing::medianNsPerFrame (runBlock, s.sampleRate, block, s.seconds, s.runs);

    for (const auto& channel : audioOut)
        for (const float x : channel)
            if (! std::isfinite (x))
                throw std::runtime_error ("output is not finite");

    lilv_instance_deactivate (instance.get());
    return { ns, velunara::timing::rms (audioOut) };
}
} // namespace

int main (int argc, char** argv)
{
    CLI::App app { "Times LV2 plug-ins' run() with the same input, block size and rate." };
    Settings s;
    std::vector<std::string> uris;
    app.add_option ("uri", uris, "plug-in URIs")->required();
    app.add_option ("--rate", s.sampleRate, "sample rate in Hz")->check (CLI::Range (8000.0, 384000.0));
    app.add_option ("--block", s.block, "block size in frames")->check (CLI::Range (16, 8192));
    app.add_option ("--seconds", s.seconds, "audio per timed run")->check (CLI::Range (0.1, 600.0));
    app.add_option ("--runs", s.runs, "timed runs; the median is reported")->check (CLI::Range (1, 1000));
    app.add_option ("--control", s.controls, "SYMBOL=VALUE for a control input port");
    app.add_option ("--patch", s.patches, "PROPERTY_URI=VALUE sent once as a patch:Set");
    bool keepDenormals = false;
    app.add_flag ("--keep-denormals", keepDenormals, "leave flush-to-zero off, as a careless host would");
    app.add_flag ("--silence", s.silence, "feed digital silence instead of noise");
    CLI11_PARSE (app, argc, argv);
    s.flushDenormals = ! keepDenormals;

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    const LilvPlugins* all = lilv_world_get_all_plugins (world);

    int failures = 0;
    for (const auto& uri : uris)
    {
        LilvNode* node = lilv_new_uri (world, uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (all, node);
        lilv_node_free (node);
        try
        {
            if (plugin == nullptr)
                throw std::runtime_error ("not found on LV2_PATH");
            const auto t = timePlugin (world, plugin, s);
            std::cout << uri << '\t' << t.nsPerFrame << '\t' << 1e9 / (t.nsPerFrame * s.sampleRate)
                      << '\t' << t.outputRms << std::endl;
        }
        catch (const std::exception& e)
        {
            std::cerr << "velunara-lv2-timer: " << uri << ": " << e.what() << std::endl;
            ++failures;
        }
    }

    lilv_world_free (world);
    return failures == 0 ? 0 : 1;
}
