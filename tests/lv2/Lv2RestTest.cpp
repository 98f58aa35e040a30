// The built LV2 bundle at rest in a small lilv host, with no UI: loaded and running silence, the
// threads the plug-in starts in the host's process (the framework's message thread and its
// timer thread) sleep until there is something to do, instead of waking hundreds of times a
// second for as long as the plug-in is loaded.

#include "Lv2HostFeatures.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>

#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* pluginUri = "https://tessory.audio/plugins/velunara";
constexpr double sampleRate = 48000.0;
constexpr int32_t blockSize = 256;
constexpr int32_t sequenceBytes = 65536;

/** The ids of this process's threads. */
std::set<int> threadIds()
{
    std::set<int> ids;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const auto* entry = ::readdir (tasks))
            if (entry->d_name[0] != '.')
                ids.insert (std::stoi (entry->d_name));
        ::closedir (tasks);
    }
    return ids;
}

/** How often a thread has given up the processor to wait: its sleeps, ended by a wake-up. */
long voluntarySwitches (int tid)
{
    std::ifstream status ("/proc/self/task/" + std::to_string (tid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stol (line.substr (line.find (':') + 1));
    return 0;
}

std::string threadName (int tid)
{
    std::ifstream comm ("/proc/self/task/" + std::to_string (tid) + "/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

/** The bundle loaded, instantiated with every port connected, and activated, as a host runs it. */
class RunningPlugin
{
public:
    RunningPlugin()
    {
        world = lilv_world_new();
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, VELUNARA_LV2_PATH "/");
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        LilvNode* uri = lilv_new_uri (world, pluginUri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            return;

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;

        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (numPorts), maxs (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        controls.assign (numPorts, 0.0f);
        audio.assign (numPorts, std::vector<float> ((size_t) blockSize, 0.0f));

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                lilv_instance_connect_port (instance, p, audio[p].data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port (instance, p, &controls[p]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                auto& sequence = isInput ? atomIn : atomOut;
                auto* atom = reinterpret_cast<LV2_Atom*> (sequence.data());
                atom->type = features.urids.map (isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
                atom->size = isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : (uint32_t) (sequenceBytes - sizeof (LV2_Atom));
                lilv_instance_connect_port (instance, p, sequence.data());
            }
            else
            {
                lilv_instance_connect_port (instance, p, nullptr);
            }
        }

        for (auto* node : { audioClass, controlClass, atomClass, inputClass })
            lilv_node_free (node);

        lilv_instance_activate (instance);
    }

    ~RunningPlugin()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    bool loaded() const { return instance != nullptr; }

    /** Runs silence at the pace of a real-time host (one block every 5.3 ms) for a while. */
    void runSilence (std::chrono::milliseconds duration)
    {
        const auto period = std::chrono::microseconds ((int64_t) (1.0e6 * blockSize / sampleRate));
        const auto end = std::chrono::steady_clock::now() + duration;
        for (auto next = std::chrono::steady_clock::now(); next < end; next += period)
        {
            reinterpret_cast<LV2_Atom*> (atomOut.data())->size = (uint32_t) (sequenceBytes - sizeof (LV2_Atom));
            lilv_instance_run (instance, (uint32_t) blockSize);
            std::this_thread::sleep_until (next);
        }
    }

private:
    struct Features : velunara::lv2host::HostFeatures
    {
        Features() : HostFeatures (sampleRate, blockSize, sequenceBytes) {}
        const LV2_Feature* const* data() const { return (all = list()).data(); }
        mutable std::vector<const LV2_Feature*> all;
    };

    Features features;
    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<uint8_t> atomIn = std::vector<uint8_t> (sequenceBytes),
                         atomOut = std::vector<uint8_t> (sequenceBytes);
};

TEST (Lv2Rest, ThePluginsThreadsSleepWhileItRunsSilenceWithNoUi)
{
    const auto before = threadIds();
    RunningPlugin plugin;
    ASSERT_TRUE (plugin.loaded());
    plugin.runSilence (std::chrono::milliseconds (500));   // the framework's start-up messages

    std::map<int, long> started;
    for (const int tid : threadIds())
        if (before.count (tid) == 0)
            started[tid] = voluntarySwitches (tid);
    ASSERT_FALSE (started.empty()) << "the plug-in runs its message thread";

    const double seconds = 2.0;
    plugin.runSilence (std::chrono::milliseconds ((int) (seconds * 1000.0)));

    // The message thread, polling every millisecond, woke about 850 times a second; sleeping
    // until a message, a timer or an X event is due, it wakes only for those, and at rest with
    // no UI there are next to none. The framework's timer thread keeps its own clock (about
    // 15 wake-ups a second) and is shown, not judged.
    double messageThread = 0.0;
    for (const auto& [tid, switches] : started)
    {
        const auto name = threadName (tid);
        const double perSecond = (double) (voluntarySwitches (tid) - switches) / seconds;
        std::cout << "thread " << tid << " \"" << name << "\": " << perSecond << " wake-ups a second\n";
        if (name != "JUCE Timer")
            messageThread += perSecond;
    }
    EXPECT_LT (messageThread, 20.0) << "wake-ups a second of the plug-in's message thread";
}
} // namespace
