#include "Velune.h"

#include "ParameterTable.h"
#include "StateBlock.h"
#include "VeluneEditor.h"

#include <cmath>
#include <locale.h>
#include <cstdlib>
#include <limits>

namespace
{
/**
    Reads the leading decimal number of a saved value as the framework would ("0.35",
    " 4 s", "1e3"; text without a number reads 0), but without the framework's reader,
    which overflows a signed int on a long exponent and reads "nan" as NaN. A damaged or
    hostile state block must not reach either: an exponent beyond double's range gives
    infinity or 0, and NaN reads as 0 like any other text that is not a number.
*/
double readSavedNumber (const juce::String& text)
{
    const std::string s = text.trimStart().toStdString();
    size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;

    if (s.size() >= i + 3 && juce::String (s.substr (i, 3)).equalsIgnoreCase ("inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    auto isDigit = [&s] (size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    std::string number = negative ? "-" : "";
    bool anyDigit = false;
    for (; isDigit (i); ++i, anyDigit = true)
        number += s[i];
    if (i < s.size() && s[i] == '.')
        for (number += s[i++]; isDigit (i); ++i, anyDigit = true)
            number += s[i];
    if (! anyDigit)
        return 0.0;

    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        size_t k = i + 1;
        std::string exponent = "e";
        if (k < s.size() && (s[k] == '-' || s[k] == '+'))
            exponent += s[k++];
        if (isDigit (k))
        {
            for (; isDigit (k); ++k)
                exponent += s[k];
            number += exponent;
        }
    }

    // strtod saturates where the framework's reader overflows; the C locale keeps '.' the point.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
    return strtod_l (number.c_str(), nullptr, cLocale);
}
} // namespace

Velune::Velune()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "VeluneState", createParameterLayout())
{
    for (size_t i = 0; i < rawValues.size(); ++i)
    {
        const auto& id = velunara::parameterTable[i].id;
        rawValues[i] = parameters.getRawParameterValue (juce::String (id.data(), id.size()));
        jassert (rawValues[i] != nullptr);
    }
}

Velune::~Velune() = default;

juce::AudioProcessorValueTreeState::ParameterLayout Velune::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : velunara::parameterTable)
    {
        const juce::ParameterID id { juce::String (p.id.data(), p.id.size()), p.versionHint };
        const juce::String name (velunara::parameterName (p));

        if (p.isToggle)
            layout.add (std::make_unique<juce::AudioParameterBool> (id, name, p.defaultValue > 0.5f));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, name, p.minimum, p.maximum, p.defaultValue));
    }

    return layout;
}

const juce::String Velune::getName() const { return "Velunara"; }

void Velune::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
    currentSampleRate.store (sampleRate, std::memory_order_relaxed);
}

void Velune::releaseResources() {}

void Velune::reset() { engine.reset(); }

void Velune::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (buffer.getNumChannels() != 2)
        return;

    // One atomic load per parameter per block; the engine glides to them per sample.
    velunara::ParameterValues values;
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = rawValues[i]->load();

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    velunara::processWithValues (engine, left, right, buffer.getNumSamples(), values);

    updateAnalysisFeed (buffer);
}

void Velune::updateAnalysisFeed (const juce::AudioBuffer<float>& buffer)
{
    if (! analysisEnabled.load())
        return;

    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (1);

    float peakLeft = 0.0f, peakRight = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        peakLeft = std::max (peakLeft, std::abs (left[i]));
        peakRight = std::max (peakRight, std::abs (right[i]));
    }
    outputPeakLeft.store (peakLeft, std::memory_order_relaxed);
    outputPeakRight.store (peakRight, std::memory_order_relaxed);

    // When the display has fallen behind, the later frames of the block are dropped.
    int start1, size1, start2, size2;
    analysisFifo.prepareToWrite (n, start1, size1, start2, size2);
    for (int j = 0; j < size1; ++j)
        analysisBuffer[(size_t) (start1 + j)] = (left[j] + right[j]) * 0.5f;
    for (int j = 0; j < size2; ++j)
        analysisBuffer[(size_t) (start2 + j)] = (left[size1 + j] + right[size1 + j]) * 0.5f;
    analysisFifo.finishedWrite (size1 + size2);
}

double Velune::getTailLengthSeconds() const
{
    return parameters.getRawParameterValue ("freeze")->load() > 0.5f ? 3600.0 : 22.0;
}

bool Velune::acceptsMidi() const { return false; }
bool Velune::producesMidi() const { return false; }

juce::AudioProcessorEditor* Velune::createEditor()
{
    return new VeluneEditor (*this);
}

bool Velune::hasEditor() const { return true; }

int Velune::getNumPrograms() { return 1; }
int Velune::getCurrentProgram() { return 0; }
void Velune::setCurrentProgram (int) {}

// A program without a name fails the VST3 SDK validator's program-list check; no host
// or saved state relies on the empty name the framework template would give.
const juce::String Velune::getProgramName (int) { return "Default"; }

void Velune::changeProgramName (int, const juce::String&) {}

bool Velune::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    if (input != juce::AudioChannelSet::stereo())
        return false;

    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses.getReference (0);
    return output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void Velune::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
    {
        destData.reset();
        copyXmlToBinary (*xml, destData);
    }
}

void Velune::setStateInformation (const void* data, int sizeInBytes)
{
    if (! velunara::hasReadableStateText (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // Values of our parameters (and "mix") become numbers here, read safely; children of
    // unknown ids keep their text, so a re-save writes them back as they came.
    for (auto child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        if (child.hasProperty ("value") && (id == "mix" || velunara::parameterIndex (id.toStdString()) >= 0))
            child.setProperty ("value", readSavedNumber (child.getProperty ("value").toString()), nullptr);
    }

    // An earlier form of the parameter set stored one dry/wet balance, "mix".
    juce::ValueTree mixChild;
    for (const auto& child : tree)
        if (child.getProperty ("id").toString() == "mix")
        {
            mixChild = child;
            break;
        }

    if (mixChild.isValid())
    {
        const auto mixValue = (float) static_cast<double> (mixChild.getProperty ("value", 0.0));
        const float m = std::isfinite (mixValue) ? juce::jlimit (0.0f, 1.0f, mixValue) : 0.0f;
        tree.removeChild (mixChild, nullptr);

        for (const auto& [id, value] : { std::pair<const char*, float> { "dry", 1.0f - m }, { "wet", m } })
        {
            if (! tree.getChildWithProperty ("id", id).isValid())
            {
                juce::ValueTree param ("PARAM");
                param.setProperty ("id", id, nullptr);
                param.setProperty ("value", (double) value, nullptr);
                tree.appendChild (param, nullptr);
            }
        }
    }

    // The parameter tree would re-create a missing child empty, which resets that parameter
    // to its default; a parameter the document does not mention keeps its current value.
    for (const auto& p : velunara::parameterTable)
    {
        const juce::String id (p.id.data(), p.id.size());
        if (! tree.getChildWithProperty ("id", id).isValid())
        {
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", id, nullptr);
            param.setProperty ("value", (double) parameters.getRawParameterValue (id)->load(), nullptr);
            tree.appendChild (param, nullptr);
        }
    }

    parameters.replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Velune();
}
