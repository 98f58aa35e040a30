#pragma once

// The small pieces the engine's stages share: flushing, vectors of one SSE register and the
// one-pole filters run on them, the cosine polynomial and reads between the slots of a
// circular buffer. Inline in a header so the
// stages' loops keep them inlined; pure functions, safe on any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace velunara::engine
{
constexpr double pi = 3.141592653589793;

/** Below this magnitude a filter state or a tank sample is flushed to exactly 0. */
constexpr float flushThreshold = 1e-20f;

// Vectors of one SSE register, which every build has instructions for; GCC and Clang lower
// their arithmetic lane by lane, and each lane rounds as the scalar expression would.
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = int32_t __attribute__ ((vector_size (16)));
using Double2 = double __attribute__ ((vector_size (16)));
using Int64x2 = int64_t __attribute__ ((vector_size (16)));

// Eight floats: two SSE registers in the baseline build, one AVX register in the wider ones.
// Those builds pass a vector of 32 bytes to a function differently (in memory, in a register),
// so every helper that takes or gives one is always inlined into the build that calls it and
// none is ever called across builds.
using Float8 = float __attribute__ ((vector_size (32)));
using Int64x4 = int64_t __attribute__ ((vector_size (32)));
#define VELUNARA_VECTOR_HELPER inline __attribute__ ((always_inline))

/** The lanes of comparisons between vectors of type Floats: all ones where true. */
template <typename Floats>
using MaskOf = decltype (Floats {} < Floats {});

/**
    All ones in the lanes smaller in magnitude than the flush threshold, zeros elsewhere. Worked
    out on the bits: |x|'s are below the threshold's just when |x| is below it (a NaN's are
    above), and their difference's sign spreads through the lane. GCC takes a comparison of
    eight floats apart lane by lane in the baseline build; these steps it runs on halves.
*/
template <typename Floats>
VELUNARA_VECTOR_HELPER MaskOf<Floats> tinyLanes (Floats x) noexcept
{
    constexpr auto thresholdBits = __builtin_bit_cast (int32_t, flushThreshold);
    return (((MaskOf<Floats>) x & 0x7fffffff) - thresholdBits) >> 31;
}

/** Lanes smaller in magnitude than the flush threshold become exactly 0. */
template <typename Floats>
VELUNARA_VECTOR_HELPER Floats flushTiny (Floats x) noexcept
{
    return (Floats) ((MaskOf<Floats>) x & ~tinyLanes (x));
}

/** a in the lanes where mask is all ones, b where it is zero. */
template <typename Floats>
VELUNARA_VECTOR_HELPER Floats select (MaskOf<Floats> mask, Floats a, Floats b) noexcept
{
    return (Floats) (((MaskOf<Floats>) a & mask) | ((MaskOf<Floats>) b & ~mask));
}

/**
    The two floats from p on, repeated through a vector of type Floats (no alignment needed).
    The pair moves as a 64-bit integer: as a double, a pair whose second float is 0 is a
    subnormal, which arithmetic with denormals-are-zero on would turn to 0, the first float too.
*/
template <typename Floats>
VELUNARA_VECTOR_HELPER Floats repeatPair (const float* p) noexcept
{
    using Words = std::conditional_t<sizeof (Floats) == 32, Int64x4, Int64x2>;
    static_assert (sizeof (Words) == sizeof (Floats));
    int64_t pair;
    std::memcpy (&pair, p, sizeof pair);
    return (Floats) (Words {} + pair);
}

/** Swaps rows and columns of an 8 x 8 block: lane k of m[s] becomes lane s of m[k]. */
VELUNARA_VECTOR_HELPER void transposeEight (Float8 (&m)[8]) noexcept
{
    using Lanes = MaskOf<Float8>;
    // Pairs of rows interleaved, then pairs of those, then halves exchanged.
    Float8 t[8], q[8];
    for (int k = 0; k < 8; k += 2)
    {
        t[k] = __builtin_shuffle (m[k], m[k + 1], Lanes { 0, 8, 1, 9, 4, 12, 5, 13 });
        t[k + 1] = __builtin_shuffle (m[k], m[k + 1], Lanes { 2, 10, 3, 11, 6, 14, 7, 15 });
    }
    for (int k = 0; k < 8; k += 4)
        for (int h = 0; h < 2; ++h)
        {
            q[k + 2 * h] = __builtin_shuffle (t[k + h], t[k + h + 2], Lanes { 0, 1, 8, 9, 4, 5, 12, 13 });
            q[k + 2 * h + 1] = __builtin_shuffle (t[k + h], t[k + h + 2], Lanes { 2, 3, 10, 11, 6, 7, 14, 15 });
        }
    for (int k = 0; k < 4; ++k)
    {
        m[k] = __builtin_shuffle (q[k], q[k + 4], Lanes { 0, 1, 2, 3, 8, 9, 10, 11 });
        m[k + 4] = __builtin_shuffle (q[k], q[k + 4], Lanes { 4, 5, 6, 7, 12, 13, 14, 15 });
    }
}

/** A vector of type Vector from the lanes at p on (no alignment needed). */
template <typename Vector, typename Lane>
VELUNARA_VECTOR_HELPER Vector loadLanes (const Lane* p) noexcept
{
    Vector v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

/** A vector's lanes to p on (no alignment needed). */
template <typename Lane, typename Vector>
VELUNARA_VECTOR_HELPER void storeLanes (Lane* p, Vector v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

/** The floats at four slots of a buffer. */
inline Float4 gatherFloat4 (const float* b, Int4 slots) noexcept
{
    return Float4 { b[slots[0]], b[slots[1]], b[slots[2]], b[slots[3]] };
}

/**
    Four one-pole low-passes, s = s + (x - s) c, each flushed to 0 when tiny, as the engine's
    filters are. The next value is worked out both from s as it is and from a flushed s while
    the flush test runs, so the test stays off the chain of dependent steps; the values are
    the same as flushing first.
*/
template <typename Floats>
struct OnePoleLanes
{
    Floats state;                  // before the flush
    MaskOf<Floats> flushed {};     // lanes whose state counts as 0

    /** Takes one input per lane and returns the flushed outputs. */
    VELUNARA_VECTOR_HELPER Floats step (Floats x, Floats coeff) noexcept
    {
        const Floats zero = {};
        const Floats kept = state + (x - state) * coeff;
        const Floats dropped = zero + (x - zero) * coeff;
        state = select (flushed, dropped, kept);
        flushed = tinyLanes (state);
        return flushTiny (state);
    }

    /** The state as the filters keep it between chunks. */
    VELUNARA_VECTOR_HELPER Floats flushedState() const noexcept { return flushTiny (state); }
};

/** True when the first n values of a lane are all 0: a gain that stays 0 through a chunk. */
inline bool zeroThroughout (const float* lane, int n) noexcept
{
    return std::all_of (lane, lane + n, [] (float x) { return x == 0.0f; });
}

/** Linear interpolation at four slots of a circular buffer of len floats, each towards the slot after it (wrapped). */
inline Float4 readFourInterpolated (const float* b, Int4 slots, Float4 fracs, int32_t len) noexcept
{
    const Int4 next = (slots + 1) & ~(slots + 1 == len);
    const Float4 here = gatherFloat4 (b, slots);
    return here + (gatherFloat4 (b, next) - here) * fracs;
}

/**
    Linear interpolation at four slots of a buffer that holds a copy of its first slot after its
    last, so every slot's neighbour is the next float: each pair comes in one 8-byte load.
*/
inline Float4 readFourNeighbours (const float* b, Int4 slots, Float4 fracs) noexcept
{
    // Each pair as one 64-bit word (never as a double: see repeatPair): here and next of lanes
    // 0 and 1, of lanes 2 and 3.
    int64_t pair[4];
    for (int k = 0; k < 4; ++k)
        std::memcpy (&pair[k], b + slots[k], sizeof pair[k]);
    const auto pairs01 = (Float4) Int64x2 { pair[0], pair[1] };
    const auto pairs23 = (Float4) Int64x2 { pair[2], pair[3] };
    const Float4 here = __builtin_shuffle (pairs01, pairs23, Int4 { 0, 2, 4, 6 });
    const Float4 next = __builtin_shuffle (pairs01, pairs23, Int4 { 1, 3, 5, 7 });
    return here + (next - here) * fracs;
}

/** Taylor series of cos y to y^12, from y2 = y^2, for |y| <= pi/2 (error below 7e-9). */
inline double cosineNearZero (double y2) noexcept
{
    return 1.0 + y2 * (-1.0 / 2.0 + y2 * (1.0 / 24.0 + y2 * (-1.0 / 720.0 + y2 * (1.0 / 40320.0
           + y2 * (-1.0 / 3628800.0 + y2 * (1.0 / 479001600.0))))));
}

/** Where a fractional read lands: the slot, the slot after it (wrapped) and the fraction between. */
struct Tap
{
    size_t index, next;
    float frac;
};

/**
    (write - delay) wrapped into 0..len. Both sides of the wrap are computed and one is
    picked, so a loop of these has no branch and runs as vectors.
*/
inline double positionBehind (double writeIndex, double delay, double len) noexcept
{
    const double raw = writeIndex - delay;
    const double wrapped = raw + len;
    return raw < 0.0 ? wrapped : raw;
}

/**
    The slot a read at position p (0..len) lands on, and in frac the fraction towards the
    next. Rounding in "write - delay + len" can land exactly on len, the same slot as 0; the
    fraction is taken first, so it is 0 there, not len. Signed conversions: one instruction
    each, where size_t needs a branch on x86-64.
*/
inline int32_t landingSlot (double p, int32_t len, float& frac) noexcept
{
    const auto whole = (int32_t) p;
    frac = (float) (p - (double) whole);
    return whole >= len ? whole - len : whole;
}

/** p is a position already wrapped into 0..len. */
inline Tap tapAt (double p, size_t len) noexcept
{
    float frac;
    const auto i = (size_t) landingSlot (p, (int32_t) len, frac);
    return { i, i + 1 == len ? 0 : i + 1, frac };
}

/** Linear interpolation p samples into a circular buffer of len slots; p is already wrapped into 0..len. */
inline float readInterpolated (const std::vector<float>& b, size_t len, double p) noexcept
{
    const auto tap = tapAt (p, len);
    const float bi = b[tap.index];
    return bi + (b[tap.next] - bi) * tap.frac;
}

/** Linear interpolation delay samples behind writeIndex in a circular buffer of len slots. */
inline float readFractionalFrom (const std::vector<float>& buffer, size_t len, size_t writeIndex, double delay) noexcept
{
    return readInterpolated (buffer, len, positionBehind ((double) (int64_t) writeIndex, delay, (double) (int64_t) len));
}
} // namespace velunara::engine
