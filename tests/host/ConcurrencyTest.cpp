// The built module while several threads use it at once, as a DAW's threads do: state saved
// and restored and the editor opened and closed on the message thread while audio runs, and
// eight instances processing on eight threads. These also run under ThreadSanitizer.

#include "ValidationFixture.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <thread>

namespace
{
using namespace velunara;
using namespace velunara::testing;

/**
    Processes random blocks on a thread of its own, as a host's audio thread does, until
    stopped. Checks every block; keeps the first problem to report on the test's thread.
*/
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, unsigned seed, bool automate, long blockLimit = -1)
        : plugin (p), rng (seed), automating (automate), limit (blockLimit)
    {
        worker = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    /** Stops after the block in progress and waits for the thread. */
    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    /** Waits for a thread with a block limit to reach it. */
    void finish()
    {
        if (worker.joinable())
            worker.join();
    }

    /** Waits until the thread has processed at least n blocks (or has stopped by itself). */
    void waitForBlocks (long n) const
    {
        while (blocks.load() < n && ! finished.load())
            std::this_thread::yield();
    }

    std::atomic<long> blocks { 0 }, samples { 0 }, automation { 0 }, badBlocks { 0 };
    std::string firstProblem;       // written by the audio thread, read after stop()
    double outputChecksum = 0.0;    // likewise: the sum of every output sample

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 2048);
        juce::MidiBuffer midi;
        std::uniform_int_distribution<int> blockSize (1, 2048);
        for (long b = 0; running.load() && (limit < 0 || b < limit); ++b)
        {
            const int n = blockSize (rng);
            const auto kind = (Input) (b % (long) Input::kinds);
            fillInput (buffer, n, kind, rng);
            if (automating)
                automation += automateEverything (plugin, rng, b);

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            plugin.processBlock (block, midi);

            if (const auto sane = outputIsSane (block, n); ! sane && badBlocks++ == 0)
                firstProblem = std::string ("block ") + std::to_string (b) + " (" + inputName (kind) + "): " + sane.message();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    outputChecksum += block.getSample (c, i);
            ++blocks;
            samples += n;
        }
        finished = true;
    }

    juce::AudioPluginInstance& plugin;
    std::mt19937 rng;
    const bool automating;
    const long limit;
    std::atomic<bool> running { true }, finished { false };
    std::thread worker;
};

TEST (Concurrency, StateRoundTripsOnTheMessageThreadWhileAudioRuns)
{
    auto plugin = loadForValidation (48000.0, 2048);
    auto donor = loadForValidation (48000.0, 2048);
    ASSERT_TRUE (plugin != nullptr && donor != nullptr);

    setEveryHostedParameterAwayFromItsDefault (*donor);
    juce::MemoryBlock donorState;
    donor->getStateInformation (donorState);

    constexpr int roundTrips = 200;
    {
        AudioThread audio (*plugin, 11, false);
        audio.waitForBlocks (5);
        for (int i = 0; i < roundTrips; ++i)
        {
            juce::MemoryBlock own;
            plugin->getStateInformation (own);
            const auto& next = i % 2 == 0 ? donorState : own;
            plugin->setStateInformation (next.getData(), (int) next.getSize());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        // The last restore was the donor's: it must hold.
        plugin->setStateInformation (donorState.getData(), (int) donorState.getSize());
        audio.waitForBlocks (audio.blocks.load() + 5);
        audio.stop();

        std::cout << "concurrency: " << roundTrips << " state round trips on the message thread while the audio thread ran "
                  << audio.blocks.load() << " blocks (" << audio.samples.load() << " samples), 2 threads\n";
        EXPECT_EQ (audio.badBlocks.load(), 0) << audio.firstProblem;
        EXPECT_GT (audio.blocks.load(), 10);
    }

    expectSameParameters (*plugin, *donor);
}

TEST (Concurrency, EditorOpensAndClosesOnTheMessageThreadWhileAudioRuns)
{
    auto plugin = loadForValidation (48000.0, 2048);
    ASSERT_NE (plugin, nullptr);

    constexpr int cycles = 25;
    AudioThread audio (*plugin, 12, true);
    audio.waitForBlocks (5);
    for (int i = 0; i < cycles; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "cycle " << i;
        EXPECT_GT (editor->getWidth(), 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);   // let the display tick
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    audio.stop();

    std::cout << "concurrency: the editor opened and closed " << cycles << " times while the audio thread ran "
              << audio.blocks.load() << " blocks with " << audio.automation.load() << " automation events, 2 threads\n";
    EXPECT_EQ (audio.badBlocks.load(), 0) << audio.firstProblem;
}

TEST (Concurrency, EightInstancesOnEightThreadsMatchEachOther)
{
    constexpr int instances = 8;
    constexpr long blocks = 150;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int i = 0; i < instances; ++i)
    {
        plugins.push_back (loadForValidation (48000.0, 2048));
        ASSERT_NE (plugins.back(), nullptr);
    }

    // Same seed everywhere: each instance gets the same blocks, input and automation, so any
    // state shared between instances would show as a difference in their output.
    std::vector<std::unique_ptr<AudioThread>> threads;
    for (auto& p : plugins)
        threads.push_back (std::make_unique<AudioThread> (*p, 99, true, blocks));
    for (auto& t : threads)
        t->finish();

    long total = 0, automation = 0;
    for (int i = 0; i < instances; ++i)
    {
        EXPECT_EQ (threads[(size_t) i]->badBlocks.load(), 0) << "instance " << i << ": " << threads[(size_t) i]->firstProblem;
        EXPECT_EQ (threads[(size_t) i]->blocks.load(), blocks);
        EXPECT_EQ (threads[(size_t) i]->outputChecksum, threads[0]->outputChecksum) << "instance " << i;
        total += threads[(size_t) i]->blocks.load();
        automation += threads[(size_t) i]->automation.load();
    }
    std::cout << "concurrency: " << instances << " instances on " << instances << " threads at once, " << total
              << " blocks, " << automation << " automation events, identical output\n";
}
} // namespace
