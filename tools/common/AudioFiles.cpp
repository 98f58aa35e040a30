#include "AudioFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velunara
{
namespace fs = std::filesystem;

std::vector<std::string> readableFormats()
{
    std::vector<std::string> names;
    int count = 0;
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof (count));
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info {};
        info.format = i;
        if (sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof (info)) == 0 && info.name != nullptr)
            names.push_back (std::string (info.name) + (info.extension != nullptr ? " (" + std::string (info.extension) + ")" : ""));
    }
    return names;
}

//==============================================================================
AudioFileReader::AudioFileReader (const fs::path& p) : path (p)
{
    std::error_code ec;
    if (! fs::exists (path, ec))
        throw ToolError ("input '" + path.string() + "' does not exist");
    if (fs::is_directory (path, ec))
        throw ToolError ("input '" + path.string() + "' is a folder, not an audio file");

    SF_INFO info {};
    file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw ToolError ("cannot read input '" + path.string() + "': " + sf_strerror (nullptr));

    if (info.channels != 1 && info.channels != 2)
    {
        sf_close (file);
        throw ToolError ("input '" + path.string() + "' has " + std::to_string (info.channels)
                         + " channels; only mono and stereo are supported");
    }
    if (info.samplerate <= 0 || info.frames < 0)
    {
        sf_close (file);
        throw ToolError ("input '" + path.string() + "' has no valid sample rate or length");
    }

    rate = info.samplerate;
    frames = info.frames;
    channels = info.channels;
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (file);
}

int AudioFileReader::read (float* left, float* right, int n)
{
    n = (int) std::min<int64_t> (n, frames - position);
    if (n <= 0)
        return 0;

    interleaved.resize ((size_t) n * (size_t) channels);
    const sf_count_t got = sf_readf_float (file, interleaved.data(), n);
    if (got != n)
        throw ToolError ("input '" + path.string() + "' is truncated or damaged");

    const auto c = (size_t) channels;
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        left[i] = interleaved[i * c];
        right[i] = interleaved[i * c + c - 1];
    }
    position += n;
    return n;
}

StereoAudio readAudioFile (const fs::path& path)
{
    AudioFileReader reader (path);
    StereoAudio audio;
    audio.sampleRate = reader.sampleRate();
    audio.left.resize ((size_t) reader.numFrames());
    audio.right.resize ((size_t) reader.numFrames());
    for (size_t done = 0; done < audio.numFrames();)
        done += (size_t) reader.read (audio.left.data() + done, audio.right.data() + done,
                                      (int) std::min<size_t> (65536, audio.numFrames() - done));
    return audio;
}

//==============================================================================
OutputFormat outputFormatFor (const fs::path& path, int bits)
{
    if (bits != 0 && bits != 16 && bits != 24 && bits != 32)
        throw ToolError ("--bits must be 16, 24 or 32");

    std::string ext = path.extension().string();
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    if (! ext.empty())
        ext.erase (0, 1);

    struct Container { const char* ext; int major; const char* name; bool holdsFloat; bool lossy; int lossyCodec; };
    static const Container containers[] = {
        { "wav",  SF_FORMAT_WAV,  "WAV",       true,  false, 0 },
        { "aif",  SF_FORMAT_AIFF, "AIFF",      true,  false, 0 },
        { "aiff", SF_FORMAT_AIFF, "AIFF",      true,  false, 0 },
        { "flac", SF_FORMAT_FLAC, "FLAC",      false, false, 0 },
        { "caf",  SF_FORMAT_CAF,  "CAF",       true,  false, 0 },
        { "w64",  SF_FORMAT_W64,  "Wave64",    true,  false, 0 },
        { "rf64", SF_FORMAT_RF64, "RF64",      true,  false, 0 },
        { "au",   SF_FORMAT_AU,   "AU",        true,  false, 0 },
        { "ogg",  SF_FORMAT_OGG,  "Ogg Vorbis", false, true, SF_FORMAT_VORBIS },
        { "oga",  SF_FORMAT_OGG,  "Ogg Vorbis", false, true, SF_FORMAT_VORBIS },
        { "opus", SF_FORMAT_OGG,  "Ogg Opus",  false, true,  SF_FORMAT_OPUS },
        { "mp3",  SF_FORMAT_MPEG, "MP3",       false, true,  SF_FORMAT_MPEG_LAYER_III },
    };

    const Container* found = nullptr;
    for (const auto& c : containers)
        if (ext == c.ext)
            found = &c;

    if (found == nullptr)
    {
        std::string known;
        for (const auto& c : containers)
            known += (known.empty() ? "." : ", .") + std::string (c.ext);
        throw ToolError ("cannot tell the output format of '" + path.string() + "' from its extension (known: " + known + ")");
    }

    OutputFormat out;
    if (found->lossy)
    {
        if (bits != 0)
            throw ToolError ("--bits does not apply to " + std::string (found->name) + " output '" + path.string() + "'");
        out.format = found->major | found->lossyCodec;
        out.bits = 0;
        out.description = found->name;
        return out;
    }

    if (bits == 32 && ! found->holdsFloat)
        throw ToolError (std::string (found->name) + " holds 16 or 24-bit integer samples; use --bits 16 or 24 for '"
                         + path.string() + "'");

    out.bits = bits != 0 ? bits : (found->holdsFloat ? 32 : 24);
    const int subtype = out.bits == 16 ? SF_FORMAT_PCM_16 : out.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    out.format = found->major | subtype;
    out.description = std::string (found->name) + (out.bits == 32 ? " 32-bit float" : " " + std::to_string (out.bits) + "-bit");
    return out;
}

