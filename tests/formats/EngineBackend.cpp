// The engine called directly, as the plug-in and the renderer call it.

#include "AllocationCounter.h"
#include "EngineFixture.h"
#include "FormatBackend.h"

#include <optional>

namespace velunara::testing
{
namespace
{
// Adapts a ReverbEngine to the backend interface by keeping one set of plain values and handing it
// to the engine with each block. New values therefore reach the engine only at the next process
// call, while held() reads the engine's own members and not the stored set.
class EngineBackend final : public FormatBackend
{
public:
    EngineBackend() { engine.prepare (sampleRate); }

    bool ready() const override { return true; }
    std::vector<HostParameter> parameters() override { return {}; }
    void set (const ParameterValues& v) override { values = v; }

    void setBeyondRange (bool top) override
    {
        // Overshoots by one full range width: a parameter that runs from 0 to 1 is set to 2 or to
        // -1.
        for (const auto& p : parameterTable)
            values[p.index] = top ? 2.0f * p.maximum - p.minimum : 2.0f * p.minimum - p.maximum;
    }

    void process (float* left, float* right, int n) override
    {
        ScopedFlushDenormals noDenormals;
        processWithValues (engine, left, right, n, values);
    }

    ParameterValues held() override
    {
        ParameterValues v {};
        for (const auto& [index, glide] : glideMembers)
            v[index] = engine.*glide;
        return v;
    }

    std::string saveState() override { return {}; }
    void restoreState (const std::string&) override {}
    bool applyPreset (const FactoryPreset&) override { return false; }
    // Replaces a count already running. allocationsCounted() dereferences the optional, so this
    // has to be called first.
    void startCountingAllocations() override { counter.emplace(); }
    size_t allocationsCounted() override { return counter->count(); }

private:
    ReverbEngine engine;
    ParameterValues values = defaultParameterValues();
    std::optional<ScopedAllocationCount> counter;
};
} // namespace

std::unique_ptr<FormatBackend> makeEngineBackend() { return std::make_unique<EngineBackend>(); }
} // namespace velunara::testing
