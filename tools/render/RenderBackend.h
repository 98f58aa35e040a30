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
    /** Prepares for the sample rate; called once before the first block. */
    virtual void prepare (double sampleRate) = 0;
    /** Processes one stereo block in place. */
    virtual void process (float* left, float* right, int numSamples) = 0;
};

/** The engine itself, with the given fixed parameter values. */
std::unique_ptr<RenderBackend> createEngineBackend (const ParameterValues& values);
} // namespace velunara

namespace velunara
{
/** The VST3 module at a path (empty: the installed one), loaded through the framework's VST3 hosting. */
std::unique_ptr<RenderBackend> createPluginBackend (const std::string& modulePath, const ParameterValues& values);
} // namespace velunara
