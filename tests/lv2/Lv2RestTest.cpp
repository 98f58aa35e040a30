// The built LV2 bundle at rest in a small lilv host, with no UI: loaded and running silence, the
// threads the plug-in starts in the host's process (the framework's message thread and its
// timer thread) sleep until there is something to do, instead of waking hundreds of times a
// second for as long as the plug-in is loaded; and a session of many idle instances wakes them
// no more often than one instance does. (What idle instances cost in CPU is measured by
// benchmarks/lv2idle, not here.)

#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace velunara::lv2test;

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

/** Runs silence at the pace of a real-time host (one block every 5.3 ms) for a while. */
void runSilence (Instance& host, std::chrono::milliseconds duration)
{
    const auto period = std::chrono::microseconds ((int64_t) (1.0e6 * blockSize / sampleRate));
    const auto end = std::chrono::steady_clock::now() + duration;
    for (auto next = std::chrono::steady_clock::now(); next < end; next += period)
    {
        host.run (1);
        std::this_thread::sleep_until (next);
    }
}

/** The voluntary context switches of each thread started since the ids in `before` were taken. */
std::map<int, long> switchesOfThreadsStartedSince (const std::set<int>& before)
{
    std::map<int, long> switches;
    for (const int tid : threadIds())
        if (before.count (tid) == 0)
            switches[tid] = voluntarySwitches (tid);
    return switches;
}

TEST (Lv2Rest, ManyIdleInstancesWakeThePluginsThreadsNoMoreThanOne)
{
    // Each instance's parameter tree had a timer of its own, at least two ticks a second once
    // settled, each waking the timer thread and the message thread: 32 idle instances woke
    // them about 200 times a second, 100 instances about 400. One timer for every tree, at
    // rest, leaves the timer thread's own clock (about 10 a second) and a few wake-ups more.
    // The trees' timers hurry while values are new and slow down over about 6 s.
    const auto before = threadIds();
    std::vector<std::unique_ptr<Instance>> session;
    for (int i = 0; i < 32; ++i)
    {
        session.push_back (std::make_unique<Instance>());
        ASSERT_TRUE (session.back()->loaded());
        session.back()->activate();
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (7000));

    const auto started = switchesOfThreadsStartedSince (before);
    ASSERT_FALSE (started.empty()) << "the plug-in runs its message thread";
    const double seconds = 3.0;
    std::this_thread::sleep_for (std::chrono::milliseconds ((int) (seconds * 1000.0)));

    double total = 0.0;
    for (const auto& [tid, switches] : started)
    {
        const double perSecond = (double) (voluntarySwitches (tid) - switches) / seconds;
        std::cout << "thread " << tid << " \"" << threadName (tid) << "\": " << perSecond << " wake-ups a second\n";
        total += perSecond;
    }
    EXPECT_LT (total, 30.0) << "wake-ups a second of the plug-in's threads with 32 idle instances";
}

TEST (Lv2Rest, ThePluginsThreadsSleepWhileItRunsSilenceWithNoUi)
{
    const auto before = threadIds();
    Instance plugin;
    ASSERT_TRUE (plugin.loaded());
    plugin.activate();
    runSilence (plugin, std::chrono::milliseconds (500));   // the framework's start-up messages

    const auto started = switchesOfThreadsStartedSince (before);
    ASSERT_FALSE (started.empty()) << "the plug-in runs its message thread";

    const double seconds = 2.0;
    runSilence (plugin, std::chrono::milliseconds ((int) (seconds * 1000.0)));

    // The message thread, polling every millisecond, woke about 850 times a second; sleeping
    // until a message, a timer or an X event is due, it wakes only for those, and at rest with
    // no UI there are next to none. The framework's timer thread, which the parameter tree's
    // timer wakes while its values are new, is shown, not judged: JUCE 7 names it "JUCE
    // Timer"; JUCE 8 names no thread, and it is then the busier of the two.
    std::map<int, double> perSecond;
    bool timerNamed = false;
    for (const auto& [tid, switches] : started)
    {
        const auto name = threadName (tid);
        perSecond[tid] = (double) (voluntarySwitches (tid) - switches) / seconds;
        std::cout << "thread " << tid << " \"" << name << "\": " << perSecond[tid] << " wake-ups a second\n";
        if (name == "JUCE Timer")
        {
            timerNamed = true;
            perSecond.erase (tid);
        }
    }
    if (! timerNamed && perSecond.size() > 1)
        perSecond.erase (std::max_element (perSecond.begin(), perSecond.end(),
                                           [] (const auto& a, const auto& b) { return a.second < b.second; })->first);
    double messageThread = 0.0;
    for (const auto& [tid, wakeUps] : perSecond)
        messageThread += wakeUps;
    EXPECT_LT (messageThread, 20.0) << "wake-ups a second of the plug-in's message thread";
}
} // namespace
