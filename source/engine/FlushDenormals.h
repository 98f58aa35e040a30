#pragma once

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
 #include <xmmintrin.h>
 #define VELUNARA_HAS_MXCSR 1
#endif

namespace velunara
{
/**
    Switches flush-to-zero and denormals-are-zero on for its scope and restores the
    previous mode on exit: what a host's audio thread gets from the plug-in, for
    callers of the engine outside the plug-in (tools, tests, benchmarks).
*/
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
       #if VELUNARA_HAS_MXCSR
        previous = _mm_getcsr();
        _mm_setcsr (previous | 0x8040u);   // FTZ (bit 15) | DAZ (bit 6)
       #endif
    }

    ~ScopedFlushDenormals()
    {
       #if VELUNARA_HAS_MXCSR
        _mm_setcsr (previous);
       #endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int previous = 0;
};
} // namespace velunara
