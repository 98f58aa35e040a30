#pragma once

#include "ParameterTable.h"

#include <filesystem>

namespace velunara
{
/** What the editor shows for a picture. */
struct SnapshotOptions
{
    float scale = 1.0f;
    bool guide = false;
    /** Audio played through the plug-in while the editor is open, the display ticking in step; empty for none. */
    std::filesystem::path feed;
    /** A window size forced on the editor as a host would force it (0: the scale's size). */
    int width = 0, height = 0;
};

/**
    Opens the editor of a plug-in instance holding these values, lets its display tick,
    and writes what it shows to a PNG (through a temporary file, renamed when complete).
    Message thread; throws ToolError.
*/
void writeEditorSnapshot (const std::filesystem::path& png, const ParameterValues& values, const SnapshotOptions& options);
} // namespace velunara
