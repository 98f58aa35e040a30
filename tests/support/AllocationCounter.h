#pragma once

#include <cstddef>

namespace velunara::testing
{
/**
    Counts heap allocations made by the calling thread while an instance is alive.
    The test executable that links AllocationCounter.cpp replaces the global
    operator new, so every allocation of the process passes through it.
*/
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();
    /** Allocations seen on this thread since construction. */
    size_t count() const noexcept;

private:
    size_t start;
};

/** Allocations made so far by any thread (the host tests read it around foreign code). */
size_t totalAllocations() noexcept;

/**
    From now on, also counts allocations and frees called directly from code in a loaded shared
    object whose file path contains the given text (null stops it), made on the calling thread:
    the host's audio thread, not the module's own timer or message threads. The executable must
    export its operator new (link it with -rdynamic) for a loaded module's allocations to reach it.
*/
void watchModule (const char* pathFragment) noexcept;

/** Allocations counted from the watched module on the watching thread. */
size_t moduleAllocations() noexcept;

/** Frees (operator delete) counted from the watched module on the watching thread. */
size_t moduleFrees() noexcept;

/** What one loaded module allocates and frees on this thread, from start() to made(). */
class ModuleAllocationCount
{
public:
    /** Starts watching the module whose path contains pathFragment. */
    void start (const char* pathFragment) noexcept
    {
        watchModule (pathFragment);
        counted = moduleAllocations() + moduleFrees();
    }

    /** Allocations and frees since start(); stops watching. */
    size_t made() noexcept
    {
        const size_t made = moduleAllocations() + moduleFrees() - counted;
        watchModule (nullptr);
        return made;
    }

private:
    size_t counted = 0;
};
} // namespace velunara::testing
