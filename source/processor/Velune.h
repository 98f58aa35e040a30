#pragma once

#include "ParameterTable.h"
#include "ReverbEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/**
    The host-facing processor: stereo buses, the fifteen parameters, block processing
    through the engine, the lock-free analysis feed for the display, and state.

    Threads: processBlock on the host's audio thread; prepareToPlay, reset and the state
    calls on the host's control threads; the analysis feed is read on the message thread.
*/
class Velune : public juce::AudioProcessor
{
public:
    Velune();
    ~Velune() override;

    /** The fifteen parameters in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** A parameter's live plain value by ID, without the parameter tree's search through a map
        of strings; 0 for an ID that names no parameter (a caller's mistake, asserted in debug). */
    float rawValue (std::string_view id) const
    {
        const int index = velunara::parameterIndex (id);

        // Checked in every build: an unknown ID would otherwise read before the table.
        if (! juce::isPositiveAndBelow (index, (int) rawValues.size()))
        {
            jassertfalse;
            return 0.0f;
        }

        return rawValues[(size_t) index]->load();
    }

    ReverbEngine engine;
    juce::AudioProcessorValueTreeState parameters;

    // The analysis feed: written on the audio thread while a display surface is on screen
    // (the surface switches it on and off), read by that surface.
    std::atomic<bool> analysisEnabled { false };
    std::atomic<float> outputPeakLeft { 0.0f };
    std::atomic<float> outputPeakRight { 0.0f };
    std::atomic<double> currentSampleRate { 48000.0 };
    juce::AbstractFifo analysisFifo { 8192 };
    std::array<float, 8192> analysisBuffer {};

private:
    void updateAnalysisFeed (const juce::AudioBuffer<float>& buffer);

    // The parameters' live values in table order, looked up once: a lookup by ID is a
    // search through a map of strings, fifteen of them on every block.
    std::array<std::atomic<float>*, velunara::parameterTable.size()> rawValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Velune)
};
