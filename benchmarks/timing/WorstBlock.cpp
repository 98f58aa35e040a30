// The engine's worst blocks, as a host's deadline sees them: the thread's CPU time of every
// block of 64 frames at 48 kHz, every layer on, over a minute of noise bursts and silences with
// values moving (glides, freeze, rate and decay), so waking from rest and recomputed
// coefficients are in it. Prints, in microseconds, the first block after prepare() (cold caches,
// its code's first run) on its own, then the median, the 99th and 99.9th percentiles and the
// maximum of the others. Uses only the engine's public API, so benchmarks/scripts/compare-engines.sh
// builds the same file against another revision's engine.

#include "EveryLayerOn.h"
#include "FlushDenormals.h"
#include "ParameterTable.h"
#include "ReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace
{
double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}
} // namespace

int main()
{
    using namespace velunara;
    constexpr double fs = 48000.0;
    constexpr int block = 64;
    constexpr int blocks = (int) (60.0 * fs) / block;

    auto values = timing::everyLayerOn();
    auto set = [&values] (const char* id, float value) { values[(size_t) parameterIndex (id)] = value; };

    ReverbEngine engine;
    engine.prepare (fs);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> left (block), right (block);
    std::vector<double> microseconds;
    microseconds.reserve ((size_t) blocks);
    ScopedFlushDenormals flush;

    for (int b = 0; b < blocks; ++b)
    {
        const double t = (double) b * block / fs;
        // Two seconds of noise, then six of silence (long enough to rest), over and over.
        const bool sounding = std::fmod (t, 8.0) < 2.0;
        for (int i = 0; i < block; ++i)
        {
            left[(size_t) i] = sounding ? dist (rng) : 0.0f;
            right[(size_t) i] = sounding ? dist (rng) : 0.0f;
        }
        // Every half second another value moves.
        if (b % (int) (0.5 * fs / block) == 0)
        {
            const int step = b / (int) (0.5 * fs / block);
            set ("tone", (float) (step % 7) / 7.0f);
            set ("decay", 1.0f + (float) (step % 5));
            set ("rate", 0.2f + 0.5f * (float) (step % 4));
            set ("freeze", step % 9 == 8 ? 1.0f : 0.0f);
        }

        const double start = threadSeconds();
        processWithValues (engine, left.data(), right.data(), block, values);
        microseconds.push_back (1e6 * (threadSeconds() - start));
    }

    const double first = microseconds.front();
    microseconds.erase (microseconds.begin());
    std::sort (microseconds.begin(), microseconds.end());
    auto at = [&microseconds] (double share) { return microseconds[(size_t) (share * (double) (microseconds.size() - 1))]; };
    std::printf ("first %.2f median %.2f p99 %.2f p99.9 %.2f max %.2f\n", first, at (0.5), at (0.99), at (0.999), microseconds.back());
    return 0;
}
