#pragma once

// The engine's stages are compiled once per instruction set, from the same source, and the
// widest set the CPU runs at full clock is chosen when the engine is prepared. The wider
// builds only hold more lanes per instruction: no fused multiply-add, no reordered sums, so
// every set gives the baseline's samples bit for bit.

#include <optional>
#include <string_view>
#include <type_traits>

namespace velunara::engine
{
enum class InstructionSet
{
    baseline,     // x86-64 as first defined: SSE2
    avx2,         // 256-bit vectors (every x86-64 CPU of the last ten years)
    avx512,       // AVX-512's instructions, masks and 32 registers, on 256-bit vectors
    avx512Wide    // the same on 512-bit vectors, where the loops the compiler widens take half
                  // the instructions; many of Intel's AVX-512 CPUs lower the clock of the whole
                  // core for them, the host's other work too, so only AMD's take this one unasked
};

/** The sets from narrowest to widest. */
constexpr InstructionSet allInstructionSets[] = { InstructionSet::baseline, InstructionSet::avx2, InstructionSet::avx512, InstructionSet::avx512Wide };

/** The set's name as the environment and the benchmarks spell it: "baseline", "avx2", "avx512", "avx512wide". */
std::string_view instructionSetName (InstructionSet set) noexcept;

/** The set with that name, if there is one. */
std::optional<InstructionSet> instructionSetNamed (std::string_view name) noexcept;

/** True when this CPU and its operating system run code built for the set. */
bool cpuRuns (InstructionSet set) noexcept;

/** True when the CPU runs the set without lowering its clock for it: all but avx512Wide, and that one on AMD's CPUs. */
bool cpuRunsAtFullClock (InstructionSet set) noexcept;

/**
    The widest set the CPU runs at full clock, or another one it runs named by
    VELUNARA_INSTRUCTION_SET (so a machine can run the baseline path as an older CPU would).
    Reads the environment: call it from the control thread.
*/
InstructionSet chosenInstructionSet() noexcept;

/** The set a stage's body is being compiled for, as a type: its value is the set. */
template <InstructionSet set>
using SetBeingBuilt = std::integral_constant<InstructionSet, set>;

/**
    True for the sets whose registers hold eight floats. The baseline keeps vectors of eight in
    pairs of registers, and GCC takes their shuffles apart lane by lane there, so a stage uses
    those only where this holds.
*/
constexpr bool holdsEightFloats (InstructionSet set) noexcept { return set != InstructionSet::baseline; }

#if defined(__x86_64__)
 #define VELUNARA_WIDE_BUILDS 1
 // Each Stage is a lambda marked VELUNARA_STAGE that takes the SetBeingBuilt: always inlined,
 // so its loops are compiled afresh inside each of these, for that set's registers.
 #define VELUNARA_STAGE __attribute__ ((always_inline))

template <typename Stage>
void runBaseline (Stage& stage) noexcept { stage (SetBeingBuilt<InstructionSet::baseline> {}); }

template <typename Stage>
__attribute__ ((target ("avx2"))) void runAvx2 (Stage& stage) noexcept { stage (SetBeingBuilt<InstructionSet::avx2> {}); }

template <typename Stage>
__attribute__ ((target ("avx512f,avx512vl,avx512dq,avx512bw,avx2,prefer-vector-width=256")))
void runAvx512 (Stage& stage) noexcept { stage (SetBeingBuilt<InstructionSet::avx512> {}); }

template <typename Stage>
__attribute__ ((target ("avx512f,avx512vl,avx512dq,avx512bw,avx2,prefer-vector-width=512")))
void runAvx512Wide (Stage& stage) noexcept { stage (SetBeingBuilt<InstructionSet::avx512Wide> {}); }

/** Runs a stage's body compiled for the given set (audio thread: a switch and a call). */
template <typename Stage>
inline void runOn (InstructionSet set, Stage&& stage) noexcept
{
    switch (set)
    {
        case InstructionSet::avx512Wide: runAvx512Wide (stage); return;
        case InstructionSet::avx512: runAvx512 (stage); return;
        case InstructionSet::avx2:   runAvx2 (stage); return;
        case InstructionSet::baseline: break;
    }
    runBaseline (stage);
}
#else
 #define VELUNARA_STAGE

/** Other architectures have the one build. */
template <typename Stage>
inline void runOn (InstructionSet, Stage&& stage) noexcept { stage (SetBeingBuilt<InstructionSet::baseline> {}); }
#endif
} // namespace velunara::engine
