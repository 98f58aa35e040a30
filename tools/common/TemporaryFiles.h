#pragma once

#include <filesystem>
#include <string>

namespace velunara
{
/**
    The hidden files the tools write before renaming them into place. An interrupt (SIGINT,
    SIGTERM, SIGHUP or SIGQUIT) removes every one still listed and then ends the process by the same
    signal, so a shell sees the status it expects (128 plus the signal's number) and no
    half-written file stays behind.
*/
namespace TemporaryFiles
{
/**
    Blocks the four signals and starts the thread that waits for them, and ignores SIGXFSZ
    and SIGPIPE (a write past the file-size limit, or to a reader gone away, fails instead,
    and is reported or ends the run through endBy). Call it first in
    main, before any other thread exists: threads inherit the blocked set, so only this
    one ever receives them. A signal the parent set to be ignored stays ignored.
*/
void removeOnInterrupt();

/** Removes every listed file and ends the process by this signal, as an interrupt does (from any thread). */
[[noreturn]] void endBy (int signalNumber);

/** Creates a file from a mkstemp pattern (ending in XXXXXX, filled in) and lists it; returns its descriptor, or -1 with errno set. */
int create (std::string& pattern);

/** Lists a file created elsewhere. */
void add (const std::filesystem::path& file);

/** Takes a file off the list once it has been renamed into place or removed. */
void forget (const std::filesystem::path& file);

/** Lists a file for the life of a scope; by its end the file has been renamed into place or removed. */
class Listed
{
public:
    explicit Listed (std::filesystem::path f) : file (std::move (f)) { add (file); }
    ~Listed() { forget (file); }
    Listed (const Listed&) = delete;
    Listed& operator= (const Listed&) = delete;

private:
    std::filesystem::path file;
};
} // namespace TemporaryFiles
} // namespace velunara
