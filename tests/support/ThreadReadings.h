#pragma once

// What the kernel tells of this process's threads (/proc/self/task), for the tests and
// benchmarks that judge or measure how often the plug-in's threads wake and what they cost.

#include <dirent.h>
#include <fstream>
#include <set>
#include <string>

namespace velunara::threads
{
/** The ids of this process's threads. */
inline std::set<int> ids()
{
    std::set<int> found;
    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const auto* entry = ::readdir (tasks))
            if (entry->d_name[0] != '.')
                found.insert (std::stoi (entry->d_name));
        ::closedir (tasks);
    }
    return found;
}

inline std::string folder (int tid) { return "/proc/self/task/" + std::to_string (tid); }

/** How often a thread has given up the processor to wait: its sleeps, each ended by a wake-up
    (its voluntary context switches). */
inline long wakeUps (int tid)
{
    std::ifstream status (folder (tid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stol (line.substr (line.find (':') + 1));
    return 0;
}

/** A thread's CPU time so far, in the scheduler's nanoseconds. */
inline double cpuNanoseconds (int tid)
{
    double ns = 0.0;
    std::ifstream (folder (tid) + "/schedstat") >> ns;
    return ns;
}

inline std::string name (int tid)
{
    std::ifstream comm (folder (tid) + "/comm");
    std::string text;
    std::getline (comm, text);
    return text;
}
} // namespace velunara::threads
