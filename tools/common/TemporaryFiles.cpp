#include "TemporaryFiles.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace velunara::TemporaryFiles
{
namespace
{
// Never destroyed: the watcher may still need them while the process exits.
std::mutex& listLock() { static auto* m = new std::mutex; return *m; }
std::set<std::string>& listed() { static auto* s = new std::set<std::string>; return *s; }

sigset_t interrupts()
{
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, SIGINT);
    sigaddset (&set, SIGTERM);
    sigaddset (&set, SIGHUP);
    sigaddset (&set, SIGQUIT);
    return set;
}

} // namespace

[[noreturn]] void endBy (int signalNumber)
{
    // The lock is never given back: no file is listed, created or renamed from here on.
    listLock().lock();
    for (const auto& file : listed())
        ::unlink (file.c_str());

    // The same signal again with its default action, now unblocked in this thread alone.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset (&standard.sa_mask);
    ::sigaction (signalNumber, &standard, nullptr);
    sigset_t one;
    sigemptyset (&one);
    sigaddset (&one, signalNumber);
    ::pthread_sigmask (SIG_UNBLOCK, &one, nullptr);
    ::raise (signalNumber);
    ::_exit (128 + signalNumber);
}

void removeOnInterrupt()
{
    static std::once_flag started;
    std::call_once (started, []
    {
        // A write past the file-size limit (ulimit -f) then fails with EFBIG, which the
        // writer reports and cleans up after, instead of ending the process mid-file.
        ::signal (SIGXFSZ, SIG_IGN);
        // A reader that goes away (`| head`) makes the write to stdout fail with EPIPE, and the
        // writer ends the run by SIGPIPE once the partial files are gone (endBy).
        ::signal (SIGPIPE, SIG_IGN);

        const sigset_t set = interrupts();
        ::pthread_sigmask (SIG_BLOCK, &set, nullptr);
        std::thread ([set]
        {
            int signalNumber = 0;
            while (::sigwait (&set, &signalNumber) != 0)
                ;
            endBy (signalNumber);
        }).detach();
    });
}

int create (std::string& pattern)
{
    const std::lock_guard<std::mutex> lock (listLock());
    const int fd = ::mkstemp (pattern.data());
    if (fd >= 0)
        listed().insert (pattern);
    return fd;
}

void add (const std::filesystem::path& file)
{
    const std::lock_guard<std::mutex> lock (listLock());
    listed().insert (file.string());
}

void forget (const std::filesystem::path& file)
{
    const std::lock_guard<std::mutex> lock (listLock());
    listed().erase (file.string());
}
} // namespace velunara::TemporaryFiles
