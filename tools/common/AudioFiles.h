#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velunara
{
/** A failure the command-line tools report as one line and a non-zero exit status. */
struct ToolError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** Stereo audio in two planar channels. */
struct StereoAudio
{
    double sampleRate = 48000.0;
    std::vector<float> left, right;

    size_t numFrames() const noexcept { return left.size(); }
};

/** Reads a 16/24-bit integer or 32-bit float WAV, mono or stereo; mono feeds both channels. Throws ToolError. */
StereoAudio readWav (const std::filesystem::path& path);

/**
    Writes a 32-bit float stereo WAV through a temporary file in the same folder
    that is renamed over the target only once complete, so a failure never leaves
    half a file and never touches an existing one. Throws ToolError.
*/
void writeWavAtomically (const std::filesystem::path& path, const StereoAudio& audio);

/**
    Checks before any work that the output can be written and does not name the input
    (not even through another spelling or a link). Throws ToolError.
*/
void checkOutputPath (const std::filesystem::path& output, const std::filesystem::path* input);
} // namespace velunara
