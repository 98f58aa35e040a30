// The engine's builds for each instruction set: every one the CPU runs gives the baseline's
// samples bit for bit, and prepare() picks the widest unless the environment names a narrower one.

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace
{
using namespace velunara;
using namespace velunara::testing;
using engine::InstructionSet;

/** Sets or clears an environment variable for its scope and puts back what was there. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const char* value) : variable (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            setenv (variable, previous->c_str(), 1);
        else
            unsetenv (variable);
    }

private:
    const char* variable;
    std::optional<std::string> previous;
};

/** A sample's bit pattern, so that equal means the same number, not merely a near one. */
uint32_t bitsOf (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

/**
    Eight seconds of phrases and silences through one build, in blocks of 1 to 700 frames,
    with values moving every few blocks (the glides run, freeze flips, the rate and decay move).
*/
Stereo renderOn (InstructionSet set, double fs, const ParameterValues& base)
{
    ReverbEngine engine;
    engine.prepare (fs);
    engine.instructionSet = set;

    Stereo signal = noise ((size_t) (8.0 * fs), 0.5f, 17);
    for (size_t i = 0; i < signal.size(); ++i)
        if ((i / (size_t) fs) % 3 == 2)
            signal.left[i] = signal.right[i] = 0.0f;

    std::mt19937 rng (23);
    auto v = base;
    ScopedFlushDenormals flush;
    for (size_t start = 0, block = 0; start < signal.size(); ++block)
    {
        if (block % 40 == 39)
        {
            v[param::tone] = (float) (block % 7) / 7.0f;
            v[param::decay] = 0.5f + (float) (block % 11);
            v[param::rate] = 0.1f + (float) (block % 5);
            v[param::depth] = (float) (block % 3) / 2.0f;
            v[param::freeze] = block % 200 == 199 ? 1.0f : 0.0f;
            v[param::low] = (float) (block % 13) - 6.0f;
        }
        const auto n = std::min ((size_t) (1 + rng() % 700), signal.size() - start);
        processWithValues (engine, signal.left.data() + start, signal.right.data() + start, (int) n, v);
        start += n;
    }
    return signal;
}

TEST (InstructionSets, EveryBuildTheCpuRunsGivesTheBaselineSamplesBitForBit)
{
    std::vector<InstructionSet> wide;
    for (const auto set : engine::allInstructionSets)
        if (set != InstructionSet::baseline && engine::cpuRuns (set))
            wide.push_back (set);
    if (wide.empty())
        GTEST_SKIP() << "this CPU runs only the baseline build";

    std::vector<Setting> settings { { "defaults", defaultParameterValues() }, { "every stage on", everythingOn() } };
    for (auto& preset : factoryPresetSettings (defaultParameterValues()))
        if (preset.name == "Dark Matter" || preset.name == "Crystal Ascension")
            settings.push_back (std::move (preset));

    // 8 kHz runs in short chunks, with a diffuser shorter than a chunk.
    for (const double fs : { 8000.0, 44100.0, 96000.0 })
        for (const auto& setting : settings)
        {
            const auto baseline = renderOn (InstructionSet::baseline, fs, setting.values);
            for (const auto set : wide)
            {
                const auto out = renderOn (set, fs, setting.values);
                for (size_t i = 0; i < out.size(); ++i)
                {
                    ASSERT_EQ (bitsOf (out.left[i]), bitsOf (baseline.left[i]))
                        << engine::instructionSetName (set) << ", " << setting.name << " at " << fs << " Hz, left, frame " << i;
                    ASSERT_EQ (bitsOf (out.right[i]), bitsOf (baseline.right[i]))
                        << engine::instructionSetName (set) << ", " << setting.name << " at " << fs << " Hz, right, frame " << i;
                }
            }
        }
}

TEST (InstructionSets, PrepareTakesTheWidestSetAtFullClockOrAnotherTheEnvironmentNames)
{
    auto widest = InstructionSet::baseline;
    for (const auto set : engine::allInstructionSets)
        if (engine::cpuRuns (set) && engine::cpuRunsAtFullClock (set))
            widest = set;

    struct Case { const char* value; InstructionSet expected; };
    std::vector<Case> cases {
        { nullptr, widest },
        { "baseline", InstructionSet::baseline },
        { "no-such-set", widest },
        { "", widest },
    };
    // Any set the CPU runs can be named, the 512-bit build too where it is not taken unasked.
    if (engine::cpuRuns (InstructionSet::avx512Wide))
        cases.push_back ({ "avx512wide", InstructionSet::avx512Wide });
    if (engine::cpuRuns (InstructionSet::avx512))
        cases.push_back ({ "avx512", InstructionSet::avx512 });
    for (const auto& c : cases)
    {
        ScopedEnvironment environment ("VELUNARA_INSTRUCTION_SET", c.value);
        ReverbEngine e;
        e.prepare (48000.0);
        EXPECT_EQ (e.instructionSet, c.expected) << (c.value != nullptr ? c.value : "(unset)");
    }
}

// The suite runs a second time with the baseline forced (see tests/CMakeLists.txt); this says
// that run really took the baseline build.
TEST (InstructionSets, AnEngineRunsTheSetTheEnvironmentNames)
{
    const char* named = std::getenv ("VELUNARA_INSTRUCTION_SET");
    if (named == nullptr)
        GTEST_SKIP() << "VELUNARA_INSTRUCTION_SET is not set in this run";
    const auto set = engine::instructionSetNamed (named);
    ASSERT_TRUE (set.has_value()) << named;
    EngineRun run (48000.0);
    EXPECT_EQ (run.engine.instructionSet, *set);
}
} // namespace
