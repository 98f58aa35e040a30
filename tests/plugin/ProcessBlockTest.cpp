// processBlock against the engine, the pass-through cases, and the analysis feed.

#include "AllocationCounter.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace velunara;
using namespace velunara::testing;

struct ProcessBlock : ::testing::Test
{
    Velune processor;
    juce::MidiBuffer midi;

    void SetUp() override { processor.prepareToPlay (48000.0, 512); }

    void process (juce::AudioBuffer<float>& buffer, int block)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += block)
        {
            const int n = std::min (block, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processor.processBlock (view, midi);
        }
    }
};

TEST_F (ProcessBlock, GivesExactlyWhatTheEngineGivesWithTheFifteenValues)
{
    setEveryParameterAwayFromItsDefault (processor.parameters);
    setPlain (processor.parameters, "freeze", 0.0f);
    const auto values = currentValues (processor.parameters);

    auto buffer = noiseBuffer (2, 48000, 3);
    auto expected = buffer;

    ReverbEngine engine;
    engine.prepare (48000.0);
    {
        ScopedFlushDenormals flush;
        for (int start = 0; start < expected.getNumSamples(); start += 480)
            processWithValues (engine, expected.getWritePointer (0, start), expected.getWritePointer (1, start), 480, values);
    }

    process (buffer, 480);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (c, i), expected.getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST_F (ProcessBlock, OtherChannelCountsPassUntouchedAndLeaveTheFeedAlone)
{
    processor.analysisEnabled = true;
    for (const int channels : { 1, 3, 6 })
    {
        auto buffer = noiseBuffer (channels, 512, 5);
        const auto original = buffer;
        process (buffer, 512);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i)) << channels << " channels";
        EXPECT_EQ (processor.analysisFifo.getNumReady(), 0);
        EXPECT_EQ (processor.outputPeakLeft.load(), 0.0f);
    }
}

TEST_F (ProcessBlock, FeedStaysUntouchedWhileNoDisplayExists)
{
    auto buffer = noiseBuffer (2, 48000, 7);
    process (buffer, 512);
    EXPECT_EQ (processor.analysisFifo.getNumReady(), 0);
    EXPECT_EQ (processor.outputPeakLeft.load(), 0.0f);
    EXPECT_EQ (processor.outputPeakRight.load(), 0.0f);
}

TEST_F (ProcessBlock, PeaksAreMagnitudesOfTheProcessedOutput)
{
    setPlain (processor.parameters, "wet", 0.0f);
    juce::AudioBuffer<float> settle (2, 48000 * 3);
    settle.clear();
    process (settle, 512);

    processor.analysisEnabled = true;
    juce::AudioBuffer<float> block (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        block.setSample (0, i, juce::jmap ((float) i, 0.0f, 255.0f, 0.5f, -0.8f));
        block.setSample (1, i, juce::jmap ((float) i, 0.0f, 255.0f, -0.1f, 0.2f));
    }
    process (block, 256);

    EXPECT_EQ (processor.outputPeakLeft.load(), block.getMagnitude (0, 0, 256));
    EXPECT_EQ (processor.outputPeakRight.load(), block.getMagnitude (1, 0, 256));
    EXPECT_NEAR (processor.outputPeakLeft.load(), 0.8f, 1e-4f);
    EXPECT_NEAR (processor.outputPeakRight.load(), 0.2f, 1e-4f);

    // Silence gives zero peaks and queues zeros.
    processor.analysisFifo.reset();
    juce::AudioBuffer<float> silence (2, 128);
    silence.clear();
    process (silence, 128);
    EXPECT_EQ (processor.outputPeakLeft.load(), 0.0f);
    EXPECT_EQ (processor.analysisFifo.getNumReady(), 128);
}

TEST_F (ProcessBlock, FullQueueKeepsTheFirstFramesOfABlock)
{
    processor.analysisEnabled = true;
    auto pending = noiseBuffer (2, 8000, 9);
    process (pending, 500);
    ASSERT_EQ (processor.analysisFifo.getNumReady(), 8000);

    auto block = noiseBuffer (2, 512, 10);
    process (block, 512);
    ASSERT_EQ (processor.analysisFifo.getNumReady(), 8191);

    int s1, n1, s2, n2;
    processor.analysisFifo.prepareToRead (8191, s1, n1, s2, n2);
    std::vector<float> queued;
    for (int j = 0; j < n1; ++j) queued.push_back (processor.analysisBuffer[(size_t) (s1 + j)]);
    for (int j = 0; j < n2; ++j) queued.push_back (processor.analysisBuffer[(size_t) (s2 + j)]);
    processor.analysisFifo.finishedRead (n1 + n2);

    for (int j = 0; j < 191; ++j)
        ASSERT_EQ (queued[(size_t) (8000 + j)], (block.getSample (0, j) + block.getSample (1, j)) * 0.5f) << j;
}

TEST_F (ProcessBlock, PrepareStoresTheRateAndSizesTheEngine)
{
    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor.currentSampleRate.load(), 44100.0);
    EXPECT_EQ (processor.engine.sampleRate, 44100.0);
    EXPECT_EQ (processor.engine.tankLines[1].buffer.size(), 1662u);
}

TEST_F (ProcessBlock, AllocatesNothingWithTheFeedOn)
{
    setEveryParameterAwayFromItsDefault (processor.parameters);
    processor.analysisEnabled = true;
    auto buffer = noiseBuffer (2, 512, 11);

    ScopedAllocationCount allocations;
    for (int i = 0; i < 200; ++i)
    {
        processor.processBlock (buffer, midi);
        if (i % 10 == 0)
            processor.analysisFifo.reset();   // stands in for the display's reads
    }
    EXPECT_EQ (allocations.count(), 0u);
}
} // namespace
