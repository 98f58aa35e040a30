// Saving and restoring: the byte layout, round trips, legacy "mix" documents and bad blocks.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace velunara;
using namespace velunara::testing;

juce::MemoryBlock blockFor (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

/** A block in the framework's layout around any bytes: magic, length, the bytes, a zero. */
juce::MemoryBlock rawBlock (const std::string& text)
{
    juce::MemoryBlock b;
    b.append ("VC2!", 4);
    const auto length = (uint32_t) text.size();
    const uint8_t le[4] = { (uint8_t) length, (uint8_t) (length >> 8), (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    b.append (le, 4);
    b.append (text.data(), text.size());
    b.append ("", 1);
    return b;
}

void restore (Velune& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

float raw (Velune& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

TEST (State, ByteLayoutOfASavedState)
{
    Velune processor;
    juce::MemoryBlock block;
    block.append ("old contents", 12);
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, bytes + 4), "VC2!");
    const uint32_t length = (uint32_t) bytes[4] | (uint32_t) bytes[5] << 8 | (uint32_t) bytes[6] << 16 | (uint32_t) bytes[7] << 24;
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), length);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VeluneState>", 0), 0u) << text;
    EXPECT_EQ (text.find ('\n'), std::string::npos);

    const auto xml = juce::parseXML (juce::String (text));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 15);
    for (const auto& p : parameterTable)
    {
        auto* child = xml->getChildByAttribute ("id", juce::String (p.id.data(), p.id.size()));
        ASSERT_NE (child, nullptr) << p.id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), p.defaultValue) << p.id;
    }
}

TEST (State, SaveRestoresEveryValueExactlyInAFreshInstance)
{
    Velune source;
    setEveryParameterAwayFromItsDefault (source.parameters);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    Velune fresh;
    restore (fresh, block);
    EXPECT_EQ (currentValues (fresh.parameters), currentValues (source.parameters));
    EXPECT_NE (currentValues (fresh.parameters), defaultParameterValues());
}

TEST (State, LegacyMixDocumentsAreConverted)
{
    struct Case { const char* children; float dry, wet; };
    const std::vector<Case> cases {
        { R"(<PARAM id="mix" value="0.3"/>)", 0.7f, 0.3f },
        { R"(<PARAM id="mix" value="0.3"/><PARAM id="dry" value="0.5"/>)", 0.5f, 0.3f },
        { R"(<PARAM id="wet" value="0.9"/><PARAM id="mix" value="0.3"/>)", 0.7f, 0.9f },
        { R"(<PARAM id="mix" value="1.7"/>)", 0.0f, 1.0f },
        { R"(<PARAM id="mix" value="-0.2"/>)", 1.0f, 0.0f },
        { R"(<PARAM id="mix"/>)", 1.0f, 0.0f },
        { R"(<PARAM id="mix" value="plenty"/>)", 1.0f, 0.0f },
        { R"(<OLD id="mix" value="0.25"/>)", 0.75f, 0.25f },
        { R"(<PARAM id="MIX" value="0.3"/>)", 0.6f, 0.6f },   // not the legacy id: nothing converted
    };

    for (const auto& c : cases)
    {
        Velune processor;
        setPlain (processor.parameters, "dry", 0.6f);
        setPlain (processor.parameters, "wet", 0.6f);
        restore (processor, blockFor (juce::String ("<VeluneState>") + c.children + "</VeluneState>"));
        EXPECT_NEAR (raw (processor, "dry"), c.dry, 1e-6f) << c.children;
        EXPECT_NEAR (raw (processor, "wet"), c.wet, 1e-6f) << c.children;

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (xml->getChildByAttribute ("id", "mix"), nullptr) << c.children;
    }
}

TEST (State, ADocumentNamingOnlyDecayLeavesTheOthersAsTheyWere)
{
    Velune processor;
    setEveryParameterAwayFromItsDefault (processor.parameters);
    auto expected = currentValues (processor.parameters);
    expected[(size_t) parameterIndex ("decay")] = 4.0f;

    restore (processor, blockFor (R"(<VeluneState><PARAM id="decay" value="4.0"/></VeluneState>)"));
    const auto after = currentValues (processor.parameters);
    for (size_t i = 0; i < after.size(); ++i)
        if (parameterTable[i].id == "decay")
            EXPECT_FLOAT_EQ (after[i], 4.0f);   // through the range's normalisation: within an ulp
        else
            EXPECT_EQ (after[i], expected[i]) << parameterTable[i].id;

    // A child present without a value still means the default.
    restore (processor, blockFor (R"(<VeluneState><PARAM id="tone"/></VeluneState>)"));
    EXPECT_FLOAT_EQ (raw (processor, "tone"), 0.65f);
    EXPECT_FLOAT_EQ (raw (processor, "decay"), 4.0f);
}

