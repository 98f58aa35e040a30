// Cost of the engine per stereo frame, and how many times faster than real time it runs.

#include "FlushDenormals.h"
#include "ParameterTable.h"
#include "ReferenceReverbEngine.h"
#include "ReverbEngine.h"
#include "timing/EveryLayerOn.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace velunara;

using timing::everyLayerOn;

void engineBlocks (benchmark::State& state, const ParameterValues& values)
{
    const auto fs = (double) state.range (0);
    constexpr int block = 256;

    ReverbEngine engine;
    engine.prepare (fs);

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    std::vector<float> sourceL (block * 64), sourceR (block * 64);
    for (size_t i = 0; i < sourceL.size(); ++i) { sourceL[i] = dist (rng); sourceR[i] = dist (rng); }

    std::vector<float> left (block), right (block);
    ScopedFlushDenormals flush;
    size_t offset = 0;
    for (auto _ : state)
    {
        std::copy_n (sourceL.begin() + (long) offset, block, left.begin());
        std::copy_n (sourceR.begin() + (long) offset, block, right.begin());
        processWithValues (engine, left.data(), right.data(), block, values);
        benchmark::DoNotOptimize (left.data());
        offset = (offset + block) % sourceL.size();
    }

    const double frames = (double) state.iterations() * block;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["ns_per_frame"] = benchmark::Counter (frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (frames / fs, benchmark::Counter::kIsRate);
}

void Defaults (benchmark::State& state) { engineBlocks (state, defaultParameterValues()); }
void EveryLayerOn (benchmark::State& state) { engineBlocks (state, everyLayerOn()); }

/**
    Engines taking turns in batches of 32 blocks of 256 frames at 48 kHz, on the same noise (or
    silence): each runs with its own state warm in the cache as it would in a host, and a noisy
    moment hits all alike. run() returns the batch's wall time in seconds.
*/
class Batches
{
public:
    static constexpr int block = 256, batch = 32;

    explicit Batches (unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
        for (size_t i = 0; i < sourceL.size(); ++i) { sourceL[i] = dist (rng); sourceR[i] = dist (rng); }
    }

    template <typename Engine>
    double run (Engine& engine, const ParameterValues& values, bool silent = false)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < batch; ++b)
        {
            std::copy_n (silent ? silence.begin() : sourceL.begin() + b * block, block, left.begin());
            std::copy_n (silent ? silence.begin() : sourceR.begin() + b * block, block, right.begin());
            processWithValues (engine, left.data(), right.data(), block, values);
            benchmark::DoNotOptimize (left.data());
        }
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** Frames processed by each engine over a benchmark's iterations. */
    static double frames (const benchmark::State& state) { return (double) state.iterations() * block * batch; }

private:
    std::vector<float> sourceL = std::vector<float> (block * batch), sourceR = std::vector<float> (block * batch);
    const std::vector<float> silence = std::vector<float> (block, 0.0f);
    std::vector<float> left = std::vector<float> (block), right = std::vector<float> (block);
    ScopedFlushDenormals flush;
};

/** The shipped engine and the reference side by side on the same input; "speedup" is reference / shipped. */
void ShippedVsReference (benchmark::State& state, const ParameterValues& values)
{
    ReverbEngine shipped;
    ReferenceReverbEngine reference;
    shipped.prepare (48000.0);
    reference.prepare (48000.0);
    Batches batches (2);

    double shippedSeconds = 0.0, referenceSeconds = 0.0;
    for (auto _ : state)
    {
        shippedSeconds += batches.run (shipped, values);
        referenceSeconds += batches.run (reference, values);
    }

    state.counters["shipped_ns_per_frame"] = shippedSeconds * 1e9 / Batches::frames (state);
    state.counters["reference_ns_per_frame"] = referenceSeconds * 1e9 / Batches::frames (state);
    state.counters["speedup"] = referenceSeconds / shippedSeconds;
}

