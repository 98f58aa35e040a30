// What every way of running Velunara must do alike, checked once over each: the engine called
// directly, the VST3 module in the framework's VST3 host, the LV2 bundle in a lilv host.

#include "EngineFixture.h"
#include "FormatBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
using namespace velunara;
using namespace velunara::testing;

// Runs one set of checks over three backends by making the backend kind a type parameter of the
// fixture. The tests create instances through make(), drive them through FormatBackend and compare
// the result with the parameter table, the preset table or an engine called directly. Checks on
// held values run settle() first, because values glide to their targets while blocks are
// processed. A backend that answers with an empty list, an empty state or false from applyPreset
// skips the test concerned.
struct Engine { static auto make() { return makeEngineBackend(); } static constexpr const char* name = "Engine"; };
struct Vst3 { static auto make() { return makeVst3Backend(); } static constexpr const char* name = "Vst3"; };
struct Lv2 { static auto make() { return makeLv2Backend(); } static constexpr const char* name = "Lv2"; };

struct KindName
{
    // GoogleTest puts this name into the suite's name, so a failure reads Formats/Vst3 and not
    // Formats/1.
    template <typename Kind>
    static std::string GetName (int) { return Kind::name; }
};

template <typename Kind>
class Formats : public ::testing::Test
{
protected:
    static std::unique_ptr<FormatBackend> make()
    {
        auto backend = Kind::make();
        EXPECT_TRUE (backend->ready()) << Kind::name << " did not load";
        return backend;
    }
};

using Kinds = ::testing::Types<Engine, Vst3, Lv2>;
TYPED_TEST_SUITE (Formats, Kinds, KindName);

/** Every parameter away from its default, on its 0.01 grid. */
ParameterValues awayFromDefaults (float fraction, bool freeze)
{
    // The grid starts at the minimum: for a range of 0.5 to 20, a fraction of 0.3 gives 585 steps
    // of 0.01, so 6.35. Toggles ignore the fraction and follow freeze.
    ParameterValues v {};
    for (const auto& p : parameterTable)
        v[p.index] = p.isToggle ? (freeze ? 1.0f : 0.0f)
                                : p.minimum + std::round (fraction * 100.0f * (p.maximum - p.minimum)) / 100.0f;
    return v;
}

/** Runs blocks of silence, long enough for every glide to reach its target (half a second). */
void settle (FormatBackend& b)
{
    std::vector<float> left (FormatBackend::maxBlock), right (FormatBackend::maxBlock);
    // 100 blocks of 256 frames are 25600 frames, about 0.53 s at 48 kHz.
    for (int i = 0; i < 100; ++i)
    {
        // Processing is in place, so without the refill the last block's output would be the next
        // input.
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        b.process (left.data(), right.data(), FormatBackend::maxBlock);
    }
}

void expectHeld (FormatBackend& b, const ParameterValues& expected, const std::string& when)
{
    // The tolerance scales with the range. The plug-in backends report a value they cannot find as
    // NaN, which fails the comparison.
    const auto held = b.held();
    for (const auto& p : parameterTable)
        EXPECT_NEAR (held[p.index], expected[p.index], 1e-4f * (p.maximum - p.minimum)) << p.id << " " << when;
}

TYPED_TEST (Formats, ListsEveryParameterOnceInTableOrderWithItsDefault)
{
    auto b = this->make();
    const auto listed = b->parameters();
    if (listed.empty())
        GTEST_SKIP() << "no host lists the engine's parameters";

    // Fatal, because the loop below indexes the list by table position.
    ASSERT_EQ (listed.size(), parameterTable.size());
    for (const auto& p : parameterTable)
    {
        EXPECT_EQ (listed[p.index].id, p.id);
        EXPECT_NEAR (listed[p.index].defaultValue, p.defaultValue, 1e-6f * (p.maximum - p.minimum)) << p.id;
    }
}

TYPED_TEST (Formats, HoldsEveryValueWithinItsRange)
{
    auto b = this->make();
    // One instance takes both ends in turn, so the second pass also has to travel the whole range.
    for (const bool top : { true, false })
    {
        b->setBeyondRange (top);
        settle (*b);
        ParameterValues ends {};
        for (const auto& p : parameterTable)
            ends[p.index] = top ? p.maximum : p.minimum;
        expectHeld (*b, ends, top ? "set past the top of its range" : "set past the bottom of its range");
    }
}