TEST (State, OddNumbersInADocumentAreReadSafely)
{
    // A damaged or hostile document must give defined, in-range values (and nothing undefined
    // inside the number reader: the sanitizer build runs this too).
    struct Case { const char* value; float decay; };
    for (const Case c : { Case { "4.5", 4.5f }, Case { " 6 s", 6.0f }, Case { "+7.", 7.0f }, Case { "1e1", 10.0f },
                          Case { "1e99999999999999999999", 15.0f }, Case { "1e-99999999999999999999", 0.3f },
                          Case { "99999999999999999999999999999999999999", 15.0f }, Case { "inf", 15.0f }, Case { "-INF", 0.3f },
                          Case { "nan", 0.3f }, Case { "NaN", 0.3f }, Case { "abc", 0.3f }, Case { "", 0.3f } })
    {
        Velune processor;
        restore (processor, blockFor (juce::String (R"(<VeluneState><PARAM id="decay" value=")") + c.value + "\"/></VeluneState>"));
        EXPECT_FLOAT_EQ (raw (processor, "decay"), c.decay) << "'" << c.value << "'";
    }

    Velune processor;
    restore (processor, blockFor (R"(<VeluneState><PARAM id="mix" value="nan"/></VeluneState>)"));
    EXPECT_EQ (raw (processor, "dry"), 1.0f);
    EXPECT_EQ (raw (processor, "wet"), 0.0f);
}

TEST (State, RootTagIsMatchedWithoutRegardToCase)
{
    Velune processor;
    restore (processor, blockFor (R"(<velunestate><PARAM id="decay" value="9"/></velunestate>)"));
    EXPECT_FLOAT_EQ (raw (processor, "decay"), 9.0f);
}

TEST (State, ForeignShortAndDamagedBlocksChangeNothing)
{
    Velune reference;
    juce::MemoryBlock good;
    reference.getStateInformation (good);
    const auto* g = static_cast<const char*> (good.getData());

    auto withMagic = [&] (const char* magic)
    {
        juce::MemoryBlock b (good);
        std::memcpy (b.getData(), magic, 4);
        return b;
    };
    auto withLength = [&] (int32_t length)
    {
        juce::MemoryBlock b (good);
        std::memcpy (static_cast<char*> (b.getData()) + 4, &length, 4);
        return b;
    };

    struct Case { const char* name; juce::MemoryBlock block; };
    const std::vector<Case> cases {
        { "empty", juce::MemoryBlock() },
        { "4 bytes", juce::MemoryBlock (g, 4) },
        { "8 bytes", juce::MemoryBlock (g, 8) },
        { "wrong magic", withMagic ("VC1!") },
        { "zero length", withLength (0) },
        { "negative length", withLength (-20) },
        { "cut inside the text", juce::MemoryBlock (g, good.getSize() / 2) },
        { "another plug-in's state", blockFor (R"(<OtherPlugin><PARAM id="decay" value="9"/></OtherPlugin>)") },
        { "plain text", juce::MemoryBlock ("decay=9 wet=1 dry=0 and some more words", 40) },
        // A 4-byte UTF-8 lead with nothing after it: the framework's reader would run off the end.
        { "text ending inside a UTF-8 sequence", rawBlock ("<VeluneState><PARAM id=\"decay\" value=\"9\"/>\xf0") },
        { "invalid UTF-8 in a value", rawBlock ("<VeluneState><PARAM id=\"decay\" value=\"9\xfe\"/></VeluneState>") },
        // A processing instruction or a comment followed by text: the framework's reader never returns.
        { "declaration inside the content", rawBlock ("<VeluneState><PARAM id=\"decay\" value=\"9\"/>\r<?xml version=\"1.0\"?> lue</VeluneState>") },
        { "comment followed by text", rawBlock ("<VeluneState><!-- note --> text<PARAM id=\"decay\" value=\"9\"/></VeluneState>") },
    };

    for (const auto& c : cases)
    {
        Velune processor;
        setEveryParameterAwayFromItsDefault (processor.parameters);
        const auto before = currentValues (processor.parameters);
        restore (processor, c.block);
        EXPECT_EQ (currentValues (processor.parameters), before) << c.name;
    }
}

TEST (State, ALengthBeyondTheBlockIsCutToTheBytesPresent)
{
    Velune source;
    setPlain (source.parameters, "decay", 11.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    const int32_t tooLong = (int32_t) block.getSize() * 4;
    std::memcpy (static_cast<char*> (block.getData()) + 4, &tooLong, 4);

    Velune processor;
    restore (processor, block);
    EXPECT_FLOAT_EQ (raw (processor, "decay"), 11.0f);
}

TEST (State, UnknownIdsSurviveAResave)
{
    Velune processor;
    restore (processor, blockFor (R"(<VeluneState><PARAM id="sparkle" value="0.5"/><PARAM id="decay" value="5"/></VeluneState>)"));
    EXPECT_FLOAT_EQ (raw (processor, "decay"), 5.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* sparkle = xml->getChildByAttribute ("id", "sparkle");
    ASSERT_NE (sparkle, nullptr);
    EXPECT_EQ (sparkle->getDoubleAttribute ("value"), 0.5);
}

TEST (State, RestoreKeepsTheTailRunning)
{
    Velune processor;
    processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    auto burst = noiseBuffer (2, 4800, 13);
    processor.processBlock (burst, midi);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    restore (processor, block);

    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    processor.processBlock (silence, midi);
    EXPECT_GT (silence.getMagnitude (0, 0, 4800), 1e-3f);
}
} // namespace
