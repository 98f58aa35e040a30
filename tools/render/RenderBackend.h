#pragma once

#include "ParameterTable.h"

#include <memory>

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