//==============================================================================
void checkOutputPath (const fs::path& output, const fs::path* input)
{
    std::error_code ec;
    if (output.empty())
        throw ToolError ("no output file given");

    if (fs::exists (output, ec))
    {
        if (fs::is_directory (output, ec))
            throw ToolError ("output '" + output.string() + "' is a folder");
        // The finished file is renamed over the target: never over a device or a pipe.
        if (! fs::is_regular_file (output, ec))
            throw ToolError ("output '" + output.string() + "' is not a regular file");
        if (input != nullptr && fs::equivalent (*input, output, ec))
            throw ToolError ("output '" + output.string() + "' names the input file; choose another output");
    }

    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path (".");
    if (! fs::is_directory (folder, ec))
        throw ToolError ("output folder '" + folder.string() + "' does not exist");
    if (::access (folder.c_str(), W_OK) != 0)
        throw ToolError ("output folder '" + folder.string() + "' is not writable");
}

AudioFileWriter::AudioFileWriter (const fs::path& p, double sampleRate, const OutputFormat& f)
    : path (p), format (f)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path (".");
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();

    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        throw ToolError ("cannot create a temporary file in '" + folder.string() + "': " + std::strerror (errno));
    temporary = pattern;

    // mkstemp creates the file 0600; give it the mode a plainly created file would have.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd, 0666 & ~mask);

    SF_INFO info {};
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = 2;
    info.format = format.format;
    if (! sf_format_check (&info))
    {
        ::close (fd);
        std::error_code ignored;
        fs::remove (temporary, ignored);
        throw ToolError ("cannot write " + format.description + " at " + std::to_string (info.samplerate)
                         + " Hz to '" + path.string() + "'");
    }

    if (format.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT))
    {
        rawFd = fd;
        rawSampleRate = info.samplerate;
        writeRawHeader();
        return;
    }

    file = sf_open_fd (fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr)
    {
        ::close (fd);
        std::error_code ignored;
        fs::remove (temporary, ignored);
        throw ToolError ("cannot write '" + path.string() + "': " + sf_strerror (nullptr));
    }
}

AudioFileWriter::~AudioFileWriter()
{
    if (file != nullptr)
        sf_close (file);
    if (rawFd >= 0)
        ::close (rawFd);
    if (! committed)
    {
        std::error_code ignored;
        fs::remove (temporary, ignored);
    }
}

