// A seeded mutator over the state loader: whatever the bytes, no crash, no sanitizer report,
// and a block that is not a state of this plug-in leaves every parameter as it was.

#include "ProcessorFixture.h"
#include "StateBlock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace velunara;
using namespace velunara::testing;

/** Whether the loader should accept the block at all: the framework's wrapper parses it and the root is ours. */
bool isStateOfThisPlugin (const juce::MemoryBlock& block)
{
    // Text that is not UTF-8 is never a state of ours (and would crash the framework's reader).
    if (! velunara::hasReadableStateText (block.getData(), (int) block.getSize()))
        return false;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("VeluneState");
}

std::vector<juce::MemoryBlock> seeds()
{
    std::vector<juce::MemoryBlock> s;
    Velune p;
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    s.push_back (saved);

    for (const char* text : { R"(<VeluneState><PARAM id="mix" value="0.3"/><PARAM id="dry" value="0.5"/></VeluneState>)",
                              R"(<VeluneState><PARAM id="decay" value="4"/><PARAM id="sparkle" value="1e3"/></VeluneState>)",
                              R"(<VeluneState><PARAM id="rate" value="1e+30"/><PARAM id="low" value="-nan"/></VeluneState>)",
                              R"(<Other><PARAM id="decay" value="9"/></Other>)" })
    {
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), b);
        s.push_back (b);
    }
    return s;
}

/** One to four random edits: byte flips, printable overwrites, insertions, deletions, cuts, length-field changes. */
juce::MemoryBlock mutate (const juce::MemoryBlock& source, std::mt19937& rng)
{
    std::vector<uint8_t> b (static_cast<const uint8_t*> (source.getData()),
                            static_cast<const uint8_t*> (source.getData()) + source.getSize());
    auto pick = [&] (size_t n) { return n == 0 ? size_t (0) : (size_t) (rng() % n); };
    const char interesting[] = "<>/=\"' ?!&;#x0123456789.-+eE\n\xff\x00";

    const int edits = 1 + (int) (rng() % 4);
    for (int e = 0; e < edits; ++e)
    {
        switch (rng() % 7)
        {
            case 0: if (! b.empty()) b[pick (b.size())] ^= (uint8_t) (1u << (rng() % 8)); break;
            case 1: if (! b.empty()) b[pick (b.size())] = (uint8_t) interesting[pick (sizeof (interesting) - 1)]; break;
            case 2: b.insert (b.begin() + (long) pick (b.size() + 1), (uint8_t) interesting[pick (sizeof (interesting) - 1)]); break;
            case 3: if (! b.empty()) b.erase (b.begin() + (long) pick (b.size())); break;
            case 4: b.resize (pick (b.size() + 1)); break;
            case 5: if (b.size() >= 8) { const auto v = (uint32_t) rng(); std::memcpy (b.data() + 4, &v, 4); } break;
            default:
            {
                // Duplicate a random slice somewhere else: repeated attributes, nested elements.
                if (b.size() < 2) break;
                const size_t from = pick (b.size()), length = 1 + pick (std::min<size_t> (64, b.size() - from));
                std::vector<uint8_t> slice (b.begin() + (long) from, b.begin() + (long) (from + length));
                b.insert (b.begin() + (long) pick (b.size() + 1), slice.begin(), slice.end());
                break;
            }
        }
    }
    return juce::MemoryBlock (b.data(), b.size());
}

TEST (StateFuzz, MutatedBlocksNeverCrashAndInvalidOnesChangeNothing)
{
    const char* env = std::getenv ("VELUNARA_FUZZ_ITERATIONS");
    const int iterations = env != nullptr ? std::atoi (env) : 100000;
    const auto corpus = seeds();

    Velune processor;
    std::mt19937 rng (20261216);
    int accepted = 0;

    for (int i = 0; i < iterations; ++i)
    {
        const auto block = mutate (corpus[(size_t) i % corpus.size()], rng);
        const bool valid = isStateOfThisPlugin (block);
        const auto before = currentValues (processor.parameters);

        processor.setStateInformation (block.getData(), (int) block.getSize());
        const auto after = currentValues (processor.parameters);

        if (! valid)
            ASSERT_EQ (after, before) << "iteration " << i;
        else
            ++accepted;

        for (size_t k = 0; k < after.size(); ++k)
            ASSERT_TRUE (after[k] >= parameterTable[k].minimum && after[k] <= parameterTable[k].maximum)
                << parameterTable[k].id << " = " << after[k] << " at iteration " << i;
    }

    std::cout << "state fuzz: " << iterations << " mutated blocks, " << accepted << " accepted as states\n";
    EXPECT_GT (accepted, 0);
    EXPECT_LT (accepted, iterations);
}
} // namespace
