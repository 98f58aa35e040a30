// velunara-lv2-idle: what idle instances of the built LV2 cost the host's process beside the
// host's own work. N instances are made and activated in the tests' lilv host (URID map,
// options, bounded block length, every control at its default, 48 kHz) and left alone: no
// audio, no window. After the settling time, every thread but the host's own is watched over
// the measuring window: its CPU time (the scheduler's nanoseconds) and its wake-ups (sleeps
// ended, its voluntary context switches).
//
// Output: "instances<TAB>cpu_ms_per_s<TAB>wakeups_per_s<TAB>threads", then one line a thread.

#include "Lv2TestHost.h"
#include "ThreadReadings.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
struct ThreadUse
{
    double cpuNs = 0.0;
    long wakeUps = 0;
};

/** Every thread of this process but the calling one, with what it has used so far. */
std::map<int, ThreadUse> otherThreads()
{
    namespace threads = velunara::threads;
    std::map<int, ThreadUse> use;
    for (const int tid : threads::ids())
        if (tid != (int) ::gettid())
            use[tid] = { threads::cpuNanoseconds (tid), threads::wakeUps (tid) };
    return use;
}
} // namespace

int main (int argc, char** argv)
{
    CLI::App app { "What idle instances of Velunara's LV2 cost the host's process, beside the host's own thread." };
    int instances = 100;
    double settle = 1.0, seconds = 30.0;
    app.add_option ("--instances", instances, "instances loaded and activated")->check (CLI::Range (1, 1000));
    app.add_option ("--settle", settle, "seconds left out after loading")->check (CLI::Range (0.0, 600.0));
    app.add_option ("--seconds", seconds, "seconds measured")->check (CLI::Range (1.0, 600.0));
    CLI11_PARSE (app, argc, argv);

    using namespace velunara::lv2test;
    std::vector<std::unique_ptr<Instance>> session;
    for (int i = 0; i < instances; ++i)
    {
        session.push_back (std::make_unique<Instance>());
        if (! session.back()->loaded())
        {
            std::cerr << "velunara-lv2-idle: instance " << i + 1 << " could not be made from " VELUNARA_LV2_PATH "\n";
            return 1;
        }
        session.back()->activate();
    }

    std::this_thread::sleep_for (std::chrono::duration<double> (settle));
    const auto before = otherThreads();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto after = otherThreads();

    // What each thread used in the window (a thread started meanwhile, all it used).
    std::map<int, ThreadUse> used;
    ThreadUse total;
    for (const auto& [tid, use] : after)
    {
        const auto start = before.find (tid);
        const ThreadUse from = start == before.end() ? ThreadUse {} : start->second;
        used[tid] = { use.cpuNs - from.cpuNs, use.wakeUps - from.wakeUps };
        total.cpuNs += used[tid].cpuNs;
        total.wakeUps += used[tid].wakeUps;
    }
    std::cout << instances << '\t' << total.cpuNs / 1.0e6 / seconds << '\t' << (double) total.wakeUps / seconds << '\t' << used.size() << '\n';
    for (const auto& [tid, use] : used)
        std::cout << "  thread \"" << velunara::threads::name (tid) << "\": " << use.cpuNs / 1.0e6 / seconds << " ms/s, "
                  << (double) use.wakeUps / seconds << " wake-ups/s\n";
    return 0;
}