namespace
{
void put16 (std::vector<unsigned char>& out, uint32_t v) { out.push_back ((unsigned char) v); out.push_back ((unsigned char) (v >> 8)); }
void put32 (std::vector<unsigned char>& out, uint32_t v) { put16 (out, v & 0xffffu); put16 (out, v >> 16); }
void putTag (std::vector<unsigned char>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

bool writeAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const ssize_t n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

// libsndfile writes float WAV with the 16-byte format chunk of integer PCM, or in the
// extensible form; sox warns about both. This is the form every reader takes without a
// word: the 18-byte chunk of a non-PCM format (extension size 0), then 'fact' and 'data'.
void AudioFileWriter::writeRawHeader()
{
    const uint64_t frames = rawDataBytes / 8;
    std::vector<unsigned char> h;
    putTag (h, "RIFF");
    put32 (h, (uint32_t) (4 + (8 + 18) + (8 + 4) + 8 + rawDataBytes));
    putTag (h, "WAVE");
    putTag (h, "fmt ");
    put32 (h, 18);
    put16 (h, 3);                                   // IEEE float
    put16 (h, 2);                                   // channels
    put32 (h, (uint32_t) rawSampleRate);
    put32 (h, (uint32_t) rawSampleRate * 8u);       // bytes a second
    put16 (h, 8);                                   // bytes a frame
    put16 (h, 32);                                  // bits a sample
    put16 (h, 0);                                   // extension size
    putTag (h, "fact");
    put32 (h, 4);
    put32 (h, (uint32_t) frames);
    putTag (h, "data");
    put32 (h, (uint32_t) rawDataBytes);

    if (::lseek (rawFd, 0, SEEK_SET) != 0 || ! writeAll (rawFd, h.data(), h.size())
        || ::lseek (rawFd, 0, SEEK_END) < 0)
        throw ToolError ("cannot write '" + path.string() + "': " + std::strerror (errno));
}

float AudioFileWriter::nextUniform() noexcept
{
    // xorshift32: plenty for dither, and the same sequence on every run.
    ditherState ^= ditherState << 13;
    ditherState ^= ditherState >> 17;
    ditherState ^= ditherState << 5;
    return (float) (ditherState >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

void AudioFileWriter::write (const float* left, const float* right, int n)
{
    if (n <= 0)
        return;

    sf_count_t written = 0;
    if (format.bits == 16 || format.bits == 24)
    {
        // TPDF dither of one step peak to peak on each side, then round to the step.
        // libsndfile's integer interface is full-scale 32-bit: the step is shifted up.
        const double scale = format.bits == 16 ? 32768.0 : 8388608.0;
        const int shift = 32 - format.bits;
        const double lowest = -scale, highest = scale - 1.0;
        ints.resize ((size_t) n * 2);
        for (size_t i = 0; i < (size_t) n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float x = c == 0 ? left[i] : right[i];
                const double dithered = (double) x * scale + (double) nextUniform() + (double) nextUniform();
                const double q = std::clamp (std::nearbyint (dithered), lowest, highest);
                ints[2 * i + (size_t) c] = (int) ((int64_t) q * ((int64_t) 1 << shift));
            }
        written = sf_writef_int (file, ints.data(), n);
    }
    else
    {
        floats.resize ((size_t) n * 2);
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            floats[2 * i] = left[i];
            floats[2 * i + 1] = right[i];
        }

        if (rawFd >= 0)
        {
            static_assert (sizeof (float) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian IEEE single precision");
            const uint64_t bytes = (uint64_t) n * 8u;
            if (rawDataBytes + bytes > 0xffffffffull - 64u)
                throw ToolError ("'" + path.string() + "' would pass the 4 GB a WAV file can hold; write .w64 or .rf64 instead");
            // Little-endian, as WAV stores it (every platform this builds on).
            if (! writeAll (rawFd, floats.data(), (size_t) bytes))
                throw ToolError ("cannot write '" + path.string() + "': " + std::strerror (errno));
            rawDataBytes += bytes;
            return;
        }
        written = sf_writef_float (file, floats.data(), n);
    }

    if (written != n)
        throw ToolError ("cannot write '" + path.string() + "': " + sf_strerror (file));
}

void AudioFileWriter::commit()
{
    if (rawFd >= 0)
    {
        writeRawHeader();
        const int closeError = ::close (rawFd);
        rawFd = -1;
        if (closeError != 0)
            throw ToolError ("cannot write '" + path.string() + "': the disk may be full");
    }
    else
    {
        const int closeError = sf_close (file);
        file = nullptr;
        if (closeError != 0)
            throw ToolError ("cannot write '" + path.string() + "': the disk may be full");
    }

    std::error_code ec;
    fs::rename (temporary, path, ec);
    if (ec)
        throw ToolError ("cannot move the finished file to '" + path.string() + "': " + ec.message());
    committed = true;
}

void writeWavAtomically (const fs::path& path, const StereoAudio& audio)
{
    AudioFileWriter writer (path, audio.sampleRate, outputFormatFor (fs::path ("out.wav"), 32));
    for (size_t start = 0; start < audio.numFrames(); start += 65536)
    {
        const int n = (int) std::min<size_t> (65536, audio.numFrames() - start);
        writer.write (audio.left.data() + start, audio.right.data() + start, n);
    }
    writer.commit();
}
} // namespace velunara
