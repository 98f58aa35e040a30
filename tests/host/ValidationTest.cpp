// The built module under the abuse the strictest plug-in validators apply: block sizes from 0
// to 8192 changing on every call, every sample rate from 22.05 to 192 kHz with prepare and
// reset between runs and a rate change mid-life, every parameter automated on every block with
// extremes and out-of-range values, freeze flipping, and hostile input. Every output block
// must be finite and within full scale.

#include "AllocationCounter.h"
#include "ValidationFixture.h"

#include <iostream>

namespace
{
using namespace velunara;
using namespace velunara::testing;

TEST (Validation, RandomBlocksEveryRateAutomationAndHostileInput)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    constexpr int maxBlock = 8192;
    auto plugin = loadForValidation (rates[0], maxBlock);
    ASSERT_NE (plugin, nullptr);

    std::mt19937 rng (2024);
    std::uniform_int_distribution<int> blockSize (0, maxBlock);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    long blocks = 0, samples = 0, automation = 0, prepares = 0, resets = 0;
    long inputCounts[(int) Input::kinds] {};

    // Counted around each processBlock call: the audio thread's share. Prepare and reset
    // run on the host's other threads and may allocate.
    watchModule ("Velunara.vst3");
    size_t allocations = 0, frees = 0;

    auto runBlocks = [&] (int count)
    {
        for (int b = 0; b < count; ++b)
        {
            const int n = blockSize (rng);
            const auto kind = (Input) (blocks % (long) Input::kinds);
            fillInput (buffer, n, kind, rng);
            automation += automateEverything (*plugin, rng, blocks);

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            const size_t allocationsBefore = moduleAllocations(), freesBefore = moduleFrees();
            plugin->processBlock (block, midi);
            allocations += moduleAllocations() - allocationsBefore;
            frees += moduleFrees() - freesBefore;
            ASSERT_TRUE (outputIsSane (block, n)) << "block " << blocks << " (" << n << " samples of "
                                                  << inputName (kind) << ") at " << plugin->getSampleRate() << " Hz";
            ++inputCounts[(int) kind];
            ++blocks;
            samples += n;
        }
    };

    // Each new rate arrives without a release first: a rate change in mid-life.
    for (const double rate : rates)
    {
        plugin->setRateAndBufferSizeDetails (rate, maxBlock);
        plugin->prepareToPlay (rate, maxBlock);
        ++prepares;
        runBlocks (100);
        if (HasFatalFailure())
            break;
        plugin->reset();
        ++resets;
        runBlocks (25);
        if (HasFatalFailure())
            break;
    }
    if (! HasFatalFailure())
    {
        plugin->setRateAndBufferSizeDetails (44100.0, maxBlock);
        plugin->prepareToPlay (44100.0, maxBlock);
        ++prepares;
        runBlocks (50);
    }

    watchModule (nullptr);
    plugin->releaseResources();

    std::cout << "validation: " << blocks << " blocks, " << samples << " samples, block sizes 0.." << maxBlock
              << ", rates 22050/44100/48000/88200/96000/192000 Hz, " << prepares << " prepares, " << resets
              << " resets, " << automation << " automation events (extremes and out-of-range values included), "
              << "freeze flipped " << blocks << " times; inputs:";
    for (int k = 0; k < (int) Input::kinds; ++k)
        std::cout << ' ' << inputName ((Input) k) << " x" << inputCounts[k] << (k + 1 < (int) Input::kinds ? "," : "");
    std::cout << "\nvalidation: the module allocated " << allocations << " times and freed " << frees
              << " times on the audio path (" << (double) allocations / (double) std::max (1L, blocks) << " per block)\n";

    // At every block size and rate, with automation on every block: not one allocation or free.
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (frees, 0u);
}
} // namespace
