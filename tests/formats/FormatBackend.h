#pragma once

#include "FactoryPresets.h"
#include "ParameterTable.h"

#include <memory>
#include <string>
#include <vector>

namespace velunara::testing
{
/** What a host of the format reads of one parameter, in plain units. */
struct HostParameter
{
    std::string id;
    float defaultValue;
};

/**
    One way Velunara runs, driven as its hosts drive it: the engine called directly, the VST3
    module loaded as a DAW loads it, the LV2 bundle in a lilv host. One prepared instance at
    48 kHz with blocks of up to maxBlock frames. The checks in FormatSuiteTest.cpp run over
    every backend; what only one format has stays in that format's own tests.
*/
class FormatBackend
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int maxBlock = 256;

    virtual ~FormatBackend() = default;

    /** True when the instance loaded and can process. */
    virtual bool ready() const = 0;
    /** The parameters a host lists, in its order; empty for the engine, which no host lists. */
    virtual std::vector<HostParameter> parameters() = 0;
    /** Sets every parameter to a plain value, as the format's automation or ports do. */
    virtual void set (const ParameterValues& values) = 0;
    /** Sets every parameter as far past one end of its range as the format lets a host go. */
    virtual void setBeyondRange (bool top) = 0;
    /** Processes one stereo block of up to maxBlock frames in place. */
    virtual void process (float* left, float* right, int n) = 0;
    /** The plain values the instance works with now. */
    virtual ParameterValues held() = 0;
    /** The state a host stores in a session; empty when the format keeps none. */
    virtual std::string saveState() = 0;
    /** Restores a state another instance saved. */
    virtual void restoreState (const std::string& state) = 0;
    /** Applies a factory preset the way the format's hosts do; false when the format has no presets of its own. */
    virtual bool applyPreset (const FactoryPreset& preset) = 0;
    /** Starts counting what the instance itself allocates and frees on this thread. */
    virtual void startCountingAllocations() = 0;
    /** Allocations and frees the instance made since counting started. */
    virtual size_t allocationsCounted() = 0;
};

std::unique_ptr<FormatBackend> makeEngineBackend();
std::unique_ptr<FormatBackend> makeVst3Backend();
std::unique_ptr<FormatBackend> makeLv2Backend();
} // namespace velunara::testing