/**
    Cost while the tail dies into silence, against the cost with signal: with denormals
    flushed (as the plug-in runs) they match until the tail has died and the engine rests.
    Argument: 1 for silence after sound, 0 for signal.
*/
void TailIntoSilence (benchmark::State& state)
{
    constexpr int block = 256;
    const bool silence = state.range (0) != 0;
    ReverbEngine engine;
    engine.prepare (48000.0);
    const auto values = everyLayerOn();

    // The noise is made before timing starts, so both cases time a copy and the engine alone.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    constexpr int sourceBlocks = 64;
    std::vector<float> sourceL (block * sourceBlocks), sourceR (block * sourceBlocks);
    for (size_t i = 0; i < sourceL.size(); ++i) { sourceL[i] = dist (rng); sourceR[i] = dist (rng); }
    const std::vector<float> silent (block, 0.0f);

    std::vector<float> left (block), right (block);
    ScopedFlushDenormals flush;
    int next = 0;
    auto fill = [&] (bool quiet)
    {
        const auto offset = (long) (next++ % sourceBlocks) * block;
        std::copy_n (quiet ? silent.begin() : sourceL.begin() + offset, block, left.begin());
        std::copy_n (quiet ? silent.begin() : sourceR.begin() + offset, block, right.begin());
    };

    for (int i = 0; i < 375; ++i)   // two seconds of sound first
    {
        fill (false);
        processWithValues (engine, left.data(), right.data(), block, values);
    }
    for (auto _ : state)
    {
        fill (silence);
        processWithValues (engine, left.data(), right.data(), block, values);
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * block * 1e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/**
    A resting engine beside an active one: two engines with every layer on take turns, one fed
    noise, the other silence after its tail has died and it rests. "resting_share" is resting
    / active.
*/
void RestingBesideActive (benchmark::State& state)
{
    const auto values = everyLayerOn();
    ReverbEngine active, resting;
    active.prepare (48000.0);
    resting.prepare (48000.0);
    Batches batches (4);

    // Sound, then silence until the tail has died and the engine rests.
    for (int i = 0; i < 12; ++i)
        batches.run (resting, values);
    while (resting.samplesRested == 0)
        batches.run (resting, values, true);

    double activeSeconds = 0.0, restingSeconds = 0.0;
    for (auto _ : state)
    {
        activeSeconds += batches.run (active, values);
        restingSeconds += batches.run (resting, values, true);
    }

    state.counters["active_ns_per_frame"] = activeSeconds * 1e9 / Batches::frames (state);
    state.counters["resting_ns_per_frame"] = restingSeconds * 1e9 / Batches::frames (state);
    state.counters["resting_share"] = restingSeconds / activeSeconds;
    state.counters["rested_frames"] = (double) resting.samplesRested;
}

/**
    The engine's build for each instruction set this CPU runs, side by side on the same input
    (every layer on, 48 kHz): "<set>_ns_per_frame" for each, and "widest_speedup", baseline
    over the widest. They give the same samples; only the time differs.
*/
void InstructionSetsSideBySide (benchmark::State& state)
{
    struct Run
    {
        engine::InstructionSet set;
        ReverbEngine engine;
        double seconds = 0.0;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const auto set : engine::allInstructionSets)
        if (engine::cpuRuns (set))
        {
            auto run = std::make_unique<Run>();
            run->set = set;
            run->engine.prepare (48000.0);
            run->engine.instructionSet = set;
            runs.push_back (std::move (run));
        }

    Batches batches (4);
    const auto values = everyLayerOn();
    for (auto _ : state)
        for (auto& run : runs)
            run->seconds += batches.run (run->engine, values);

    for (const auto& run : runs)
        state.counters[std::string (engine::instructionSetName (run->set)) + "_ns_per_frame"] = run->seconds * 1e9 / Batches::frames (state);
    state.counters["widest_speedup"] = runs.front()->seconds / runs.back()->seconds;
}

void SideBySideDefaults (benchmark::State& state) { ShippedVsReference (state, defaultParameterValues()); }
void SideBySideEveryLayerOn (benchmark::State& state) { ShippedVsReference (state, everyLayerOn()); }
} // namespace

BENCHMARK (TailIntoSilence)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (RestingBesideActive)->Unit (benchmark::kMicrosecond);
BENCHMARK (SideBySideDefaults)->Unit (benchmark::kMicrosecond);
BENCHMARK (SideBySideEveryLayerOn)->Unit (benchmark::kMicrosecond);
BENCHMARK (InstructionSetsSideBySide)->Unit (benchmark::kMicrosecond);

BENCHMARK (Defaults)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (EveryLayerOn)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
