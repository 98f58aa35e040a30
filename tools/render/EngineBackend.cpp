/*
 * Runs blocks through an engine linked into the program. prepare() has to come first, because it
 * builds the engine that process() dereferences; setParameter() merely edits the stored values,
 * and process() passes the whole set to the engine with the next block.
 */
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
    void prepare (double sampleRate, const ParameterValues& v) override
    {
        values = v;
        engine = std::make_unique<ReverbEngine>();
        engine->prepare (sampleRate);
    }

    void setParameter (size_t index, float plain) override { values[index] = plain; }

    void process (float* left, float* right, int numSamples) override
    {
        // Same floating-point mode as the plug-in's audio thread.
        ScopedFlushDenormals flush;
        processWithValues (*engine, left, right, numSamples, values);
    }

private:
    ParameterValues values {};
    std::unique_ptr<ReverbEngine> engine;
};
} // namespace

std::unique_ptr<RenderBackend> createEngineBackend()
{
    return std::make_unique<EngineBackend>();
}
} // namespace velunara
