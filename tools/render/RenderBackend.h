#pragma once

#include "ParameterTable.h"

#include <memory>
#include <string>

namespace velunara
{
/** What the renderer runs audio through: the engine linked in, or the plug-in module as a host loads it. */
class RenderBackend
{
public:
    virtual ~RenderBackend() = default;
    /** Starts a fresh render at this rate from these values: a new instance, no state left from an earlier file. */
    virtual void prepare (double sampleRate, const ParameterValues& values) = 0;
    /** Moves one parameter (index in parameterTable) to a plain value; it takes effect from the next block. */
    virtual void setParameter (size_t index, float plain) = 0;
    /** Processes one stereo block in place. */
    virtual void process (float* left, float* right, int numSamples) = 0;
};

/** The engine itself. */
std::unique_ptr<RenderBackend> createEngineBackend();

/**
    The VST3 module at a path (empty: the installed one), loaded through the framework's
    VST3 hosting. It may be used on any thread while the message thread runs its loop:
    loading and preparing happen on the message thread.
*/
std::unique_ptr<RenderBackend> createPluginBackend (const std::string& modulePath);
} // namespace velunara
