#include "AudioFiles.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velunara
{
namespace fs = std::filesystem;

StereoAudio readWav (const fs::path& path)
{
    std::error_code ec;
    if (! fs::exists (path, ec))
        throw ToolError ("input '" + path.string() + "' does not exist");
    if (fs::is_directory (path, ec))
        throw ToolError ("input '" + path.string() + "' is a folder, not an audio file");

    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw ToolError ("cannot read input '" + path.string() + "': " + sf_strerror (nullptr));

    struct Closer { SNDFILE* f; ~Closer() { sf_close (f); } } closer { file };

    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX)
        throw ToolError ("input '" + path.string() + "' is not a WAV file");
    if (subtype != SF_FORMAT_PCM_16 && subtype != SF_FORMAT_PCM_24 && subtype != SF_FORMAT_FLOAT)
        throw ToolError ("input '" + path.string() + "' is not 16/24-bit integer or 32-bit float WAV");
    if (info.channels != 1 && info.channels != 2)
        throw ToolError ("input '" + path.string() + "' has " + std::to_string (info.channels)
                         + " channels; only mono and stereo are supported");
    if (info.samplerate <= 0)
        throw ToolError ("input '" + path.string() + "' has no valid sample rate");

    std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
    const sf_count_t got = sf_readf_float (file, interleaved.data(), info.frames);
    if (got != info.frames)
        throw ToolError ("input '" + path.string() + "' is truncated or damaged");

    StereoAudio audio;
    audio.sampleRate = info.samplerate;
    audio.left.resize ((size_t) info.frames);
    audio.right.resize ((size_t) info.frames);
    for (size_t i = 0; i < (size_t) info.frames; ++i)
    {
        audio.left[i] = interleaved[i * (size_t) info.channels];
        audio.right[i] = interleaved[i * (size_t) info.channels + (size_t) (info.channels - 1)];
    }
    return audio;
}

void checkOutputPath (const fs::path& output, const fs::path* input)
{
    std::error_code ec;
    if (output.empty())
        throw ToolError ("no output file given");

    if (fs::exists (output, ec))
    {
        if (fs::is_directory (output, ec))
            throw ToolError ("output '" + output.string() + "' is a folder");
        if (input != nullptr && fs::equivalent (*input, output, ec))
            throw ToolError ("output '" + output.string() + "' names the input file; choose another output");
    }

    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path (".");
    if (! fs::is_directory (folder, ec))
        throw ToolError ("output folder '" + folder.string() + "' does not exist");
    if (::access (folder.c_str(), W_OK) != 0)
        throw ToolError ("output folder '" + folder.string() + "' is not writable");
}

void writeWavAtomically (const fs::path& path, const StereoAudio& audio)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path (".");
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();

    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        throw ToolError ("cannot create a temporary file in '" + folder.string() + "': " + std::strerror (errno));

    const fs::path temporary (pattern);
    auto fail = [&] (const std::string& message)
    {
        std::error_code ignored;
        fs::remove (temporary, ignored);
        throw ToolError (message);
    };

    // mkstemp creates the file 0600; give it the mode a plainly created file would have.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd, 0666 & ~mask);

    SF_INFO info {};
    info.samplerate = (int) audio.sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    SNDFILE* file = sf_open_fd (fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr)
    {
        ::close (fd);
        fail ("cannot write '" + path.string() + "': " + sf_strerror (nullptr));
    }

    std::vector<float> interleaved (audio.numFrames() * 2);
    for (size_t i = 0; i < audio.numFrames(); ++i)
    {
        interleaved[2 * i] = audio.left[i];
        interleaved[2 * i + 1] = audio.right[i];
    }

    const sf_count_t written = sf_writef_float (file, interleaved.data(), (sf_count_t) audio.numFrames());
    const int closeError = sf_close (file);
    if (written != (sf_count_t) audio.numFrames() || closeError != 0)
        fail ("cannot write '" + path.string() + "': the disk may be full");

    std::error_code ec;
    fs::rename (temporary, path, ec);
    if (ec)
        fail ("cannot move the finished file to '" + path.string() + "': " + ec.message());
}
} // namespace velunara
