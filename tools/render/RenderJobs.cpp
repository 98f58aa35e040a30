// Runs a render's jobs on worker threads, with a progress line on a terminal and each file's
// report or error printed as it ends.

#include "RenderJobs.h"

#include "AudioFiles.h"
#include "TemporaryFiles.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace velunara
{
namespace
{
void replaceAll (std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
}

/** Shows files done, audio seconds per wall second and the time left on a terminal, once a run passes two seconds. */
class Progress
{
public:
    Progress (size_t files, double totalSeconds)
        : totalFiles (files), totalMicroseconds (totalSeconds * 1.0e6), enabled (::isatty (STDERR_FILENO) == 1) {}

    std::atomic<int64_t> audioMicroseconds { 0 };
    std::atomic<size_t> filesDone { 0 };

    bool isEnabled() const noexcept { return enabled; }

    /** Prints text to stderr (or stdout) above the display; returns 0, or the error of a write that failed. */
    int message (const std::string& text, bool toStdout = false)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clearLine();
        auto& stream = toStdout ? std::cout : std::cerr;
        errno = 0;
        stream << text << std::flush;
        if (! stream.fail())
            return 0;
        // The reader of a pipe went away: end as a shell expects, without partial files.
        const int error = errno != 0 ? errno : EIO;
        if (error == EPIPE)
            TemporaryFiles::endBy (SIGPIPE);
        stream.clear();
        return error;
    }

    void update()
    {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double> (now - started).count();
        if (! enabled || elapsed < 2.0 || now - lastShown < std::chrono::milliseconds (250))
            return;
        lastShown = now;
        const double done = (double) audioMicroseconds.load() / 1.0e6;
        const double speed = done / elapsed;
        const double left = speed > 0.0 ? std::max (0.0, totalMicroseconds / 1.0e6 - done) / speed : 0.0;
        char line[200];
        std::snprintf (line, sizeof (line), "\r\033[K%zu/%zu files, %.1f s of audio per second, about %d:%02d left",
                       filesDone.load(), totalFiles, speed, (int) left / 60, (int) left % 60);
        const std::lock_guard<std::mutex> lock (mutex);
        std::cerr << line << std::flush;
        shown = true;
    }

    /** Takes the display away; on a terminal a folder run leaves one line in its place: what was done, in how long. */
    void finish (size_t failed, bool summary)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clearLine();
        if (! enabled || ! summary)
            return;
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        char line[200];
        std::snprintf (line, sizeof (line), "velunara-render: %zu %s rendered, %zu failed, %.1f s of audio in %.1f s\n",
                       totalFiles - failed, totalFiles - failed == 1 ? "file" : "files", failed,
                       (double) audioMicroseconds.load() / 1.0e6, elapsed);
        std::cerr << line << std::flush;
    }

private:
    size_t totalFiles;
    double totalMicroseconds;
    bool enabled, shown = false;
    std::mutex mutex;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), lastShown;

    void clearLine()
    {
        if (shown)
            std::cerr << "\r\033[K";
        shown = false;
    }
};

} // namespace

bool renderAll (const std::vector<Job>& jobs, const RenderSettings& settings, int workers, bool folderRun,
                const std::function<std::unique_ptr<RenderBackend>()>& makeBackend)
{
    double totalSeconds = 0.0;
    for (const auto& job : jobs)
        totalSeconds += renderedSeconds (settings, job.source);

    Progress progress (jobs.size(), totalSeconds);
    std::atomic<size_t> next { 0 }, failures { 0 };
    std::atomic<int> running { 0 };
    std::vector<std::string> reports (jobs.size());

    auto work = [&]
    {
        std::unique_ptr<RenderBackend> backend;
        for (size_t i; (i = next++) < jobs.size();)
        {
            try
            {
                if (backend == nullptr)
                    backend = makeBackend();
                reports[i] = renderOne (settings, jobs[i].source, jobs[i].output, *backend, progress.audioMicroseconds);
                replaceAll (reports[i], jobs[i].output.string(), jobs[i].outputAsGiven);
                // A report that cannot be written (stdout on a full disk) fails the file's run.
                if (! reports[i].empty())
                    if (const int error = progress.message (reports[i], true); error != 0)
                        throw ToolError ("cannot write the report on '" + jobs[i].output.string()
                                         + "' to standard output: " + std::strerror (error));
            }
            catch (const std::exception& e)
            {
                ++failures;
                // The paths as the user gave them, not as the workers use them.
                std::string text = e.what();
                replaceAll (text, jobs[i].source.file.string(), jobs[i].inputAsGiven);
                replaceAll (text, jobs[i].output.string(), jobs[i].outputAsGiven);
                const auto name = jobs[i].inputAsGiven;
                if (jobs.size() > 1 && text.find (name) == std::string::npos)
                    text = name + ": " + text;
                progress.message ("velunara-render: error: " + text + "\n");
            }
            ++progress.filesDone;
        }
        backend.reset();
        --running;
    };

    const int count = std::max (1, std::min (workers, (int) jobs.size()));
    running = count;
    std::vector<std::thread> threads;
    for (int k = 0; k < count; ++k)
        threads.emplace_back (work);

    auto* mm = juce::MessageManager::getInstance();
    while (running.load() > 0)
    {
        mm->runDispatchLoopUntil (50);
        progress.update();
    }
    for (auto& t : threads)
        t.join();
    progress.finish (failures.load(), folderRun);
    return failures.load() == 0;
}
} // namespace velunara