TYPED_TEST (Formats, SoundsAsTheEngineDoesForTheSameValuesAndBlocks)
{
    auto b = this->make();
    const auto v = awayFromDefaults (0.3f, false);
    b->set (v);

    ReverbEngine engine;
    engine.prepare (FormatBackend::sampleRate);
    // The reference engine has no backend around it, so it needs the denormal handling that
    // EngineBackend sets up for itself.
    ScopedFlushDenormals noDenormals;

    // A second of noise in blocks of every awkward length a host uses.
    std::mt19937 rng (23);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const size_t lengths[] = { 256, 1, 100, 255, 37, 256, 128, 3 };
    float worst = 0.0f;
    // One pass through the lengths is 1036 frames. The last block is not cut short, so the run
    // ends at 48013 frames.
    for (size_t done = 0, k = 0; done < 48000; ++k)
    {
        const size_t n = lengths[k % std::size (lengths)];
        std::vector<float> left (n), right (n);
        for (size_t i = 0; i < n; ++i)
            left[i] = noise (rng), right[i] = noise (rng);
        // Copied before processing, which overwrites its input.
        auto expectedLeft = left, expectedRight = right;
        b->process (left.data(), right.data(), (int) n);
        processWithValues (engine, expectedLeft.data(), expectedRight.data(), (int) n, v);
        for (size_t i = 0; i < n; ++i)
            worst = std::max ({ worst, std::abs (left[i] - expectedLeft[i]), std::abs (right[i] - expectedRight[i]) });
        done += n;
    }
    // The hosts hand values on through normalised or text forms, which may move one by an ulp.
    EXPECT_LE (worst, 1e-5f);
}

TYPED_TEST (Formats, AStateSavedByOneInstanceRestoresInAnother)
{
    auto first = this->make();
    const auto v = awayFromDefaults (0.6f, true);
    first->set (v);
    settle (*first);
    const auto state = first->saveState();
    if (state.empty())
        GTEST_SKIP() << "the engine keeps no state of its own";

    // Nothing sets v on this instance, so matching values can only have come from the state.
    auto second = this->make();
    second->restoreState (state);
    settle (*second);
    expectHeld (*second, v, "after the state was restored in another instance");
}

TYPED_TEST (Formats, EveryFactoryPresetSetsItsValuesFreezeOffAndLeavesDryAndWet)
{
    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (std::string (preset.name));
        // A new instance for each preset, so that no value left by the previous one can hide a
        // missing one.
        auto b = this->make();
        auto v = defaultParameterValues();
        v[param::dry] = 0.2f;
        v[param::wet] = 0.9f;
        v[param::freeze] = 1.0f;
        b->set (v);
        settle (*b);
        if (! b->applyPreset (preset))
            GTEST_SKIP() << "the engine has no presets of its own";
        settle (*b);

        // What remains in v from before the preset is the expectation for parameters it does not
        // name, dry and wet among them. Preset values pair with presetParameterIds by position,
        // and each id must be in the parameter table, since a negative index would not survive the
        // cast.
        v[param::freeze] = 0.0f;
        for (size_t i = 0; i < presetParameterIds.size(); ++i)
            v[(size_t) parameterIndex (presetParameterIds[i])] = preset.values[i];
        expectHeld (*b, v, "after the preset");
    }
}

TYPED_TEST (Formats, ProcessingAllocatesNothingWhileValuesMove)
{
    auto b = this->make();
    std::vector<float> left (FormatBackend::maxBlock, 0.25f), right (FormatBackend::maxBlock, -0.25f);
    for (int i = 0; i < 4; ++i)
        b->process (left.data(), right.data(), FormatBackend::maxBlock);   // first-call set-up is not the steady state

    b->startCountingAllocations();
    for (int k = 0; k < 200; ++k)
    {
        // The fraction steps from 0 to 0.9 and starts over, while freeze changes every ten blocks,
        // so each block has new targets.
        b->set (awayFromDefaults ((float) (k % 10) / 10.0f, k % 20 >= 10));
        // Every third block is full size and the others vary: k = 4 gives 5 frames, k = 199 gives
        // 200.
        const int n = k % 3 == 0 ? FormatBackend::maxBlock : 1 + k % FormatBackend::maxBlock;
        b->process (left.data(), right.data(), n);
    }
    EXPECT_EQ (b->allocationsCounted(), 0u);
}
} // namespace
