// Block-split invariance, recovery from broken input, and no allocation on the audio path.

#include "AllocationCounter.h"
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace velunara;
using namespace velunara::testing;

TEST (Realtime, BlockSizeDoesNotChangeTheOutput)
{
    const double fs = 48000.0;
    Stereo input = noise ((size_t) (1.5 * fs), 0.7f, 31);
    input.left.resize ((size_t) (2.5 * fs), 0.0f);
    input.right.resize (input.left.size(), 0.0f);

    for (const auto& params : { defaultParameterValues(), everythingOn() })
    {
        const auto reference = EngineRun (fs, params).run (input, 512);
        // 63, 64 and 65 sit around the engine's internal chunk of 64 samples.
        for (const int block : { 1, 17, 63, 64, 65, 4096 })
        {
            const auto out = EngineRun (fs, params).run (input, block);
            ASSERT_EQ (out.left, reference.left) << "block " << block;
            ASSERT_EQ (out.right, reference.right) << "block " << block;
        }
    }
}

TEST (Realtime, NonFiniteInputIsTreatedAsSilence)
{
    const double fs = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    Stereo broken = noise ((size_t) fs, 0.5f, 41);
    Stereo zeroed = broken;
    for (const size_t i : { size_t (100), size_t (5000), size_t (5001), size_t (30000) })
    {
        broken.left[i] = nan;
        broken.right[i + 7] = i % 2 == 0 ? inf : -inf;
        zeroed.left[i] = 0.0f;
        zeroed.right[i + 7] = 0.0f;
    }
    broken.left.resize (broken.size() + 48000, 0.0f);
    broken.right.resize (broken.left.size(), 0.0f);
    zeroed.left.resize (broken.left.size(), 0.0f);
    zeroed.right.resize (broken.left.size(), 0.0f);

    const auto out = EngineRun (fs, everythingOn()).run (broken);
    const auto expected = EngineRun (fs, everythingOn()).run (zeroed);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    EXPECT_EQ (out.left, expected.left);
    EXPECT_EQ (out.right, expected.right);
}

TEST (Realtime, ProcessAndResetAllocateNothing)
{
    EngineRun run (48000.0, everythingOn());
    Stereo block = noise (4096, 0.5f, 51);

    ScopedAllocationCount allocations;
    {
        velunara::ScopedFlushDenormals flush;
        for (int i = 0; i < 50; ++i)
            velunara::processWithValues (run.engine, block.left.data(), block.right.data(), (int) block.size(), run.params);
        run.engine.reset();
        velunara::processWithValues (run.engine, block.left.data(), block.right.data(), 0, run.params);
    }
    EXPECT_EQ (allocations.count(), 0u);

    // The counter does see allocations, so the zero above means something.
    ScopedAllocationCount control;
    auto* p = new std::vector<float> (16);
    delete p;
    EXPECT_GE (control.count(), 2u);
}
} // namespace
