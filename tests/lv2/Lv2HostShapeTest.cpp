// The built LV2 bundle in hosts of every shape seen: the block lengths as 4- or 8-byte
// integers or reals (Audacity 3.2 writes an 8-byte atom:Int), no maximum block length, no
// options feature, no bounded-block-length feature. Each instantiates and sounds exactly as in
// the plainest host, whatever the run lengths, up to runs longer than any length it was
// given; only a host without a URID map is refused, and told why.

#include "AllocationCounter.h"
#include "Lv2TestHost.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using namespace velunara::lv2test;
using velunara::lv2host::HostShape;

constexpr int32_t longestRun = 8192;

/** Runs of every length from 1 frame to 8192, in an order that crosses every boundary. */
const std::vector<uint32_t> runLengths { 1, 8192, 7, 256, 4095, 4096, 4097, 64, 8191, 3, 1000 };

size_t totalFrames()
{
    size_t n = 0;
    for (const auto r : runLengths)
        n += r;
    return n;
}

/** A few seconds of noise, the same every time. */
std::vector<float> noise (unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    std::vector<float> v (totalFrames());
    for (auto& x : v)
        x = level (random);
    return v;
}

/** The output of an instance in a host of this shape, given the same noise and settings. */
std::vector<float> render (const HostShape& shape, const std::vector<uint32_t>& runs)
{
    Instance host (shape, longestRun);
    EXPECT_TRUE (host.loaded());
    if (! host.loaded())
        return {};
    host.port ("decay") = 1.5f;
    host.port ("shimmer") = 0.4f;
    host.port ("wet") = 0.8f;
    host.activate();
    return host.process (noise (1), noise (2), runs);
}

TEST (Lv2HostShapes, EveryShapeInstantiatesAndSoundsAsThePlainestHost)
{
    // The plainest host: 4-byte atom:Int lengths of 256 frames, and runs of 256.
    std::vector<uint32_t> plainRuns (totalFrames() / 256, 256u);
    plainRuns.push_back ((uint32_t) (totalFrames() % 256));
    const auto expected = render ({}, plainRuns);
    ASSERT_EQ (expected.size(), 2 * totalFrames());

    struct Case
    {
        const char* what;
        HostShape shape;
    };
    const Case cases[] {
        { "4-byte atom:Int", {} },
        { "8-byte atom:Int (Audacity 3.2)", { LV2_ATOM__Int, 8 } },
        { "4-byte atom:Long", { LV2_ATOM__Long, 4 } },
        { "8-byte atom:Long", { LV2_ATOM__Long, 8 } },
        { "4-byte atom:Float", { LV2_ATOM__Float, 4 } },
        { "8-byte atom:Float", { LV2_ATOM__Float, 8 } },
        { "8-byte atom:Double", { LV2_ATOM__Double, 8 } },
        { "lengths in a type no host should use", { LV2_ATOM__Bool, 4 } },
        { "no maximum block length", { LV2_ATOM__Int, 4, false } },
        { "no options feature", { LV2_ATOM__Int, 4, true, false } },
        { "no bounded-block-length feature", { LV2_ATOM__Int, 4, true, true, false } },
        { "neither feature", { LV2_ATOM__Int, 4, true, false, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = render (c.shape, runLengths);
        ASSERT_EQ (out.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < out.size(); ++i)
            differing += out[i] != expected[i] ? 1u : 0u;
        EXPECT_EQ (differing, 0u) << "samples unlike the plainest host's";
    }
}

TEST (Lv2HostShapes, RunsLongerThanTheMaximumAllocateNothing)
{
    // Told 256 frames at most, run for up to 8192: the plug-in works through them in pieces.
    Instance host ({}, longestRun);
    ASSERT_TRUE (host.loaded());
    host.activate();
    const auto left = noise (3), right = noise (4);
    host.process (left, right, std::vector<uint32_t> (8, 256u));   // warmed up within what it was told

    velunara::testing::watchModule ("Velunara.lv2");
    const size_t allocationsBefore = velunara::testing::moduleAllocations();
    const size_t freesBefore = velunara::testing::moduleFrees();
    host.process (left, right, runLengths);
    const size_t allocations = velunara::testing::moduleAllocations() - allocationsBefore;
    const size_t frees = velunara::testing::moduleFrees() - freesBefore;
    velunara::testing::watchModule (nullptr);

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}

TEST (Lv2HostShapes, AHostWithoutAUridMapIsRefusedWithAReason)
{
    HostShape noMap;
    noMap.uridMap = false;
    testing::internal::CaptureStderr();
    Instance host (noMap);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_FALSE (host.loaded());
    EXPECT_NE (said.find ("URID map"), std::string::npos) << "stderr: " << said;
}
} // namespace
