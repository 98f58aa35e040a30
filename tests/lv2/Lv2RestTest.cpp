// The built LV2 bundle at rest in a small lilv host, with no UI: loaded and running silence, the
// threads the plug-in starts in the host's process (the framework's message thread and its
// timer thread) sleep until there is something to do, instead of waking hundreds of times a
// second for as long as the plug-in is loaded; and a session of many idle instances wakes them
// seldom, however many there are. (What idle instances cost in CPU is measured by
// benchmarks/lv2idle, not here.)

#include "Lv2TestHost.h"
#include "ThreadReadings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{
using namespace velunara::lv2test;
namespace threads = velunara::threads;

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

/** The wake-ups so far of each thread started since the ids in `before` were taken. */
std::map<int, long> wakeUpsOfThreadsStartedSince (const std::set<int>& before)
{
    std::map<int, long> switches;
    for (const int tid : threads::ids())
        if (before.count (tid) == 0)
            switches[tid] = threads::wakeUps (tid);
    return switches;
}

TEST (Lv2Rest, ManyIdleInstancesWakeThePluginsThreadsSeldom)
{
    // Each instance's parameter tree had a timer of its own, at least two ticks a second once
    // settled, each waking the timer thread and the message thread: 32 idle instances woke
    // them about 150 times a second. One timer for every tree, resting while no value
    // changes, wakes them a few times a second at most. The timer hurries while the trees'
    // values are new and slows down over a few seconds.
    const auto before = threads::ids();
    std::vector<std::unique_ptr<Instance>> session;
    for (int i = 0; i < 32; ++i)
    {
        session.push_back (std::make_unique<Instance>());
        ASSERT_TRUE (session.back()->loaded());
        session.back()->activate();
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (7000));

    const auto started = wakeUpsOfThreadsStartedSince (before);
    ASSERT_FALSE (started.empty()) << "the plug-in runs its message thread";
    const double seconds = 3.0;
    std::this_thread::sleep_for (std::chrono::milliseconds ((int) (seconds * 1000.0)));

    double total = 0.0;
    for (const auto& [tid, switches] : started)
    {
        const double perSecond = (double) (threads::wakeUps (tid) - switches) / seconds;
        std::cout << "thread " << tid << " \"" << threads::name (tid) << "\": " << perSecond << " wake-ups a second\n";
        total += perSecond;
    }
    EXPECT_LT (total, 30.0) << "wake-ups a second of the plug-in's threads with 32 idle instances";
}

TEST (Lv2Rest, ThePluginsThreadsSleepWhileItRunsSilenceWithNoUi)
{
    const auto before = threads::ids();
    Instance plugin;
    ASSERT_TRUE (plugin.loaded());
    plugin.activate();
    runSilence (plugin, std::chrono::milliseconds (500));   // the framework's start-up messages

    const auto started = wakeUpsOfThreadsStartedSince (before);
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
        const auto name = threads::name (tid);
        perSecond[tid] = (double) (threads::wakeUps (tid) - switches) / seconds;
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
