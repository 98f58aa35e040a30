#pragma once

// What the reverb comparison's timers share, so every reverb is timed the same way: the same
// input, the same warm-up, the thread's CPU time, and the median of the runs.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace velunara::timing
{
/**
    The same input for every reverb: 64 blocks of noise at about -10 dBFS in each channel, or
    digital silence (an instance on a track that has been quiet since long before).
*/
struct SourceAudio
{
    static constexpr int blocks = 64;
    std::vector<float> channels[2];

    SourceAudio (int blockSize, bool silent)
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-0.55f, 0.55f);
        for (auto& channel : channels)
        {
            channel.resize ((size_t) blockSize * blocks);
            for (auto& x : channel)
                x = silent ? 0.0f : dist (rng);
        }
    }

    /** Start of block b (taken round the 64) of channel c. */
    const float* block (int c, long b, int blockSize) const
    {
        return channels[c % 2].data() + (size_t) (b % blocks) * (size_t) blockSize;
    }
};

/** CPU time of this thread: a busy machine stretches the wall clock, not this. */
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/**
    Runs processBlock (block index) for a second to settle, then `runs` times for `seconds` of
    audio each; returns the median ns per frame.
*/
template <typename ProcessBlock>
double medianNsPerFrame (ProcessBlock&& processBlock, double sampleRate, int blockSize, double seconds, int runs)
{
    long next = 0;
    for (long b = 0; b < (long) sampleRate / blockSize; ++b)
        processBlock (next++);

    const auto blocksPerRun = std::max (1L, (long) (seconds * sampleRate / blockSize));
    std::vector<double> ns;
    for (int r = 0; r < runs; ++r)
    {
        const double start = threadSeconds();
        for (long b = 0; b < blocksPerRun; ++b)
            processBlock (next++);
        ns.push_back ((threadSeconds() - start) * 1e9 / (double) (blocksPerRun * blockSize));
    }
    std::sort (ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

/** RMS of some output buffers: shows that the reverb really made sound. */
inline double rms (const std::vector<std::vector<float>>& buffers)
{
    double sum = 0.0;
    size_t n = 0;
    for (const auto& b : buffers)
        for (const float x : b)
        {
            sum += (double) x * x;
            ++n;
        }
    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}
} // namespace velunara::timing
