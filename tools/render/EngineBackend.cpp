#include "RenderBackend.h"

#include "FlushDenormals.h"
#include "ReverbEngine.h"

namespace velunara
{
namespace
{
class EngineBackend final : public RenderBackend
{
public:
    explicit EngineBackend (const ParameterValues& v) : values (v) {}

    void prepare (double sampleRate) override { engine.prepare (sampleRate); }

    void process (float* left, float* right, int numSamples) override
    {
        // Same floating-point mode as the plug-in's audio thread.
        ScopedFlushDenormals flush;
        processWithValues (engine, left, right, numSamples, values);
    }

private:
    ParameterValues values;
    ReverbEngine engine;
};
} // namespace

std::unique_ptr<RenderBackend> createEngineBackend (const ParameterValues& values)
{
    return std::make_unique<EngineBackend> (values);
}
} // namespace velunara
