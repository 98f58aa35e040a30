#pragma once

#include "RenderBackend.h"
#include "Renderer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velunara
{
/** One file to render: where from, where to, and both paths as the user wrote them (for messages). */
struct Job
{
    RenderSource source;
    std::filesystem::path output;
    std::string inputAsGiven, outputAsGiven;
};

/**
    Renders every job on worker threads, each with its own backend, while this (the
    message) thread runs the framework's loop for the plug-in's hosting and the display.
    Returns whether every job succeeded.
*/
bool renderAll (const std::vector<Job>& jobs, const RenderSettings& settings, int workers, bool folderRun,
                const std::function<std::unique_ptr<RenderBackend>()>& makeBackend);
} // namespace velunara
