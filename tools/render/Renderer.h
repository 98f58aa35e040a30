#pragma once

#include "ParameterTable.h"
#include "Settings.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velunara
{
class RenderBackend;

/** What every file of a run shares: the values, their automation, the tail, the output depth and the figures asked for. */
struct RenderSettings
{
    ParameterValues values = defaultParameterValues();
    std::vector<ParameterAutomation> automation;
    double tailSeconds = 5.0;
    int blockSize = 512;
    int bits = 0;
    double quality = -1.0;      // a lossy codec's quality on its own scale; negative: its default
    bool overwrite = false;     // replace outputs already there
    bool report = false;
    std::filesystem::path spectrogram;
    /** The folder --out-dir names: created with its parents only once a file is about to be written into it. */
    std::filesystem::path outputFolder;
};

/** A file to render, or a unit impulse in both channels at a rate. */
struct RenderSource
{
    std::filesystem::path file;
    bool impulse = false;
    double impulseRate = 48000.0;
};

/**
    Renders one source into one output file in blocks: memory stays the same whatever the
    length. The output goes through a temporary file renamed when complete. Adds the
    microseconds of audio done to progress as it goes. Returns the report (empty unless
    asked for). Throws ToolError.
*/
std::string renderOne (const RenderSettings& settings, const RenderSource& source, const std::filesystem::path& output,
                       RenderBackend& backend, std::atomic<int64_t>& progress);

/** The length in seconds a source renders to (input and tail), or 0 when it cannot be read. */
double renderedSeconds (const RenderSettings& settings, const RenderSource& source);

/** The length in frames a source renders to and its rate, or 0 frames when it cannot be read. */
std::pair<int64_t, double> renderedFrames (const RenderSettings& settings, const RenderSource& source);
} // namespace velunara
