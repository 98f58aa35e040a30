// Which of the engine's builds this CPU runs. Control thread.

#include "InstructionSets.h"

#include <cstdlib>

namespace velunara::engine
{
std::string_view instructionSetName (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::avx2:   return "avx2";
        case InstructionSet::avx512: return "avx512";
        case InstructionSet::avx512Wide: return "avx512wide";
        case InstructionSet::baseline: break;
    }
    return "baseline";
}

std::optional<InstructionSet> instructionSetNamed (std::string_view name) noexcept
{
    for (const auto set : allInstructionSets)
        if (instructionSetName (set) == name)
            return set;
    return std::nullopt;
}

bool cpuRuns (InstructionSet set) noexcept
{
   #if VELUNARA_WIDE_BUILDS
    // The compiler's checks include the operating system saving the wide registers.
    __builtin_cpu_init();
    switch (set)
    {
        case InstructionSet::avx2:
            return __builtin_cpu_supports ("avx2");
        case InstructionSet::avx512:
        case InstructionSet::avx512Wide:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");
        case InstructionSet::baseline:
            break;
    }
    return true;
   #else
    return set == InstructionSet::baseline;
   #endif
}

bool cpuRunsAtFullClock (InstructionSet set) noexcept
{
   #if VELUNARA_WIDE_BUILDS
    // AMD's AVX-512 CPUs run 512-bit vectors on their 256-bit units, at the same clock.
    if (set == InstructionSet::avx512Wide)
    {
        __builtin_cpu_init();
        return __builtin_cpu_is ("amd");
    }
   #endif
    return set != InstructionSet::avx512Wide;
}

InstructionSet chosenInstructionSet() noexcept
{
    auto widest = InstructionSet::baseline;
    for (const auto set : allInstructionSets)
        if (cpuRuns (set) && cpuRunsAtFullClock (set))
            widest = set;

    // A named set takes the place of that choice; never one the CPU cannot run.
    if (const char* named = std::getenv ("VELUNARA_INSTRUCTION_SET"))
        if (const auto set = instructionSetNamed (named); set && cpuRuns (*set))
            return *set;

    return widest;
}
} // namespace velunara::engine
