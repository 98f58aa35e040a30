/*
 * Replaces the global operator new and delete so that tests can count heap use. Allocations raise
 * a per-thread and a process-wide total before memory is requested, so a failed request counts
 * too. The ordinary new and the deletes also pass on their return address, which is matched
 * against the path of a watched module. Totals only grow, so readers take differences.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>

namespace
{
// Constant initialisation matters here: operator new may run before any dynamic initialiser, and
// setting up this counter must not itself allocate.
thread_local size_t threadAllocations = 0;
std::atomic<size_t> allAllocations { 0 };
std::atomic<size_t> watchedAllocations { 0 };
std::atomic<size_t> watchedFrees { 0 };
// Only the pointer is kept, so the text must outlive the watch.
std::atomic<const char*> watchedFragment { nullptr };

thread_local bool onWatchingThread = false;

void attribute (void* caller, std::atomic<size_t>& counter = watchedAllocations)
{
    if (! onWatchingThread)
        return;
    if (const char* fragment = watchedFragment.load (std::memory_order_acquire))
    {
        Dl_info info {};
        // dladdr finds the loaded object containing the return address, so an allocation made
        // inside another library on the module's behalf counts for that library.
        if (::dladdr (caller, &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, fragment) != nullptr)
            counter.fetch_add (1, std::memory_order_relaxed);
    }
}

void countedFree (void* p, void* caller) noexcept
{
    if (p != nullptr)
        attribute (caller, watchedFrees);
    // free accepts memory from both malloc and aligned_alloc, so one path serves every delete.
    std::free (p);
}

void* countedAllocate (std::size_t size, void* caller = nullptr)
{
    ++threadAllocations;
    allAllocations.fetch_add (1, std::memory_order_relaxed);
    attribute (caller);
    // malloc may return null for zero bytes, which would look like a failure; one byte is
    // requested instead.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAllocate (std::size_t size, std::align_val_t alignment)
{
    ++threadAllocations;
    allAllocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 gives 163 / 64 =
    // 2, so 128. Zero stays zero and is replaced by one alignment unit below.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The return address is taken here, not in the helper, where it could point back into this
// operator.
void* operator new (std::size_t size) { return countedAllocate (size, __builtin_return_address (0)); }
void* operator new[] (std::size_t size) { return countedAllocate (size, __builtin_return_address (0)); }
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAllocate (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAllocate (size, a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { countedFree (p, __builtin_return_address (0)); }
void operator delete[] (void* p) noexcept { countedFree (p, __builtin_return_address (0)); }
void operator delete (void* p, std::size_t) noexcept { countedFree (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::size_t) noexcept { countedFree (p, __builtin_return_address (0)); }
void operator delete (void* p, std::align_val_t) noexcept { countedFree (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedFree (p, __builtin_return_address (0)); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p, __builtin_return_address (0)); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p, __builtin_return_address (0)); }

namespace velunara::testing
{
ScopedAllocationCount::ScopedAllocationCount() noexcept : start (threadAllocations) {}
ScopedAllocationCount::~ScopedAllocationCount() = default;
// Meaningful only on the constructing thread, since start came from that thread's counter.
size_t ScopedAllocationCount::count() const noexcept { return threadAllocations - start; }
size_t totalAllocations() noexcept { return allAllocations.load (std::memory_order_relaxed); }
void watchModule (const char* pathFragment) noexcept
{
    // The flag is per thread but the fragment is shared, so a later call from another thread
    // replaces the fragment for both.
    onWatchingThread = pathFragment != nullptr;
    watchedFragment.store (pathFragment, std::memory_order_release);
}
size_t moduleAllocations() noexcept { return watchedAllocations.load (std::memory_order_relaxed); }
size_t moduleFrees() noexcept { return watchedFrees.load (std::memory_order_relaxed); }
} // namespace velunara::testing
